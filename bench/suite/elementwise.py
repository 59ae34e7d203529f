"""Element-wise functions: the unary engine (math), two-operand math, extrema and the modulus
beside add, round, logic and closeness, bitwise, the operators and the broadcasting engine.

Bandwidth rows are timed against the best plain copy of the same traffic (on all threads or
one, whichever is faster) from _timing.copy_limits, into fresh memory as a new result is, or
into memory already touched; their fraction (limit / time) is the bandwidth's fraction of the
copy's. Call rows at 10^3 are timed against an empty module call (get_num_threads)."""
import array
import ctypes
import functools

import kel_core as kc

from ._common import EMPTY, FAR, S, native, size_id, thresholds
from ._decl import Bare, Case, Measured, Note, Timer, bench
from ._timing import copy_limits, reused_copy

CALL = Timer(reps=5, calls=20000)  # per call, best of 5 runs of 20000 calls
SHAPES = {10**3: (25, 40), 10**5: (250, 400), 10**6: (1000, 1000), 10**7: (2500, 4000), 10**8: (10000, 10000)}


def sized(pairs):
    """params of (n, reps) and their timer: the best of reps calls."""
    return dict(params=pairs, ids=size_id, timer=lambda p: Timer(reps=p[1]))


def copies(n, reps):
    """copy_limits of per-element traffic, each measured once: per -> (fresh, touched)."""
    return functools.cache(lambda per: copy_limits(per * n // 2, reps))


# ---- math: the real unary engine against a plain C loop of the same function ----------------

MATH = [("sin", "sin", "expensive"), ("exp", "exp", "expensive"), ("log", "log", "expensive"),
        ("sqrt", "sqrt", "medium"), ("abs", "fabs", "cheap"), ("floor", "floor", "cheap")]

MATH_LOOPS = r"""
#include <cmath>
#include <cstddef>
#include <cstdlib>
#define LOOP(name, fn)                                                                  \
  extern "C" void touched_##name(const double* __restrict in, double* __restrict out,   \
                                 size_t n) {                                            \
    for (size_t i = 0; i < n; ++i) out[i] = std::fn(in[i]);                             \
  }                                                                                     \
  extern "C" int fresh_##name(const double* __restrict in, size_t n) {                 \
    double* __restrict out = static_cast<double*>(std::aligned_alloc(64, (n * 8 + 63) / 64 * 64)); \
    if (!out) return -1;                                                                \
    for (size_t i = 0; i < n; ++i) out[i] = std::fn(in[i]);                             \
    int r = out[n / 2] == 12345.678;                                                    \
    std::free(out);                                                                     \
    return r;                                                                           \
  }
LOOP(sin, sin) LOOP(exp, exp) LOOP(log, log) LOOP(sqrt, sqrt) LOOP(fabs, fabs) LOOP(floor, floor)
"""


def one_thread(_s):
    return thresholds(FAR)


def every_worker(_s):
    return thresholds(1)


def math_cases(p):
    out = [Note("plain C loop (the module's flags) into fresh memory it allocates per call, as a new result is; "
                "into memory already touched; all workers against the calling thread")]
    for name, cname, cls in MATH:
        f = getattr(kc, name)
        out += [
            Case(f"{name} ({cls}) one thread, limit loop", lambda s, f=f: f(s.x),
                 Bare(lambda s, c=cname: functools.partial(s.fresh[c], s.src, s.size)), call_in=one_thread),
            Case(f"{name} ({cls}) one thread, limit loop into touched", lambda s, f=f: f(s.x),
                 Bare(lambda s, c=cname: functools.partial(s.touched[c], s.src, s.dst, s.size)), call_in=one_thread),
            Case(f"{name} ({cls}) all workers, limit one thread", lambda s, f=f: f(s.x), lambda s, f=f: f(s.x),
                 goal="elementwise.speedup" if cls == "expensive" else None, call_in=every_worker,
                 limit_in=one_thread),
        ]
    return out


@bench("elementwise/math", cases=math_cases, **sized([(10**4, 200), (10**6, 7), (10**7, 3)]))
def math_setup(p):
    n = p[0]
    lib = native(MATH_LOOPS, ["-O3", "-ffp-contract=off", "-fno-math-errno"])
    x = kc.linspace(0.5, 1000.0, n)
    raw = array.array("d")
    raw.frombytes(x.__array_interface__["data"])
    return S(x=x, raw=raw, src=(ctypes.c_double * n).from_buffer(raw), dst=(ctypes.c_double * n)(),
             size=ctypes.c_size_t(n), fresh={c: getattr(lib, "fresh_" + c) for _, c, _ in MATH},
             touched={c: getattr(lib, "touched_" + c) for _, c, _ in MATH})


# ---- two-operand math ---------------------------------------------------------------------

BINMATH = ["gcd", "lcm", "fmax", "fmin", "hypot", "arctan2", "ldexp", "copysign", "nextafter"]


@bench("elementwise/binmath_call", timer=CALL,
       cases=[Case(f"{name} 1e3", lambda s, f=getattr(kc, name): f(s.a, s.b), EMPTY, "binmath.call")
              for name in BINMATH])
def binmath_call(_):
    return S(a=kc.full((25, 40), 12.0), b=kc.full((25, 40), 18.0))


@bench("elementwise/binmath_bandwidth", **sized([(10**7, 5), (10**8, 2)]), cases=[
    Note("limit: the best plain copy of the same traffic into fresh memory (fmax, copysign: 24 bytes an "
         "element; ldexp with a 0-d exponent: 16)"),
    Case("fmax", lambda s: kc.fmax(s.a, s.b), Measured(lambda s: s.copy(24)[0]), "binmath.bandwidth"),
    Case("copysign", lambda s: kc.copysign(s.a, s.b), Measured(lambda s: s.copy(24)[0]), "binmath.bandwidth"),
    Case("ldexp 0-d", lambda s: kc.ldexp(s.a, s.e), Measured(lambda s: s.copy(16)[0]), "binmath.bandwidth"),
])
def binmath_bandwidth(p):
    n, reps = p
    return S(a=kc.full(SHAPES[n], 1.25), b=kc.full(SHAPES[n], -0.5), e=kc.array(3.0), copy=copies(n, reps))


# ---- maximum, minimum, fmax, fmin and mod_ beside add --------------------------------------

BINMAX = ("maximum", "minimum", "fmax", "fmin", "mod_")


def binmax_cases(n):
    add = lambda s, x="a", y="b": kc.add(getattr(s, x), getattr(s, y))  # noqa: E731
    out = [Case(name, lambda s, f=getattr(kc, name): f(s.a, s.b), lambda s: kc.add(s.a, s.b)) for name in BINMAX]
    return [Note("limit: add of the same operands, in turns with each row; mod_'s quotients below 2^52 except "
                 "`far`, whose lanes all take the x87 remainder")] + out + [
        Case("maximum with 0-d", lambda s: kc.maximum(s.a, s.s), lambda s: kc.add(s.a, s.s)),
        Case("mod_ with 0-d", lambda s: kc.mod_(s.a, s.s), lambda s: kc.add(s.a, s.s)),
        Case("mod_ far (x ~ 1e300)", lambda s: kc.mod_(s.big, s.b), functools.partial(add, x="big")),
    ]


@bench("elementwise/binmax", params=(10**3, 10**5, 10**6), ids=size_id, cases=binmax_cases, rounds=3, pick="min",
       timer=lambda n: Timer(reps=3, calls=max(1, 2 * 10**6 // (n * 10)) if n <= 10**5 else 3,
                             turns=3 if n >= 10**6 else 7))
def binmax(n):
    half = kc.array(0.5)
    a = (kc.random.rand(n) - half) * kc.array(2.0e3)
    # divisors of both signs from 0.5 to 50.5
    b = kc.copysign((kc.random.rand(n) + kc.array(0.01)) * kc.array(50.0), kc.random.rand(n) - half)
    return S(a=a, b=b, big=kc.random.rand(n) * kc.array(1.0e300), s=kc.array(7.25))


# ---- round ----------------------------------------------------------------------------------

DIGITS = (None, 2, -3, 400)


@bench("elementwise/round", params=(10**3, 10**5, 10**6, 10**7), ids=size_id, rounds=5, pick="min",
       timer=lambda n: Timer(reps=3, calls=max(1, 2 * 10**6 // (n * 20)) if n <= 10**5 else 1,
                             turns=4 if n >= 10**6 else 10),
       cases=lambda n: [Note("round(x, ndigits): limit `reused`, one thread copying the same bytes between two "
                             "blocks of huge pages written before")] + [
           Case(f"ndigits={nd}", lambda s, nd=nd: kc.round(s.a, nd), Bare(lambda s: s.copy),
                "round.plain" if n == 10**7 and nd is None else None) for nd in DIGITS])
def rounding(n):
    # values over many magnitudes with halves among them, both signs
    return S(a=(kc.random.rand(n) - kc.array(0.5)) * kc.array(2.0e4), copy=reused_copy(8 * n))


# ---- logic, closeness and extrema ------------------------------------------------------------

LOGIC = (("logical_and", kc.logical_and), ("isclose", kc.isclose), ("maximum", kc.maximum))


@bench("elementwise/logic_call", timer=CALL, cases=[
    c for name, f in LOGIC for c in (
        Case(f"{name} pair 1e3", lambda s, f=f: f(s.a, s.b), EMPTY, "logic.call"),
        Case(f"{name} with 0-d 1e3", lambda s, f=f: f(s.a, s.s), EMPTY, "logic.call"))])
def logic_call(_):
    return S(a=kc.full((25, 40), 1.25), b=kc.full((25, 40), -0.5), s=kc.array(0.75))


def logic_cases(p):
    out = [Note("limit: a plain copy of the same bytes (pair 24 an element, with 0-d 16) into fresh memory / "
                "into memory already touched")]
    for name, f in LOGIC + (("(add)", kc.add),):
        for what, y, per in (("pair", "b", 24), ("with 0-d", "s", 16)):
            for k, mem in ((0, "fresh"), (1, "touched")):
                out.append(Case(f"{name} {what}, limit copy into {mem}", lambda s, f=f, y=y: f(s.a, getattr(s, y)),
                                Measured(lambda s, per=per, k=k: s.copy(per)[k])))
    return out


@bench("elementwise/logic", cases=logic_cases, **sized([(10**3, 200), (10**5, 50), (10**7, 5), (10**8, 2)]))
def logic(p):
    n, reps = p
    return S(a=kc.full(SHAPES[n], 1.25), b=kc.full(SHAPES[n], -0.5), s=kc.array(0.75), copy=copies(n, reps))


WHOLE = [("all", "ones", None, "cut_ones", "read1"), ("any", "zeros", None, "cut_zeros", "read1"),
         ("allclose", "ones", "twin", "far", "read2"), ("array_equal", "ones", "twin", "far", "read2")]


def whole_call(name, x, y):
    f = getattr(kc, name)
    if name == "allclose":
        return lambda s: f(getattr(s, x), getattr(s, y), 1e-5, 1e-8)
    return (lambda s: f(getattr(s, x), getattr(s, y))) if y else (lambda s: f(getattr(s, x)))


@bench("elementwise/logic_whole", timer=Timer(reps=10), cases=[
    Note("whole-array tests of 1e7 on the calling thread: limit a plain single-threaded read of the same bytes "
         "(memchr for one array, memcmp for two); a walk stopped by the element at n/10 against the full walk")] + [
    c for name, x, y, cut, read in WHOLE for c in (
        Case(f"{name} full walk", whole_call(name, x, y), Bare(lambda s, r=read: getattr(s, r))),
        Case(f"{name} stopped at n/10, limit the full walk", whole_call(name, x if y else cut, cut if y else None),
             whole_call(name, x, y)))])
def logic_whole(_):
    n = 10**7
    one = b"\x02" * (8 * n)  # written, so not the shared zero page
    other = b"\x02" * (8 * n)
    s = S(one=one, other=other, read1=lambda: one.find(b"\x01"), read2=lambda: one == other)
    s.ones, s.twin, s.far = kc.full(n, 1.0), kc.full(n, 1.0), kc.full(n, 1.0)
    s.zeros = kc.full(n, -0.0)  # false, and written storage rather than zero pages
    s.far[n // 10] = 5.0
    s.cut_ones = kc.full(n, 1.0)
    s.cut_ones[n // 10] = 0.0
    s.cut_zeros = kc.full(n, -0.0)
    s.cut_zeros[n // 10] = 1.0
    return s


# ---- bitwise ----------------------------------------------------------------------------------

BITWISE = ("bitwise_and", "left_shift")


@bench("elementwise/bitwise_call", timer=CALL, cases=[
    Case(f"{name} {what} 1e3", lambda s, f=getattr(kc, name), y=y: f(s.a, getattr(s, y)), EMPTY, "bitwise.call")
    for name in BITWISE for what, y in (("array", "b"), ("0-d", "s"))])
def bitwise_call(_):
    return S(a=kc.full((25, 40), 12345.0), b=kc.full((25, 40), 3.0), s=kc.array(3.0))


@bench("elementwise/bitwise", **sized([(10**3, 200), (10**5, 50), (10**7, 5), (10**8, 2)]), cases=lambda p: [
    Note("limit: the best plain copy of the same traffic (array 24 bytes an element, 0-d 16) into fresh memory")] + [
    Case(f"{name} {what}", lambda s, f=getattr(kc, name), y=y: f(s.a, getattr(s, y)),
         Measured(lambda s, per=per: s.copy(per)[0]), "bitwise.bandwidth" if p[0] >= 10**7 else None)
    for name in BITWISE for what, y, per in (("array", "b", 24), ("0-d", "s", 16))])
def bitwise(p):
    n, reps = p
    return S(a=kc.full(SHAPES[n], 12345.0), b=kc.full(SHAPES[n], 3.0), s=kc.array(3.0), copy=copies(n, reps))


# ---- operators against the module functions --------------------------------------------------

OPS = [("a + 1.0", 16, lambda s: s.a + 1.0, lambda s: kc.add(s.a, s.one)),
       ("a * b", 24, lambda s: s.a * s.b, lambda s: kc.multiply(s.a, s.b)),
       ("a < 0.5", 16, lambda s: s.a < 0.5, lambda s: kc.less(s.a, s.half))]


def operands(n):
    return S(a=kc.full(SHAPES[n], 0.25), b=kc.full(SHAPES[n], 1.5), one=kc.array(1.0), half=kc.array(0.5))


@bench("elementwise/operators_call", timer=CALL,
       cases=[Case(f"{label} 1e3, limit the module function", op, fn, "operators.call") for label, _, op, fn in OPS])
def operators_call(_):
    return operands(10**3)


def operators_cases(p):
    n, reps = p
    out = [Note("limit: a plain copy of the same traffic into fresh / touched memory, and the module function "
                "in turns with the operator")]
    for label, per, op, fn in OPS:
        out += [Case(f"{label}, limit copy into {mem}", op, Measured(lambda s, per=per, k=k: s.copy(per)[k]))
                for k, mem in ((0, "fresh"), (1, "touched"))]
        out.append(Case(f"{label}, limit the module function", op, fn, "operators.large" if n >= 10**6 else None,
                        timer=Timer(reps=1, turns=reps)))
    return out


@bench("elementwise/operators", cases=operators_cases,
       **sized([(10**3, 200), (10**5, 50), (10**6, 30), (10**7, 7), (10**8, 3)]))
def operators(p):
    s = operands(p[0])
    s.copy = copies(*p)
    return s


# ---- the broadcasting engine -------------------------------------------------------------------

ENGINE = (("add", kc.add), ("multiply", kc.multiply))


@bench("elementwise/engine_call", timer=CALL,
       cases=[Case(f"{name} 1e3", lambda s, f=f: f(s.a, s.b), EMPTY, "engine.call") for name, f in ENGINE])
def engine_call(_):
    return S(a=kc.full((25, 40), 1.25), b=kc.full((25, 40), -0.5))


@bench("elementwise/engine", **sized([(10**3, 200), (10**5, 50), (10**6, 20), (10**7, 5), (10**8, 2)]), cases=[
    Note("add and multiply, 24 bytes an element; layouts C (row-major), T (both transposed), C+T: limit a plain "
         "copy of the same traffic into fresh / touched memory")] + [
    Case(f"{name} {layout}, limit copy into {mem}", lambda s, f=f, x=x, y=y: f(getattr(s, x), getattr(s, y)),
         Measured(lambda s, k=k: s.copy(24)[k]))
    for name, f in ENGINE for layout, x, y in (("C", "a", "b"), ("T", "at", "bt"), ("C+T", "a", "bt"))
    for k, mem in ((0, "fresh"), (1, "touched"))])
def engine(p):
    n, reps = p
    rows, cols = SHAPES[n]
    return S(a=kc.full((rows, cols), 1.25), b=kc.full((rows, cols), -0.5), at=kc.full((cols, rows), 1.25).T,
             bt=kc.full((cols, rows), -0.5).T, copy=copies(n, reps))

