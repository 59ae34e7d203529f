"""The rows bench/compare.py times: a small and a large row per registered name.

A row is a label, the name it covers, a setup (runs in the child, not timed, returns the
context) and a call on that context. Inputs are deterministic: quadratic residues of arange
modulo a prime, built with exact float64 operations only, so both builds get the same bits.
Rows that write in place say how they keep the work of every call the same (`how`).

Each row also has a special input, hashed but never timed: the same setup with `special_mode`
on, where every float input (`vec`, `cvec`, `int_values`) has NaNs of both signs and several
payloads, signalling NaNs, both zeros, both infinities and subnormals written over a spread of
its positions (`with_specials`). Indices, masks, sorted bins, shapes and integer-only arguments
stay ordinary. A row whose inputs hold no float values to replace says why (`special`).
Importing this file needs no module: the parent reads the labels without loading a build."""
import math
import os
import struct
import tempfile

try:
    import kel_core as kc
except ImportError:  # the parent only reads labels
    kc = None


class Row:
    __slots__ = ("label", "name", "large", "setup", "call", "how", "special")

    def __init__(self, label, name, large, setup, call, how, special):
        self.label, self.name, self.large = label, name, large
        self.setup, self.call, self.how = setup, call, how
        self.special = special  # None: the row takes the special input; else why it does not


ROWS = []

# Names without a row of their own, with the reason.
LEFT_OUT = {
    "ndarray.__hash__": "ndarray is unhashable: the slot only raises",
    "ndarray.__release_buffer__": "timed with __buffer__ (memoryview opens and releases)",
    "ndarray_iter.__iter__": "returns itself; timed with ndarray_iter.__next__",
    "parallel_context.__exit__": "timed with parallel_context.__enter__ (one with-block)",
    "Generator.__new__": "timed as random.Generator (construct)",
    "RandomState.__new__": "timed as random.RandomState (construct)",
    "ndarray.__new__": "timed as ndarray",
    "ndarray_iter": "made by iter(ndarray) only; timed as ndarray_iter.__next__",
    "parallel_context": "timed as parallel_context.__enter__ (one with-block)",
    "parallel_context.__new__": "timed as parallel_context.__enter__",
}

SMALL, LARGE = 10**3, 10**6
SMAT, LMAT = (32, 32), (1000, 1000)
CUBIC = (300, 300)  # O(n^3) decompositions


def tag(size):
    if isinstance(size, tuple):
        return "x".join(str(d) for d in size)
    if size >= 1000 and 10 ** round(math.log10(size)) == size:
        return f"1e{round(math.log10(size))}"
    return str(size)


def apply(c):
    return c[0](*c[1:])


def one(name, size, setup, call=apply, large=False, how="", label=None, special=None):
    text = f"{name} {label if label is not None else tag(size)}"
    ROWS.append(Row(text, name, large, lambda: setup(size), call, how, special))


def both(name, setup, small=SMALL, large=LARGE, call=apply, how="", suffix="", special=None):
    one(name, small, setup, call, False, how, tag(small) + suffix, special)
    one(name, large, setup, call, True, how, tag(large) + suffix, special)


# Why a row skips the special input.
SCALARS = "scalar arguments and sizes only: no float array to put special values in"
INTEGERS = "integer-only arguments"
MASKS = "a mask only: its elements are truth values"
SORTED = "its only array must be sorted"
SEEDED = "a seeded draw from sizes and parameters: no float array input"
POOL = "the pool's settings: no array input"
NUMBERS = "Python integers, not an array"


# ---- names and inputs (child side) -----------------------------------------------------------


def fn(name):
    """The registered function `name` ("sin", "linalg.dot", "random.rand")."""
    obj = kc
    for part in name.split("."):
        obj = getattr(obj, part)
    return obj


_cache = {}
P = 2147483647.0  # prime; every intermediate below stays under 2^53, so each step is exact
_special = False
specials_made = 0  # inputs with special values handed out since the last clear_cache


def clear_cache():
    global specials_made
    _cache.clear()
    specials_made = 0


def special_mode(on):
    """Setups made while on get the special inputs."""
    global _special
    _special = on


def count(shape):
    return math.prod(shape) if isinstance(shape, tuple) else shape


def plain_vec(shape, seed=1, lo=0.0, hi=1.0):
    """Values in [lo, hi): (K i^2 + i + 7919 seed mod P) / P, shaped."""
    key = ("v", shape, seed, lo, hi)
    if key not in _cache:
        n = count(shape)
        i = kc.arange(0.0, float(n))
        p = kc.array(P)
        t = kc.mod_(i * i, p)
        x = kc.mod_(t * 2654435.0 + i + seed * 7919.0, p) / P
        if (lo, hi) != (0.0, 1.0):
            x = x * (hi - lo) + lo
        if isinstance(shape, tuple):
            x = kc.reshape(x, shape)
        _cache[key] = x
    return _cache[key]


# Written in this order, so that two inputs of neighbouring seeds (and the two parts of a
# complex input) meet with neighbouring entries at a shared position: NaN against NaN of the
# other sign and payload, quiet against signalling, +0 against -0, +inf against -inf...
SPECIAL_BITS = (
    0x7FF8000000000001,  # quiet NaN, payload 1
    0xFFF8000000000002,  # quiet NaN, sign set, payload 2
    0x7FF0000000000001,  # signalling NaN
    0x0000000000000000,  # +0.0
    0x8000000000000000,  # -0.0
    0x7FF0000000000000,  # +inf
    0xFFF0000000000000,  # -inf
    0x0000000000000001,  # smallest subnormal
    0x800FFFFFFFFFFFFF,  # largest subnormal, negative
    0x7FF8000000000000,  # the default quiet NaN
    0xFFF4000000000003,  # signalling NaN, sign set
)
SHARED_STEP = 13  # every 13th position in every input: all residues of 8-, 16- and 32-wide blocks
OWN_STEP = 17  # and every 17th from an offset of the seed's: special against ordinary


def special_positions(n, seed):
    """(start, step) runs and the single positions the special values go to, in writing order:
    first, last, and each end of the first block of every power of two."""
    runs = [((5 * seed) % OWN_STEP, OWN_STEP), (0, SHARED_STEP)]
    single = {n - 1} | {p for j in range(1, 64) for p in ((1 << j) - 1, 1 << j) if p < n}
    return runs, sorted(single)


