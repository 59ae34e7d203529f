import hashlib
import math
import struct
import threading

import pytest

import kel_core as kc
from helpers import Indexy, assert_fails, bits, notes, run_python, values
from rng_reference import (CHUNK, chunk_gen, from_seed, lemire, thread_seed, uniform_scale, unit52)

R = kc.random
NAN = float("nan")
INF = float("inf")
UNIFORM_RANGE = "low > high (or equal if exclusive) in uniform distribution"
SIZE_ERROR = "size must be an integer or tuple"


def run_child(code):
    return run_python(code, 120).split()


def fill_ref(seed, n, conv=unit52):
    """The first n values of a fill: chunk by chunk from each chunk's own generator."""
    out = []
    for c in range(0, (n + CHUNK - 1) // CHUNK):
        g = chunk_gen(seed, c)
        out += [conv(g.u64()) for _ in range(min(CHUNK, n - c * CHUNK))]
    return out


def test_seeded_draws_follow_the_stream():
    R.seed(7)
    g = from_seed(7)
    a = R.rand()
    assert a.ndim == 0 and a.shape == () and isinstance(a, kc.ndarray)
    assert a.item() == unit52(g.u64())
    assert values(R.rand(5)) == fill_ref(g.u64(), 5)
    assert R.uniform(-2.0, 3.0).item() == -2.0 + uniform_scale(-2.0, 3.0) * unit52(g.u64())
    s = uniform_scale(1.0, 4.0)
    assert values(R.uniform(1.0, 4.0, size=3)) == fill_ref(g.u64(), 3, lambda x: 1.0 + s * unit52(x))
    assert R.randint(-5, 1000).item() == lemire(g, -5, 1000)
    b = R.randint(0, 7, size=(2, 3))
    assert b.shape == (2, 3) and values(b) == [float(lemire(g, 0, 7)) for _ in range(6)]
    assert R.randint(-2**63, 2**63 - 1).item() == float(lemire(g, -2**63, 2**63 - 1))
    assert values(R.randint(0, 1, size=5)) == [0.0] * 5
    assert [lemire(g, 0, 1) for _ in range(5)] == [0] * 5  # still five draws
    assert R.rand().item() == unit52(g.u64())


def test_element_65536_is_the_first_value_of_chunk_1():
    R.seed(11)
    seed = from_seed(11).u64()
    a = values(R.rand(CHUNK + 1))
    assert a[0] == unit52(chunk_gen(seed, 0).u64())
    assert a[CHUNK] == unit52(chunk_gen(seed, 1).u64())
    assert a[CHUNK - 1] != a[CHUNK]


def test_uniform_values_are_multiples_of_2_to_minus_52():
    R.seed(1)
    for v in values(R.rand(10000)):
        assert 0.0 <= v <= 1 - 2.0 ** -52 and (v * 2.0 ** 52).is_integer()


FILLS = [
    ("rand", lambda n: R.rand(n)),
    ("randn", lambda n: R.randn(n)),
    ("uniform", lambda n: R.uniform(-1.0, 1.0, size=n)),
    ("normal", lambda n: R.normal(2.0, 3.0, size=n)),
    ("beta", lambda n: R.beta(0.5, 2.0, size=n)),
    ("gamma", lambda n: R.gamma(0.3, 2.0, size=n)),
    ("exponential", lambda n: R.exponential(2.0, size=n)),
]


@pytest.mark.parametrize("name, fill", FILLS)
def test_a_smaller_fill_is_the_prefix_of_a_larger_one(name, fill):
    R.seed(21)
    small = values(fill(10))
    R.seed(21)
    assert values(fill(100000))[:10] == small


@pytest.mark.parametrize("shape", [(0,), (3, 0), (4,), (2, 70000)])
@pytest.mark.parametrize("name", ["rand", "randn", "uniform", "normal", "beta", "gamma", "exponential"])
def test_every_fill_takes_one_draw(name, shape):
    R.seed(5)
    if name in ("rand", "randn"):
        a = getattr(R, name)(*shape)
    else:
        a = dict(uniform=lambda: R.uniform(size=shape), normal=lambda: R.normal(size=shape),
                 beta=lambda: R.beta(2.0, 3.0, size=shape), gamma=lambda: R.gamma(4.0, size=shape),
                 exponential=lambda: R.exponential(size=shape))[name]()
    assert a.shape == shape
    g = from_seed(5)
    g.u64()
    assert R.rand().item() == unit52(g.u64())


def test_normal_with_a_negative_scale_mirrors_the_values():
    R.seed(2)
    a = values(R.normal(0.0, 1.0, size=6))
    R.seed(2)
    assert values(R.normal(0.0, -1.0, size=6)) == [-v for v in a]
    R.seed(2)
    assert values(R.randn(6)) == a


@pytest.mark.parametrize("call, want", [
    (lambda: R.exponential(0.0), 0.0),
    (lambda: R.exponential(INF), INF),
    (lambda: R.gamma(INF), INF),
    (lambda: R.gamma(2.0, INF), INF),
    (lambda: R.normal(NAN), NAN),
])
def test_limit_parameters(call, want):
    v = call()
    assert v.ndim == 0
    assert bits(v.item()) == bits(want) or (want != want and v.item() != v.item())


def test_the_same_arrays_in_a_child_on_one_cpu():
    code = """
import hashlib, os, struct
os.sched_setaffinity(0, {sorted(os.sched_getaffinity(0))[0]})
import kel_core as kc
R = kc.random
R.seed(13)
for a in (R.randn(3, 100000), R.rand(300000), R.gamma(0.3, size=200000), R.beta(0.5, 0.5, size=200000)):
    flat = a.tolist()
    while isinstance(flat[0], list):
        flat = [v for row in flat for v in row]
    print(hashlib.sha256(struct.pack("<%dd" % a.size, *flat)).hexdigest())
"""
    R.seed(13)
    here = [hashlib.sha256(struct.pack("<%dd" % a.size, *values(a))).hexdigest()
            for a in (R.randn(3, 100000), R.rand(300000), R.gamma(0.3, size=200000),
                      R.beta(0.5, 0.5, size=200000))]
    assert run_child(code) == here


# ---- argument parsing ----------------------------------------------------------------------


@pytest.mark.parametrize("size, shape", [
    (None, ()), ((), ()), ([], ()), (5, (5,)), ([2, 3], (2, 3)), ((2, 3), (2, 3)), (True, (1,)),
    (Indexy(4), (4,)), ((Indexy(2), 0), (2, 0)),
])
def test_parse_size(size, shape):
    assert R.uniform(0.0, 1.0, size=size).shape == shape


@pytest.mark.parametrize("size, exc, text", [
    ((2, -1), OverflowError, "can't convert negative int to unsigned"),
    ([2, 2**64], OverflowError, "int too big to convert"),
    ((2, 2.5), TypeError, "'float' object cannot be interpreted as an integer"),
    (2.5, ValueError, SIZE_ERROR), (-1, ValueError, SIZE_ERROR), ("3", ValueError, SIZE_ERROR),
    ({}, ValueError, SIZE_ERROR),
])
def test_parse_size_failures(size, exc, text):
    with pytest.raises(exc) as e:
        R.uniform(0.0, 1.0, size=size)
    assert str(e.value) == text and notes(e.value) == []


@pytest.mark.parametrize("args, shape", [
    ((2, 3), (2, 3)), ((), ()), ((2, -1, 3), (2, 3)), (((2, 3),), ()), ((2.0,), ()), ((True, Indexy(2)), (1, 2)),
    ((2, "x", 2**64, 4), (2, 4)),
])
@pytest.mark.parametrize("fn", ["rand", "randn"])
def test_dims_from_args(fn, args, shape):
    assert getattr(R, fn)(*args).shape == shape


@pytest.mark.parametrize("call, exc, text, note", [
    # conversion, then size, then the parameter checks
    (lambda: R.uniform("a", size="x"), TypeError, "must be real number, not str", "low"),
    (lambda: R.uniform(1.0, 0.0, size="x"), ValueError, SIZE_ERROR, None),
    (lambda: R.uniform(0.0, None), TypeError, "must be real number, not NoneType", "high"),
    (lambda: R.uniform(1.0, 1.0), ValueError, UNIFORM_RANGE, None),
    (lambda: R.uniform(NAN, 1.0), ValueError, UNIFORM_RANGE, None),
    (lambda: R.uniform(0.0, INF), ValueError, "Non-finite range in uniform distribution", None),
    (lambda: R.uniform(-1e308, 1e308), ValueError, "Non-finite range in uniform distribution", None),
    (lambda: R.normal(0.0, INF), ValueError, "variation parameter is non-finite in (log)normal distribution", None),
    (lambda: R.normal(0.0, NAN, size=3), ValueError,
     "variation parameter is non-finite in (log)normal distribution", None),
    (lambda: R.beta(0.0, 1.0), ValueError, "alpha is not positive in beta distribution", None),
    (lambda: R.beta(NAN, 0.0), ValueError, "alpha is not positive in beta distribution", None),
    (lambda: R.beta(1.0, NAN), ValueError, "beta is not positive in beta distribution", None),
    (lambda: R.beta(1.0, "b"), TypeError, "must be real number, not str", "b"),
    (lambda: R.gamma(0.0), ValueError, "shape is not positive in gamma distribution", None),
    (lambda: R.gamma(-1.0, -1.0), ValueError, "shape is not positive in gamma distribution", None),
    (lambda: R.gamma(1.0, 0.0), ValueError, "scale is not positive in gamma distribution", None),
    (lambda: R.gamma(1.0, NAN), ValueError, "scale is not positive in gamma distribution", None),
    (lambda: R.exponential(-0.0), ValueError,
     "lambda is negative (including -0.0) or NaN in exponential distribution", None),
    (lambda: R.exponential(-1.0, size=2), ValueError,
     "lambda is negative (including -0.0) or NaN in exponential distribution", None),
    (lambda: R.exponential(NAN), ValueError,
     "lambda is negative (including -0.0) or NaN in exponential distribution", None),
    (lambda: R.randint(5, 5), ValueError, UNIFORM_RANGE, None),
    (lambda: R.randint(5, 5, size="x"), ValueError, SIZE_ERROR, None),
    (lambda: R.randint(1.5, 2), TypeError, "'float' object cannot be interpreted as an integer", "low"),
    (lambda: R.randint(0, 2**63), OverflowError, "int too big to convert", "high"),
    # element counts: after the checks, before the seed draw
    (lambda: R.rand(0, 2**40, 2**40), ValueError, "ShapeError/Overflow: arithmetic overflow", None),
    (lambda: R.normal(size=(2**32, 2**32)), ValueError, "ShapeError/Overflow: arithmetic overflow", None),
    (lambda: R.randint(0, 9, size=(2**40, 2**40)), ValueError, "ShapeError/Overflow: arithmetic overflow", None),
    (lambda: R.uniform(size=2**60), MemoryError, "", None),
    (lambda: R.randint(0, 9, size=2**61), MemoryError, "", None),
    (lambda: R.seed(-1), OverflowError, "can't convert negative int to unsigned", "val"),
    (lambda: R.seed(2**64), OverflowError, "int too big to convert", "val"),
    (lambda: R.seed(1.5), TypeError, "'float' object cannot be interpreted as an integer", "val"),
])
def test_failures_leave_the_generator_untouched(call, exc, text, note):
    R.seed(3)
    assert_fails(call, exc, text, note)
    assert R.rand().item() == unit52(from_seed(3).u64())


def test_keywords_and_signatures():
    assert R.rand.__text_signature__ == "(*args)"
    assert R.randint.__text_signature__ == "(low, high, size=None)"
    assert R.gamma.__text_signature__ == "(shape_param, scale=1.0, size=None)"
    assert R.get_state.__text_signature__ == "()"
    with pytest.raises(TypeError):
        R.rand(n=3)
    R.seed(4)
    a = values(R.gamma(scale=2.0, shape_param=3.0, size=[4]))
    R.seed(4)
    assert values(R.gamma(3.0, 2.0, (4,))) == a
    assert R.seed(0) is None and R.seed(2**64 - 1) is None


# ---- the base value and the thread streams -----------------------------------------------


def test_seed_in_a_fresh_process_fixes_the_base():
    code = ("import kel_core as kc\nR = kc.random\nR.seed(7)\nprint(R.get_state())\nR.seed(8)\n"
            "print(R.get_state())")
    assert run_child(code) == ["7", "7"]


def test_the_first_draw_fixes_the_base_and_each_thread_has_its_own_stream():
    # The main thread gets number 1, the next thread that draws number 2.
    code = """
import threading
import kel_core as kc
R = kc.random
base = R.get_state()
print(base, R.rand().item().hex())
out = []
t = threading.Thread(target=lambda: out.append(R.rand(3).tolist()))
t.start(); t.join()
print(*[v.hex() for v in out[0]])
R.seed(7)
print(R.get_state())
"""
    lines = run_child(code)
    base = int(lines[0])
    assert float.fromhex(lines[1]) == unit52(from_seed(thread_seed(base, 1)).u64())
    second = from_seed(thread_seed(base, 2))
    assert [float.fromhex(v) for v in lines[2:5]] == fill_ref(second.u64(), 3)
    assert int(lines[5]) == base


def test_seed_affects_only_the_calling_thread():
    R.seed(7)
    here = values(R.rand(4))
    box = {}

    def other():
        box["unseeded"] = values(R.rand(4))
        R.seed(7)
        box["seeded"] = values(R.rand(4))

    R.seed(9)
    t = threading.Thread(target=other)
    t.start()
    t.join()
    assert box["seeded"] == here and box["unseeded"] != here
    assert R.rand().item() == unit52(from_seed(9).u64())  # this thread's stream went on untouched


# ---- samplers against their distributions ----------------------------------------------------


def ks(xs, cdf):
    xs = sorted(xs)
    n = len(xs)
    d = 0.0
    for i, x in enumerate(xs):
        f = cdf(x)
        d = max(d, (i + 1) / n - f, f - i / n)
    return d * math.sqrt(n)


def gamma_cdf(k):
    def cdf(x):
        if x <= 0:
            return 0.0
        term = total = 1.0 / k
        n = 1
        while term > 1e-17 * total:
            term *= x / (k + n)
            total += term
            n += 1
        return math.exp(k * math.log(x) - x - math.lgamma(k)) * total
    return cdf


def beta_int_cdf(a, b):
    m = a + b - 1
    return lambda x: sum(math.comb(m, j) * x**j * (1 - x) ** (m - j) for j in range(a, m + 1))


KS_LIMIT = 1.95  # 0.1 % level


@pytest.mark.parametrize("name, draw, cdf", [
    ("normal", lambda: R.normal(1.0, 2.0, size=200000), lambda x: 0.5 * math.erfc(-(x - 1.0) / (2.0 * math.sqrt(2)))),
    ("exponential", lambda: R.exponential(2.0, size=200000), lambda x: 1 - math.exp(-x / 2.0)),
    ("gamma 0.3", lambda: R.gamma(0.3, 1.0, size=100000), gamma_cdf(0.3)),
    ("gamma 1", lambda: R.gamma(1.0, 3.0, size=100000), lambda x: 1 - math.exp(-x / 3.0)),
    ("gamma 4", lambda: R.gamma(4.0, 0.5, size=100000), lambda x: gamma_cdf(4.0)(x / 0.5)),
    ("beta BB", lambda: R.beta(2.0, 3.0, size=100000), beta_int_cdf(2, 3)),
    ("beta BB swapped", lambda: R.beta(5.0, 2.0, size=100000), beta_int_cdf(5, 2)),
    ("beta BC", lambda: R.beta(0.5, 0.5, size=100000), lambda x: 2 / math.pi * math.asin(math.sqrt(x))),
    ("beta BC swapped", lambda: R.beta(3.0, 1.0, size=100000), lambda x: x**3),
    ("beta BC low", lambda: R.beta(1.0, 3.0, size=100000), lambda x: 1 - (1 - x) ** 3),
])
def test_samplers_match_their_distribution(name, draw, cdf):
    R.seed(1234)
    assert ks(values(draw()), cdf) < KS_LIMIT


def test_normal_tail_beyond_the_ziggurat_base():
    R.seed(99)
    r = 3.654152885361009
    tail = [abs(v) for v in values(R.randn(4000000)) if abs(v) > r]
    assert 900 < len(tail) < 1150  # expected 4e6 * erfc(r / sqrt 2) = 1032
    assert ks(tail, lambda x: 1 - math.erfc(x / math.sqrt(2)) / math.erfc(r / math.sqrt(2))) < KS_LIMIT


@pytest.mark.parametrize("draw, mean, var", [
    (lambda n: R.randn(n), 0.0, 1.0),
    (lambda n: R.gamma(0.3, 2.0, size=n), 0.6, 1.2),
    (lambda n: R.beta(0.001, 0.001, size=n), 0.5, 0.25 / 1.002),
    (lambda n: R.beta(0.002, 0.001, size=n), 2 / 3, 2e-6 / (9e-6 * 1.003)),
])
def test_sampler_moments(draw, mean, var):
    R.seed(77)
    n = 200000
    xs = values(draw(n))
    m = math.fsum(xs) / n
    v = math.fsum((x - m) ** 2 for x in xs) / (n - 1)
    assert abs(m - mean) < 4 * math.sqrt(var / n)
    assert abs(v - var) < 0.02 * var


def test_beta_with_tiny_parameters_stays_in_the_unit_interval():
    R.seed(5)
    xs = values(R.beta(1e-3, 1e-3, size=100000)) + [R.beta(1e-3, 1e-3).item() for _ in range(1000)]
    assert all(0.0 <= x <= 1.0 for x in xs)
    # P(x < 2.47e-324) = 0.237 rounds to 0 and P(1 - x < 2^-54) = 0.481 to 1.
    assert 0.227 < xs.count(0.0) / len(xs) < 0.247 and 0.471 < xs.count(1.0) / len(xs) < 0.491