def special_value(i, seed):
    return SPECIAL_BITS[(i + seed) % len(SPECIAL_BITS)]


def with_specials(x, seed):
    """A new array of x's shape and values with the special values over a spread of positions."""
    global specials_made
    specials_made += 1
    n = count(x.shape)
    buf = bytearray(memoryview(x))
    words = memoryview(buf).cast("Q")
    runs, single = special_positions(n, seed)
    for start, step in runs:
        k = len(range(start, n, step))
        # The values along a run repeat with the list's length.
        period = struct.pack(f"<{len(SPECIAL_BITS)}Q",
                             *[special_value(start + step * m, seed) for m in range(len(SPECIAL_BITS))])
        values = (period * (k // len(SPECIAL_BITS) + 1))[:8 * k]
        words[start::step] = memoryview(bytearray(values)).cast("Q")
    for i in single:
        words[i] = special_value(i, seed)
    words.release()
    y = kc.bytes_to_floats(bytes(buf))
    return kc.reshape(y, x.shape) if len(x.shape) != 1 else y


def specialised(key, make, seed):
    if key not in _cache:
        _cache[key] = with_specials(make(), seed)
    else:
        global specials_made
        specials_made += 1
    return _cache[key]


def vec(shape, seed=1, lo=0.0, hi=1.0):
    """plain_vec, with the special values in special mode."""
    if not _special:
        return plain_vec(shape, seed, lo, hi)
    return specialised(("s", shape, seed, lo, hi), lambda: plain_vec(shape, seed, lo, hi), seed)


def ints(shape, hi, seed=1, lo=0):
    """Integers in [lo, hi) as float64 values, in every mode (indices, counts, bit patterns)."""
    return kc.floor(plain_vec(shape, seed) * float(hi - lo)) + float(lo)


def int_values(shape, hi, seed=1, lo=0):
    """ints as values a function takes as any reals (sets, sort keys): special in special mode."""
    if not _special:
        return ints(shape, hi, seed, lo)
    return specialised(("si", shape, hi, seed, lo), lambda: ints(shape, hi, seed, lo), seed)


def cvec(shape, seed=1):
    """vec(seed) + vec(seed + 1) i; in special mode built from the two parts' exact bits (adding
    the imaginary part would turn -0.0 into +0.0 and quiet the signalling NaNs)."""
    if not _special:
        return vec(shape, seed) + vec(shape, seed + 1) * 1j
    key = ("sc", shape, seed)
    if key not in _cache:
        re, im = vec(shape, seed).tolist(), vec(shape, seed + 1).tolist()
        if isinstance(shape, tuple):
            re, im = flat(re), flat(im)
        z = kc.array([complex(a, b) for a, b in zip(re, im)])
        _cache[key] = kc.reshape(z, shape) if isinstance(shape, tuple) else z
    return _cache[key]


def flat(nested):
    out = []
    stack = [nested]
    while stack:
        x = stack.pop()
        if isinstance(x, list):
            stack.extend(reversed(x))
        else:
            out.append(x)
    return out


def mask(shape, seed=3, p=0.5):
    return kc.less(plain_vec(shape, seed), kc.array(p))


def ramp(n):
    """Sorted values 0, 1/n, ..."""
    return kc.arange(0.0, float(n)) * (1.0 / n)


def spd(shape):
    a = vec(shape, 5)
    return kc.linalg.matmul(a, kc.transpose(a)) + kc.eye(shape[0]) * float(shape[0])


def tmpfile(suffix):
    d = os.environ.get("KEL_COMPARE_TMP") or tempfile.gettempdir()
    return os.path.join(d, f"kel-compare-{os.getpid()}{suffix}")


def fresh(c):
    """c = (f, a, *args): f on a copy of a, returning the copy (in-place writers)."""
    b = c[1].copy()
    c[0](b, *c[2:])
    return b


def bound(method):
    """c = (a, *args): the method `method` of a copy of a, returning that copy."""
    def call(c):
        b = c[0].copy()
        getattr(b, method)(*c[1:])
        return b
    return call


def inplace(c):
    """c = (f, a, *args): f writes into a; every call does the same work on the same a."""
    c[0](c[1], *c[2:])
    return c[1]


FRESH = "on a fresh copy each call (the copy is in the time)"
SAME = "in place, same work every call (same positions, same values)"

# ---- creation ------------------------------------------------------------------------------

both("array", lambda n: (fn("array"), vec(n).tolist()))
both("build_array", lambda n: (fn("build_array"), vec(n).tolist()))
both("ndarray", lambda n: (kc.ndarray, vec(n).tolist()))
for name in ("zeros", "ones", "empty"):
    both(name, lambda n, name=name: (fn(name), [n]), large=10**7, special=SCALARS)
both("full", lambda n: (fn("full"), [n], 2.5), large=10**7, special=SCALARS)
for name in ("zeros_like", "ones_like"):
    both(name, lambda n, name=name: (fn(name), vec(n)))
both("empty_like", lambda n: (fn("empty_like"), vec(n)),
     special="its values are whatever the memory held: a special input could only add noise")
both("full_like", lambda n: (fn("full_like"), vec(n), 2.5))
one("eye", 32, lambda n: (fn("eye"), n), label="32", special=SCALARS)
one("eye", 1000, lambda n: (fn("eye"), n), large=True, label="1000", special=SCALARS)
both("arange", lambda n: (fn("arange"), 0.0, float(n), 1.0), large=10**7, special=SCALARS)
both("linspace", lambda n: (fn("linspace"), 0.0, 1.0, n), large=10**7, special=SCALARS)
both("logspace", lambda n: (fn("logspace"), 0.0, 3.0, n, 10.0), special=SCALARS)
both("geomspace", lambda n: (fn("geomspace"), 1.0, 1000.0, n), special=SCALARS)
both("meshgrid", lambda m: (fn("meshgrid"), vec(m[0]), vec(m[1], 2)), SMAT, LMAT)

# ---- element-wise mathematics --------------------------------------------------------------

UNARY = {  # name: (lo, hi) of the inputs
    "sin": (-3.0, 3.0), "cos": (-3.0, 3.0), "tan": (-1.5, 1.5), "sqrt": (0.0, 100.0), "exp": (-5.0, 5.0),
    "log": (0.01, 100.0), "log10": (0.01, 100.0), "log2": (0.01, 100.0), "log1p": (0.0, 10.0),
    "abs": (-5.0, 5.0), "cosh": (-5.0, 5.0), "sinh": (-5.0, 5.0), "tanh": (-5.0, 5.0),
    "acosh": (1.0, 10.0), "asinh": (-5.0, 5.0), "atanh": (-0.99, 0.99), "asin": (-1.0, 1.0),
    "acos": (-1.0, 1.0), "atan": (-5.0, 5.0), "expm1": (-2.0, 2.0), "trunc": (-50.0, 50.0),
    "fix": (-50.0, 50.0), "square": (-5.0, 5.0), "cbrt": (-5.0, 5.0), "sign": (-1.0, 1.0),
    "reciprocal": (0.5, 5.0), "floor": (-50.0, 50.0), "ceil": (-50.0, 50.0), "deg2rad": (-360.0, 360.0),
    "rad2deg": (-7.0, 7.0), "signbit": (-1.0, 1.0), "rint": (-50.0, 50.0), "spacing": (-5.0, 5.0),
    "sinc": (-5.0, 5.0), "i0": (-10.0, 10.0), "frexp": (-100.0, 100.0), "isnan": (-1.0, 1.0),
    "isinf": (-1.0, 1.0), "isfinite": (-1.0, 1.0), "nan_to_num": (-1.0, 1.0),
}
for name, (lo, hi) in UNARY.items():
    both(name, lambda n, name=name, lo=lo, hi=hi: (fn(name), vec(n, 1, lo, hi)))
# A strided input: the pooled road of the rounding loops over a view, not one flat pass.
for name in ("ceil", "floor", "trunc", "fix"):
    both(name, lambda m, name=name: (fn(name), kc.transpose_axes(vec(m, 1, -50.0, 50.0), (1, 2, 0))),
         (10, 10, 10), (100, 100, 100), suffix=" transposed")
both("round", lambda n: (fn("round"), vec(n, 1, -50.0, 50.0), 2))
both("heaviside", lambda n: (fn("heaviside"), vec(n, 1, -1.0, 1.0), 0.5))
both("clip", lambda n: (fn("clip"), vec(n), 0.25, 0.75))
one("cross", 3, lambda n: (fn("cross"), vec(n), vec(n, 2)), label="3-vectors (the only form)")
both("interp", lambda n: (fn("interp"), vec(n), ramp(1000), vec(1000, 2)))
one("convolve", 1000, lambda n: (fn("convolve"), vec(n), vec(32, 2)))
one("convolve", 10**5, lambda n: (fn("convolve"), vec(n), vec(100, 2)), large=True)
one("correlate", 1000, lambda n: (fn("correlate"), vec(n), vec(32, 2)))
one("correlate", 10**5, lambda n: (fn("correlate"), vec(n), vec(100, 2)), large=True)
both("unwrap", lambda n: (fn("unwrap"), vec(n, 1, -10.0, 10.0)))
one("base_repr", 1, lambda n: (fn("base_repr"), 123456789, 7), label="1 number", special=NUMBERS)
one("base_repr", 1000, lambda n: (lambda f: [f(i * 7919, 3) for i in range(n)], fn("base_repr")), large=True,
    label="1e3 numbers", special=NUMBERS)
one("binary_repr", 1, lambda n: (fn("binary_repr"), 123456789, 40), label="1 number", special=NUMBERS)
one("binary_repr", 1000, lambda n: (lambda f: [f(i * 7919, 32) for i in range(n)], fn("binary_repr")),
    large=True, label="1e3 numbers", special=NUMBERS)
one("polymul", 100, lambda n: (fn("polymul"), vec(n), vec(n, 2)))
one("polymul", 10**4, lambda n: (fn("polymul"), vec(n), vec(n, 2)), large=True)

BINARY = {  # name: inputs (lo, hi) of both operands
    "arctan2": (-5.0, 5.0), "hypot": (-5.0, 5.0), "nextafter": (-5.0, 5.0), "copysign": (-5.0, 5.0),
    "fmax": (-5.0, 5.0), "fmin": (-5.0, 5.0), "add": (0.0, 1.0), "subtract": (0.0, 1.0),
    "multiply": (0.0, 1.0), "divide": (0.5, 2.0), "power": (0.5, 2.0), "mod_": (0.5, 20.0),
    "greater": (0.0, 1.0), "less": (0.0, 1.0), "equal": (0.0, 1.0), "not_equal": (0.0, 1.0),
    "greater_equal": (0.0, 1.0), "less_equal": (0.0, 1.0), "logical_and": (-0.5, 0.5),
    "logical_or": (-0.5, 0.5), "logical_xor": (-0.5, 0.5), "maximum": (0.0, 1.0), "minimum": (0.0, 1.0),
    "isclose": (0.0, 1.0),
}
for name, (lo, hi) in BINARY.items():
    both(name, lambda n, name=name, lo=lo, hi=hi: (fn(name), vec(n, 1, lo, hi), vec(n, 2, lo, hi)))
one("add", 10**7, lambda n: (fn("add"), vec(n), vec(n, 2)), large=True)
one("add", LMAT, lambda m: (fn("add"), vec(m), vec((1, m[1]), 2)), large=True, label="1000x1000 + row")
# Complex with a real operand: the real side's missing imaginary part is 0.0 in the arithmetic.
for name in ("add", "subtract", "multiply", "divide"):
    lo, hi = BINARY[name]
    both(name, lambda n, name=name, lo=lo, hi=hi: (fn(name), cvec(n), vec(n, 3, lo, hi)), suffix=" complex, real")
    both(name, lambda n, name=name, lo=lo, hi=hi: (fn(name), vec(n, 3, lo, hi), cvec(n)), suffix=" real, complex")
both("allclose", lambda n: (fn("allclose"), vec(n), vec(n) + 1e-9, 1e-5, 1e-8))
both("array_equal", lambda n: (fn("array_equal"), vec(n), vec(n).copy()))
for name in ("gcd", "lcm"):
    both(name, lambda n, name=name: (fn(name), ints(n, 1000), ints(n, 1000, 2)), special=INTEGERS)
both("ldexp", lambda n: (fn("ldexp"), vec(n), ints(n, 20, 2, -10)))

# ---- bitwise -------------------------------------------------------------------------------

for name in ("invert", "bitwise_not", "bitwise_count"):
    both(name, lambda n, name=name: (fn(name), ints(n, 1 << 30)), special=INTEGERS)
for name in ("bitwise_and", "bitwise_or", "bitwise_xor"):
    both(name, lambda n, name=name: (fn(name), ints(n, 1 << 30), ints(n, 1 << 30, 2)), special=INTEGERS)
for name in ("left_shift", "right_shift"):
    both(name, lambda n, name=name: (fn(name), ints(n, 1 << 20), ints(n, 10, 2)), special=INTEGERS)
both("packbits", lambda n: (fn("packbits"), ints(n, 2)), large=10**7, special=INTEGERS)
both("unpackbits", lambda n: (fn("unpackbits"), ints(n, 256)), special=INTEGERS)

# ---- statistics ----------------------------------------------------------------------------

for name in ("sum", "prod", "mean", "std", "var", "min", "max", "argmin", "argmax", "median", "ptp",
             "nansum", "nanprod", "nanmax", "nanmin", "nanmean", "nanvar", "nanstd", "all", "any",
             "count_nonzero", "nancumsum", "nancumprod", "trapz", "gradient", "ediff1d"):
    lo, hi = (0.999, 1.001) if "prod" in name else (0.5, 1.5)  # products stay clear of subnormals
    both(name, lambda n, name=name, lo=lo, hi=hi: (fn(name), vec(n, 1, lo, hi)))
one("sum", 10**7, lambda n: (fn("sum"), vec(n)), large=True)
one("sum", LMAT, lambda m: (fn("sum"), vec(m), 0), large=True, label="1000x1000 axis 0")
one("sum", LMAT, lambda m: (fn("sum"), vec(m), 1), large=True, label="1000x1000 axis 1")
for name in ("argmax_axis", "argmin_axis", "nanargmax_axis", "nanargmin_axis"):
    both(name, lambda m, name=name: (fn(name), vec(m), 0), SMAT, LMAT)
both("average", lambda n: (fn("average"), vec(n), None, vec(n, 2)))
both("percentile", lambda n: (fn("percentile"), vec(n), 75.0))
both("histogram", lambda n: (fn("histogram"), vec(n), 64))
both("histogram2d_qz", lambda n: (fn("histogram2d_qz"), vec(n), vec(n, 2), 32))
both("corrcoef_qz", lambda m: (fn("corrcoef_qz"), vec(m)), SMAT, CUBIC)
both("cov", lambda m: (fn("cov"), vec(m)), SMAT, CUBIC)
both("bincount", lambda n: (fn("bincount"), ints(n, 1000)), special="its only array holds counts' indices")
both("bincount_weighted", lambda n: (fn("bincount_weighted"), ints(n, 1000), vec(n, 2)))
both("diff", lambda n: (fn("diff"), vec(n)))
both("digitize", lambda n: (fn("digitize"), vec(n), ramp(100)))
both("trim_zeros", lambda n: (fn("trim_zeros"), kc.concatenate([kc.zeros([n // 10]), vec(n), kc.zeros([n // 10])], 0)))

# ---- sorting and searching -----------------------------------------------------------------

for name in ("sort", "argsort", "sort_complex"):
    both(name, lambda n, name=name: (fn(name), vec(n)))
one("sort", 10**7, lambda n: (fn("sort"), vec(n)), large=True)
one("sort", LMAT, lambda m: (fn("sort"), vec(m)), large=True, label="1000x1000 last axis")
one("sort_complex", LARGE, lambda n: (fn("sort_complex"), cvec(n)), large=True, label="1e6 complex")
for name in ("partition", "argpartition"):
    both(name, lambda n, name=name: (fn(name), vec(n), [n // 2]))


def one_nan(n):
    """vec(n) with the default NaN written over its middle element."""
    return kc.where(kc.arange(0.0, float(n)) == float(n // 2), kc.full([n], math.nan), vec(n))


# One NaN takes the sorts off their NaN-free paths: the whole list pays for it.
for name in ("sort", "argsort", "median"):
    one(name, LARGE, lambda n, name=name: (fn(name), one_nan(n)), large=True, label="1e6 one NaN")
both("lexsort", lambda n: (fn("lexsort"), [int_values(n, 100, 2), vec(n)]))
both("searchsorted", lambda n: (fn("searchsorted"), ramp(n), 0.3), suffix=" one value", special=SORTED)
both("searchsorted_axis", lambda n: (fn("searchsorted_axis"), ramp(n), vec(n, 2)))
both("where", lambda n: (fn("where"), mask(n), vec(n), vec(n, 2)))
one("where", LARGE, lambda n: (fn("where"), mask(n)), large=True, label="1e6 condition only", special=MASKS)
for name in ("nonzero", "nonzero_arrs", "argwhere", "flatnonzero"):
    both(name, lambda n, name=name: (fn(name), mask(n)), special=MASKS)
one("nonzero", LMAT, lambda m: (fn("nonzero"), mask(m)), large=True, special=MASKS)
both("extract", lambda n: (fn("extract"), mask(n), vec(n)))
both("select_qz", lambda m: (fn("select_qz"), [mask(m, 3, 0.3), mask(m, 4, 0.5)], [vec(m), vec(m, 2)], 0.0),
     SMAT, LMAT)
both("ix_qz", lambda n: (fn("ix_qz"), (vec(n), vec(n, 2))), 32, 1000)
both("_arange_arrays", lambda m: (fn("_arange_arrays"), m), (10, 10, 10), (100, 100, 100), special=SCALARS)

# ---- set operations ------------------------------------------------------------------------

for name in ("unique", "unique_all_qz"):
    both(name, lambda n, name=name: (fn(name), int_values(n, n // 4)))
one("unique_full", SMALL, lambda n: (fn("unique_full"), int_values(n, n // 4), True, True, True))
one("unique_full", LARGE, lambda n: (fn("unique_full"), int_values(n, n // 4), True, True, True), large=True,
    special="over a minute on the special input at this size (its time grows with the square of the NaNs); "
            "the small row has it")
both("unique_axis", lambda m: (fn("unique_axis"), int_values(m, 3), 0), (1000, 4), (10**5, 8))
for name in ("intersect1d", "union1d", "setdiff1d", "setxor1d"):
    both(name, lambda n, name=name: (fn(name), int_values(n, 2 * n), int_values(n, 2 * n, 2)))
both("isin", lambda n: (fn("isin"), int_values(n, 2 * n), int_values(n, 2 * n, 2)), suffix=" tests")

# ---- manipulation --------------------------------------------------------------------------

both("concatenate", lambda n: (fn("concatenate"), [vec(n), vec(n, 2)], 0))
both("stack", lambda n: (fn("stack"), [vec(n), vec(n, 2)], 0))
for name in ("vstack", "hstack", "column_stack"):
    both(name, lambda n, name=name: (fn(name), [vec(n), vec(n, 2)]))
for name in ("transpose", "squeeze", "flatten", "atleast_1d", "atleast_2d", "atleast_3d", "rot90", "flip",
             "diagonal_ext"):
    both(name, lambda m, name=name: (fn(name), vec(m)), SMAT, LMAT)
one("flatten", LMAT, lambda m: (fn("flatten"), kc.transpose(vec(m))), large=True, label="1000x1000 transposed")
both("transpose_axes", lambda m: (fn("transpose_axes"), vec(m), (2, 0, 1)), (8, 8, 16), (100, 100, 100))
both("moveaxis", lambda m: (fn("moveaxis"), vec(m), [0], [2]), (8, 8, 16), (100, 100, 100))
both("swapaxes", lambda m: (fn("swapaxes"), vec(m), 0, 1), SMAT, LMAT)
both("tile", lambda m: (fn("tile"), vec(m), (2, 2)), SMAT, (500, 500))
both("flatten_full", lambda m: (fn("flatten_full"), vec(m), "F"), SMAT, LMAT)
both("reshape", lambda n: (fn("reshape"), vec(n), (n // 10, 10)))
both("expand_dims", lambda n: (fn("expand_dims"), vec(n), 0))
both("broadcast_to", lambda m: (fn("broadcast_to"), vec((1, m[1])), m), SMAT, LMAT)
both("roll", lambda n: (fn("roll"), vec(n), 7, 0))
both("resize_qz", lambda n: (fn("resize_qz"), vec(n), (n // 5, 7)))
both("delete_qz", lambda n: (fn("delete_qz"), vec(n), list(range(0, n, 10))))
both("insert_qz", lambda n: (fn("insert_qz"), vec(n), list(range(0, n, 10)), [0.5]))
both("split_qz", lambda n: (fn("split_qz"), vec(n), 10))
one("diag", 32, lambda n: (fn("diag"), vec(n)), label="of 32 values")
one("diag", 1000, lambda n: (fn("diag"), vec(n)), large=True, label="of 1000 values")
one("diag", LMAT, lambda m: (fn("diag"), vec(m)), large=True, label="of 1000x1000")
for name in ("tril_indices", "triu_indices"):
    both(name, lambda n, name=name: (fn(name), n), 32, 1000, special=SCALARS)
both("ravel_multi_index", lambda n: (fn("ravel_multi_index"), [ints(n, 1000), ints(n, 1000, 2)], (1000, 1000)),
     special="indices and a shape only")
both("unravel_index", lambda n: (fn("unravel_index"), ints(n, 10**6), (1000, 1000)),
     special="indices and a shape only")
both("take_along_axis", lambda m: (fn("take_along_axis"), vec(m), ints(m, m[1], 2), 1), SMAT, LMAT)
both("choose", lambda n: (fn("choose"), ints(n, 3), [vec(n), vec(n, 2), vec(n, 3)]))
both("compress", lambda n: (fn("compress"), mask(n), vec(n)))
both("place", lambda n: (fn("place"), vec(n), mask(n), vec(100, 2)), call=fresh, how=FRESH)
both("putmask", lambda n: (fn("putmask"), vec(n), mask(n), vec(n, 2)), call=fresh, how=FRESH)
both("copyto", lambda n: (fn("copyto"), vec(n).copy(), vec(n, 2)), call=inplace, how=SAME)
both("fill_diagonal", lambda m: (fn("fill_diagonal"), vec(m).copy(), kc.array(2.0)), SMAT, LMAT, call=inplace, how=SAME)
both("put_along_axis", lambda m: (fn("put_along_axis"), vec(m).copy(), ints(m, m[1], 2), vec(m, 3), 1),
     SMAT, LMAT, call=inplace, how=SAME)

# ---- polynomials ---------------------------------------------------------------------------

both("polyval_qz", lambda n: (fn("polyval_qz"), vec(16, 2), vec(n)), large=10**5)
both("polyder_qz", lambda n: (fn("polyder_qz"), vec(n)), 100, 10**6)
both("polyint_qz", lambda n: (fn("polyint_qz"), vec(n)), 100, 10**6)
both("polyroots_qz", lambda n: (fn("polyroots_qz"), vec(n, 1, 0.5, 1.5)), 16, 50)
both("polyfit_qz", lambda n: (fn("polyfit_qz"), vec(n), vec(n, 2), 5), large=10**5)
for name in ("polyadd", "polysub"):
    both(name, lambda n, name=name: (fn(name), vec(n), vec(n // 2, 2)))
both("polydiv", lambda n: (fn("polydiv"), vec(n), vec(16, 2, 1.0, 2.0)), 100, 10**5)
both("poly_from_roots", lambda n: (fn("poly_from_roots"), vec(n, 1, -1.0, 1.0)), 16, 1000)

# ---- files ---------------------------------------------------------------------------------


def saved(suffix, writer):
    def setup(n):
        path = tmpfile(suffix)
        writer(path, vec(n))
        return path
    return setup


both("save_npy", lambda n: (fn("save_npy"), tmpfile(".npy"), vec(n)))
both("load_npy", lambda n: (fn("load_npy"), saved(".npy", fn("save_npy"))(n)))
both("save_text", lambda n: (fn("save_text"), tmpfile(".txt"), vec(n)), large=10**5)
both("load_text", lambda n: (fn("load_text"), saved(".txt", fn("save_text"))(n)), large=10**5)
both("savez_npz", lambda n: (fn("savez_npz"), tmpfile(".npz"), [vec(n), vec(n, 2)], ["a", "b"]))
both("load_npz", lambda n: (fn("load_npz"), saved(".npz", lambda p, a: fn("savez_npz")(p, [a, a], ["a", "b"]))(n)))

# ---- buffers and formatting ----------------------------------------------------------------

both("bytes_to_floats", lambda n: (fn("bytes_to_floats"), bytes(memoryview(vec(n)))))
both("from_buffer_typed", lambda n: (fn("from_buffer_typed"), bytes(memoryview(vec(n))), "<f8", [n]))
one("from_buffer_typed", LARGE, lambda n: (fn("from_buffer_typed"), bytes(4 * n), "<i4", [n]), large=True,
    label="1e6 int32", special="32-bit integers: no float bits to replace")
both("array_interface", lambda n: (fn("array_interface"), vec(n), "<f8"))
both("isum", lambda n: (fn("isum"), [i * 7919 for i in range(n)]), large=10**5, special=NUMBERS)
both("imax", lambda n: (fn("imax"), [(i * 7919) % 100003 for i in range(n)]), large=10**5, special=NUMBERS)
both("tuple_getitem", lambda m: (fn("tuple_getitem"), vec(m), [(1, m[0] - 1, 2), (0, m[1], 3)]), SMAT, LMAT)
for name in ("_format_float_repr", "_format_float_str", "_format_int_repr", "_format_int_str",
             "_format_int_val_repr", "_format_int_val_str"):
    src = (lambda n: vec(n, 1, -100.0, 100.0)) if "float" in name else (lambda n: ints(n, 10**6))
    both(name, lambda n, name=name, src=src: (fn(name), src(n)), 1000, 10**5,
         special=None if "float" in name else "integer formatting: integers only")
for name in ("_format_complex_repr", "_format_complex_str"):
    both(name, lambda n, name=name: (fn(name), cvec(n)), 1000, 10**5)

# ---- pool ----------------------------------------------------------------------------------

for name in ("get_num_threads", "get_num_cpus", "get_parallel_thresholds"):
    one(name, 1, lambda n, name=name: (fn(name),), label="call", special=POOL)


one("set_num_threads", 1, lambda n: (fn("set_num_threads"), kc.get_num_threads()),
    label="at the current count (rebuilds the pool)", special=POOL)
one("set_parallel_thresholds", 1, lambda n: (lambda f, d: f(**d), fn("set_parallel_thresholds"),
                                             kc.get_parallel_thresholds()), label="to the current values",
    special=POOL)


def with_context(c):
    with kc.parallel_context(c[0]):
        pass


one("parallel_context.__enter__", 1, lambda n: (kc.get_num_threads(),), call=with_context,
    label="with-block at the current count", special=POOL)

# ---- indexing ------------------------------------------------------------------------------

both("getitem_multi", lambda m: (fn("getitem_multi"), vec(m), (slice(1, m[0] - 1, 2), slice(3, None, 1)), m),
     SMAT, LMAT)
both("getitem_multi", lambda m: (fn("getitem_multi"), vec(m), (ints(m[0] // 2, m[0]), slice(None)), m),
     SMAT, LMAT, suffix=" index array")
both("getitem_scalar", lambda m: (fn("getitem_scalar"), vec(m), [m[0] // 2, m[1] // 3]), SMAT, LMAT)
both("setitem_multi", lambda m: (fn("setitem_multi"), vec(m).copy(), (slice(1, m[0] - 1, 2), slice(None)), m, 0.5),
     SMAT, LMAT, call=inplace, how=SAME)
both("iscomplex_cpx", lambda n: (fn("iscomplex_cpx"), [complex(i, i % 3) if i % 7 == 0 else float(i)
                                                     for i in range(n)]), large=10**5,
     special="a test of each element's type on a Python list")
both("masked_select", lambda n: (fn("masked_select"), vec((n, 4)), mask(n), 4))

# ---- Fourier transforms --------------------------------------------------------------------

for name in ("py_fft_ndarray", "py_ifft_ndarray"):
    both(name, lambda n, name=name: (fn(name), cvec(n)), 1024, 1 << 20)
both("py_rfft_ndarray", lambda n: (fn("py_rfft_ndarray"), vec(n)), 1024, 1 << 20)
both("py_irfft_ndarray", lambda n: (fn("py_irfft_ndarray"), cvec(n // 2 + 1), n), 1024, 1 << 20)
one("py_fft_ndarray", 1000, lambda n: (fn("py_fft_ndarray"), cvec(n)), label="1000 (not a power of two)")

# ---- linalg --------------------------------------------------------------------------------

both("linalg.dot", lambda n: (fn("linalg.dot"), vec(n), vec(n, 2)))
both("linalg.dot", lambda m: (fn("linalg.dot"), vec(m), vec(m, 2)), SMAT, LMAT)
both("linalg.vdot", lambda n: (fn("linalg.vdot"), vec(n), vec(n, 2)))
both("linalg.inner", lambda n: (fn("linalg.inner"), vec(n), vec(n, 2)))
both("linalg.matmul", lambda m: (fn("linalg.matmul"), vec(m), vec(m, 2)), SMAT, LMAT)
one("linalg.matmul", (10**5, 3, 3), lambda m: (fn("linalg.matmul"), vec(m), vec((3, 3), 2)), large=True,
    label="(100000, 3, 3) by 3x3")
one("linalg.matmul", (1000, 3, 3), lambda m: (fn("linalg.matmul"), vec(m), vec((3, 3), 2)),
    label="(1000, 3, 3) by 3x3")
# The decompositions take one 2x2 or 3x3 matrix (svd 2x2 only): no large row exists.
for name in ("inv", "det", "eig", "eigvals", "qr", "pinv", "svdvals", "svd"):
    sizes = ((2, 2),) if name == "svd" else ((2, 2), (3, 3))
    for m in sizes:
        one("linalg." + name, m, lambda m, name=name: (fn("linalg." + name), vec(m) + kc.eye(m[0])))
for name in ("cholesky", "eigh"):
    for m in ((2, 2), (3, 3)):
        one("linalg." + name, m, lambda m, name=name: (fn("linalg." + name), spd(m)))
for m in ((2, 2), (3, 3)):
    one("linalg.solve", m, lambda m: (fn("linalg.solve"), vec(m) + kc.eye(m[0]), vec(m[0], 2)))
    one("linalg.matrix_power", m, lambda m: (fn("linalg.matrix_power"), vec(m), 5))
both("linalg.norm", lambda n: (fn("linalg.norm"), vec(n)))
both("linalg.norm", lambda m: (fn("linalg.norm"), vec(m)), SMAT, LMAT)
both("linalg.norm", lambda n: (fn("linalg.norm"), vec(n), 1), suffix=" ord 1")
both("linalg.trace", lambda m: (fn("linalg.trace"), vec(m)), SMAT, LMAT)
both("linalg.diagonal", lambda m: (fn("linalg.diagonal"), vec(m)), SMAT, LMAT)
one("linalg.solve_banded", 3,
    lambda n: (fn("linalg.solve_banded"), 1, 1, vec((3, n), 1, 1.0, 2.0) + kc.array([[0.0], [4.0], [0.0]]),
               vec(n, 2)), label="3 unknowns (the largest form)")

# ---- random --------------------------------------------------------------------------------


def seeded(setup):
    def run(n):
        kc.random.seed(1234)
        return setup(n)
    return run


one("random.seed", 1, lambda n: (fn("random.seed"), 1234), label="call", special=SEEDED)
one("random.get_state", 1, seeded(lambda n: (fn("random.get_state"),)), label="call", special=SEEDED)
for name in ("rand", "randn"):
    both("random." + name, seeded(lambda n, name=name: (fn("random." + name), n)), special=SEEDED)
both("random.randint", seeded(lambda n: (fn("random.randint"), 0, 1000, n)), special=SEEDED)
both("random.uniform", seeded(lambda n: (fn("random.uniform"), 0.0, 1.0, n)), special=SEEDED)
both("random.normal", seeded(lambda n: (fn("random.normal"), 0.0, 1.0, n)), special=SEEDED)
both("random.beta", seeded(lambda n: (fn("random.beta"), 2.0, 3.0, n)), special=SEEDED)
both("random.gamma", seeded(lambda n: (fn("random.gamma"), 2.0, 1.0, n)), special=SEEDED)
both("random.exponential", seeded(lambda n: (fn("random.exponential"), 1.0, n)), special=SEEDED)

one("random.Generator", 1, lambda n: (kc.random.Generator, 42), label="construct", special=SEEDED)
one("random.RandomState", 1, lambda n: (kc.random.RandomState, 42), label="construct", special=SEEDED)


def gen(method, *args):
    return lambda n: (getattr(kc.random.Generator(42), method), *[n if a is SIZE else a for a in args])


def state(method, *args):
    return lambda n: (getattr(kc.random.RandomState(42), method), *[n if a is SIZE else a for a in args])


SIZE = object()
for method, args in {
    "random": (SIZE,), "standard_normal": (SIZE,), "integers": (0, 1000, SIZE), "uniform": (0.0, 1.0, SIZE),
    "normal": (0.0, 1.0, SIZE), "beta": (2.0, 3.0, SIZE), "gamma": (2.0, 1.0, SIZE),
    "exponential": (1.0, SIZE), "binomial": (20, 0.3, SIZE), "poisson": (4.0, SIZE),
    "weibull": (1.5, 1.0, SIZE), "logistic": (0.0, 1.0, SIZE), "cauchy": (0.0, 1.0, SIZE),
    "laplace": (0.0, 1.0, SIZE),
}.items():
    both("Generator." + method, gen(method, *args), special=SEEDED)
both("Generator.choice", lambda n: (kc.random.Generator(42).choice, vec(n), n // 10, False))
both("Generator.permutation", lambda n: (kc.random.Generator(42).permutation, n), special=SEEDED)
both("Generator.shuffle", lambda n: (kc.random.Generator(42).shuffle, vec(n).copy()), call=inplace,
     how="in place; a shuffle of shuffled values does the same work")
for method, args in {
    "rand": (SIZE,), "randn": (SIZE,), "randint": (0, 1000, SIZE), "random": (SIZE,),
    "normal": (0.0, 1.0, SIZE), "uniform": (0.0, 1.0, SIZE),
}.items():
    both("RandomState." + method, state(method, *args), special=SEEDED)
one("RandomState.seed", 1, lambda n: (kc.random.RandomState(1).seed, 1234), label="call", special=SEEDED)

# ---- ndarray methods -----------------------------------------------------------------------


def meth(name, *args):
    """The method `name` of the input, bound in setup."""
    return lambda a: (getattr(a, name), *args)


M_VEC = {  # method: extra arguments, on a 1-d input
    "flatten": (), "ravel": (), "squeeze": (), "copy": (), "tolist": (), "repeat": (2,),
    "astype": ("float64",), "conj": (), "conjugate": (), "__round__": (2,), "prod": (), "cumsum": (),
    "cumprod": (), "sum": (), "mean": (), "std": (), "var": (), "min": (), "max": (), "argmin": (),
    "argmax": (), "all": (), "any": (), "nonzero": (), "clip": (0.25, 0.75), "argsort": (),
}
for name, args in M_VEC.items():
    lo, hi = (0.999, 1.001) if "prod" in name else (0.5, 1.5)
    both("ndarray." + name, lambda n, name=name, args=args, lo=lo, hi=hi: meth(name, *args)(vec(n, 1, lo, hi)))
one("ndarray.conj", LARGE, lambda n: meth("conj")(cvec(n)), large=True, label="1e6 complex")
one("ndarray.sum", LMAT, lambda m: meth("sum", 1)(vec(m)), large=True, label="1000x1000 axis 1")
# Along axis 0 the running value is a row, many lanes at once.
both("ndarray.cumsum", lambda m: meth("cumsum", 0)(vec(m)), SMAT, LMAT, suffix=" axis 0")
both("ndarray.cumprod", lambda m: meth("cumprod", 0)(vec(m, 1, 0.999, 1.001)), SMAT, LMAT, suffix=" axis 0")
both("ndarray.reshape", lambda n: meth("reshape", (n // 10, 10))(vec(n)))
both("ndarray.diagonal", lambda m: meth("diagonal")(vec(m)), SMAT, LMAT)
both("ndarray.trace", lambda m: meth("trace")(vec(m)), SMAT, LMAT)
both("ndarray.item", lambda n: meth("item", n // 2)(vec(n)))
both("ndarray.__getitem_slice__", lambda n: meth("__getitem_slice__", slice(1, n - 1, 3))(vec(n)))
both("ndarray.__setitem_slice__", lambda n: (vec(n).copy().__setitem_slice__, slice(1, n - 1, 3), 0.5),
     how=SAME)
both("ndarray.fill", lambda n: (vec(n).copy().fill, 2.5), how=SAME, large=10**7)
both("ndarray.put", lambda n: (vec(n).copy().put, ints(n // 10, n), vec(n // 10, 2)), how=SAME)
both("ndarray.resize", lambda n: (vec(n), (n // 10, 10)), call=bound("resize"), how=FRESH)
both("ndarray.sort", lambda n: (vec(n),), call=bound("sort"), how=FRESH)
one("ndarray.copy", 10**7, lambda n: meth("copy")(vec(n)), large=True)
# The take rows the lead reports, and a small one.
one("ndarray.take", 10**7, lambda n: meth("take", ints(10**6, n, 7), 0)(vec(n)), large=True,
    label="1e6 positions of 1e7, axis 0")
one("ndarray.take", 10**7, lambda n: meth("take", ints(10**6, n, 7), None)(vec(n)), large=True,
    label="1e6 positions of 1e7, axis None")
one("ndarray.take", 10**6, lambda n: meth("take", ints(n // 10, n, 7), 0)(vec(n)), large=True,
    label="1e5 positions of 1e6, axis 0")
one("ndarray.take", 1000, lambda n: meth("take", ints(n // 10, n, 7), 0)(vec(n)), label="100 positions of 1e3")
one("ndarray.take", LMAT, lambda m: meth("take", ints(100, m[0], 7), 1)(vec(m)), large=True,
    label="100 columns of 1000x1000")

# ---- ndarray getters -----------------------------------------------------------------------


def getter(name):
    return lambda c: getattr(c[0], name)


for name in ("shape", "ndim", "size", "dtype", "flags", "is_complex", "__array_interface__", "T", "real", "imag"):
    both("ndarray." + name, lambda m: (vec(m),), SMAT, LMAT, call=getter(name))
one("ndarray.real", LMAT, lambda m: (cvec(m),), call=getter("real"), large=True, label="1000x1000 complex")
one("ndarray.imag", LMAT, lambda m: (cvec(m),), call=getter("imag"), large=True, label="1000x1000 complex")

# ---- ndarray operators and protocols -------------------------------------------------------

OPS = {  # slot: (call, second operand: "array", "scalar", "row", None)
    "__add__": (lambda c: c[0] + c[1], "array"), "__sub__": (lambda c: c[0] - c[1], "array"),
    "__mul__": (lambda c: c[0] * c[1], "array"), "__truediv__": (lambda c: c[0] / c[1], "array"),
    "__pow__": (lambda c: c[0] ** c[1], "array"), "__radd__": (lambda c: c[1] + c[0], "scalar"),
    "__rsub__": (lambda c: c[1] - c[0], "scalar"), "__rmul__": (lambda c: c[1] * c[0], "scalar"),
    "__rtruediv__": (lambda c: c[1] / c[0], "scalar"), "__rpow__": (lambda c: c[0] ** c[1], "scalar"),
    "__lt__": (lambda c: c[0] < c[1], "array"), "__le__": (lambda c: c[0] <= c[1], "array"),
    "__gt__": (lambda c: c[0] > c[1], "array"), "__ge__": (lambda c: c[0] >= c[1], "array"),
    "__eq__": (lambda c: c[0] == c[1], "array"), "__ne__": (lambda c: c[0] != c[1], "array"),
    "__neg__": (lambda c: -c[0], None), "__abs__": (lambda c: abs(c[0]), None),
}


def operands(kind):
    def setup(n):
        a = vec(n, 1, 0.5, 1.5)
        if kind == "array":
            return (a, vec(n, 2, 0.5, 1.5))
        if kind == "scalar":
            return (a, 1.5)
        return (a,)
    return setup


for slot, (call, kind) in OPS.items():
    both("ndarray." + slot, operands(kind), call=call,
         how="a ** scalar: the one power slot refuses a number on the left" if slot == "__rpow__" else "")
for slot, sym in (("__add__", "+"), ("__mul__", "*"), ("__lt__", "<")):
    f = OPS[slot][0]
    one("ndarray." + slot, LARGE, operands("scalar"), call=f, large=True, label=f"1e6 a {sym} scalar")
for slot, sym in (("__add__", "+"), ("__sub__", "-"), ("__mul__", "*"), ("__truediv__", "/")):
    both("ndarray." + slot, lambda n: (cvec(n), vec(n, 3, 0.5, 1.5)), call=OPS[slot][0], suffix=f" complex {sym} real")


def iadd(c):
    x = c[0]
    x += c[1]  # no in-place slot: a new array, the input is left alone
    return x


both("ndarray.__add__", operands("array"), call=iadd, suffix=" a += b")
both("ndarray.__getitem__", lambda n: (vec(n), n // 2), call=lambda c: c[0][c[1]])
one("ndarray.__getitem__", LMAT, lambda m: (vec(m), 500), call=lambda c: c[0][c[1]], large=True,
    label="row of 1000x1000")
both("ndarray.__getitem__", lambda n: (vec(n), mask(n)), call=lambda c: c[0][c[1]], suffix=" mask")


def setitem(c):
    c[0][c[1]] = c[2]
    return c[0]


both("ndarray.__setitem__", lambda n: (vec(n).copy(), n // 2, 0.5), call=setitem, how=SAME)
one("ndarray.__setitem__", LMAT, lambda m: (vec(m).copy(), 500, vec(m[1], 2)), call=setitem, large=True,
    how=SAME, label="row of 1000x1000")
def refused(c):
    try:
        del c[0][0]
    except NotImplementedError as e:
        return str(e)


one("ndarray.__delitem__", 1000, lambda n: (vec(n),), call=refused, label="1e3 (refused)")
both("ndarray.__len__", lambda n: (vec(n),), call=lambda c: len(c[0]))
both("ndarray.__iter__", lambda n: (vec(n),), call=lambda c: iter(c[0]))
both("ndarray_iter.__next__", lambda n: (vec(n),), call=lambda c: list(c[0]), small=1000, large=10**5)
both("ndarray.__repr__", lambda n: (vec(n),), call=lambda c: repr(c[0]))
both("ndarray.__str__", lambda n: (vec(n),), call=lambda c: str(c[0]))
both("ndarray.__buffer__", lambda n: (vec(n),), call=lambda c: memoryview(c[0]).release())
one("ndarray.__buffer__", LARGE, lambda n: (vec(n),), call=lambda c: bytes(memoryview(c[0])), large=True,
    label="1e6 to bytes")

_labels = [r.label for r in ROWS]
assert len(set(_labels)) == len(_labels), sorted({x for x in _labels if _labels.count(x) > 1})
BY_LABEL = {r.label: r for r in ROWS}
