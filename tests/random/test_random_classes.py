import math
import threading

import pytest

import kel_core as kc
from helpers import Indexy, assert_fails, notes, run_python, values, while_exclusive, while_shared
from rng_reference import (CHUNK, M64, chunk_gen, fisher_yates, from_seed, lemire, uniform_below,
                           uniform_scale, unit52)

R = kc.random
NAN = float("nan")
INF = float("inf")
UNIFORM_RANGE = "low > high (or equal if exclusive) in uniform distribution"
SIZE_ERROR = "size must be an integer or tuple"
OVERFLOW = "ShapeError/Overflow: arithmetic overflow"
EMPTY_RANGE = "high must be > low"
LARGER_SAMPLE = "Cannot take a larger sample than population when 'replace=false'"


def run_child(code):
    return run_python(code, 120).split()


def fill_of(seed, n, conv):
    """The first n values of a fill: chunk by chunk from each chunk's own generator."""
    out = []
    for c in range(0, (n + CHUNK - 1) // CHUNK):
        g = chunk_gen(seed, c)
        out += [conv(g.u64()) for _ in range(min(CHUNK, n - c * CHUNK))]
    return out


def unit53(x):
    return (x >> 11) * 2.0 ** -53


def unit53_open0(x):
    return ((x >> 11) + 1) * 2.0 ** -53


class Twin:
    """The stream of a Generator: each call takes one word, as a fill seed or as the seed of the
    call's own generator."""

    def __init__(self, seed):
        self.g = from_seed(seed)

    def word(self):
        return self.g.u64()

    def call(self):
        return from_seed(self.word())


# ---- references of the one-by-one samplers ---------------------------------------------------


def ref_integers(c, start, end, n):
    """n values in [start, end) from the call generator c (end - start may be 2^64)."""
    out = []
    for _ in range(n):
        if end - start == 1 << 64:
            v = (start + c.u64()) & M64
            out.append(float(v - (1 << 64) if v >= 1 << 63 else v))
        else:
            out.append(float(lemire(c, start, end)))
    return out


def ref_logistic(c, loc, scale):
    u = unit52(c.u64())
    return loc + scale * math.log(u / (1.0 - u))


def ref_laplace(c, loc, scale):
    u = unit52(c.u64())
    if u < 0.5:
        return loc + scale * math.log(u + u)
    return loc - scale * math.log((1.0 - u) + (1.0 - u))


def ref_knuth(c, lam):
    e = math.exp(-lam)
    p, k = unit53(c.u64()), 0
    while p > e:
        p *= unit53(c.u64())
        k += 1
    return float(k)


def ref_binv(c, n, p):
    r = min(p, 1.0 - p)
    q = 1.0 - r
    np_ = float(n) * r
    s, a, qn = r / q, (float(n) + 1.0) * (r / q), math.pow(q, float(n))
    bound = min(float(n), math.floor(np_ + 10.0 * math.sqrt(np_ * q + 1.0)))
    while True:
        u, pr, x = unit53(c.u64()), qn, 0.0
        while u > pr:
            u -= pr
            x += 1.0
            if x > bound:
                break
            pr *= a / x - s
        else:
            return float(n) - x if p > 0.5 else x


def population_choice(c, pop, k, replace):
    if replace:
        return [pop[uniform_below(c, len(pop))] for _ in range(k)]
    idx = fisher_yates(c, list(range(len(pop))))
    return [pop[i] for i in idx[:k]]


LAPLACE = (0.5, 1.5)
CAUCHY = (1.0, 2.0)
POP = [0.5, -1.25, 3.0, 7.5, 2.0, 9.0, -4.0]

# (name, the call, its values from the twin stream)
GENERATOR_VALUES = [
    ("random 0-d", lambda g: g.random(), lambda t: [unit52(t.call().u64())]),
    ("random fill", lambda g: g.random(size=5), lambda t: fill_of(t.word(), 5, unit52)),
    ("random chunk 1", lambda g: values(g.random(size=CHUNK + 2))[CHUNK:],
     lambda t: fill_of(t.word(), CHUNK + 2, unit52)[CHUNK:]),
    ("uniform 0-d", lambda g: g.uniform(-2.0, 3.0),
     lambda t: [-2.0 + uniform_scale(-2.0, 3.0) * unit52(t.call().u64())]),
    ("uniform fill", lambda g: g.uniform(1e16, 1e16 + 2.0, size=40),
     lambda t: fill_of(t.word(), 40, lambda x: 1e16 + uniform_scale(1e16, 1e16 + 2.0) * unit52(x))),
    ("integers 0-d", lambda g: g.integers(-5, 1000), lambda t: ref_integers(t.call(), -5, 1000, 1)),
    ("integers array", lambda g: g.integers(7, size=(2, 3)), lambda t: ref_integers(t.call(), 0, 7, 6)),
    ("integers wide", lambda g: g.integers(-2**62, 2**62, size=5),
     lambda t: ref_integers(t.call(), -2**62, 2**62, 5)),
    ("logistic 0-d", lambda g: g.logistic(), lambda t: [ref_logistic(t.call(), 0.0, 1.0)]),
    ("logistic array", lambda g: g.logistic(1.0, 2.0, size=6),
     lambda t: (lambda c: [ref_logistic(c, 1.0, 2.0) for _ in range(6)])(t.call())),
    ("laplace 0-d", lambda g: g.laplace(*LAPLACE), lambda t: [ref_laplace(t.call(), *LAPLACE)]),
    ("laplace array", lambda g: g.laplace(*LAPLACE, size=[3, 4]),
     lambda t: (lambda c: [ref_laplace(c, *LAPLACE) for _ in range(12)])(t.call())),
    ("cauchy 0-d", lambda g: g.cauchy(*CAUCHY),
     lambda t: [1.0 + 2.0 * math.tan(unit53(t.call().u64()) * math.pi)]),
    ("cauchy fill", lambda g: g.cauchy(*CAUCHY, size=7),
     lambda t: fill_of(t.word(), 7, lambda x: 1.0 + 2.0 * math.tan(unit53(x) * math.pi))),
    ("weibull 0-d", lambda g: g.weibull(3.0, 2.0),
     lambda t: [2.0 * math.pow(-math.log(unit53_open0(t.call().u64())), 1.0 / 3.0)]),
    ("weibull fill", lambda g: g.weibull(0.5, scale=3.0, size=7),
     lambda t: fill_of(t.word(), 7, lambda x: 3.0 * math.pow(-math.log(unit53_open0(x)), 1.0 / 0.5))),
    ("poisson Knuth", lambda g: g.poisson(11.9, size=30),
     lambda t: (lambda c: [ref_knuth(c, 11.9) for _ in range(30)])(t.call())),
    ("binomial Knuth", lambda g: g.binomial(10**17, 1e-17, size=30),
     lambda t: (lambda c: [ref_knuth(c, float(10**17) * 1e-17) for _ in range(30)])(t.call())),
    ("binomial BINV", lambda g: g.binomial(20, 0.3, size=30),
     lambda t: (lambda c: [ref_binv(c, 20, 0.3) for _ in range(30)])(t.call())),
    ("binomial BINV flipped", lambda g: g.binomial(40, 0.85, size=30),
     lambda t: (lambda c: [ref_binv(c, 40, 0.85) for _ in range(30)])(t.call())),
    ("binomial p 0", lambda g: g.binomial(10, 0.0, size=4), lambda t: [t.word() * 0.0] * 4),
    ("binomial p 1", lambda g: g.binomial(10, 1.0), lambda t: [10.0 + t.word() * 0.0]),
    ("choice list", lambda g: [g.choice(POP)], lambda t: population_choice(t.call(), POP, 1, True)),
    ("choice list sized", lambda g: g.choice(POP, size=9),
     lambda t: population_choice(t.call(), POP, 9, True)),
    ("choice 2-d array", lambda g: g.choice(kc.array([[1.0, 2.0], [3.0, 4.0]]), size=6),
     lambda t: population_choice(t.call(), [1.0, 2.0, 3.0, 4.0], 6, True)),
    ("choice complex array", lambda g: g.choice(kc.array([1 + 2j, 3 - 1j, 5j]), size=4),
     lambda t: population_choice(t.call(), [1.0, 3.0, 0.0], 4, True)),
    ("choice without replacement", lambda g: g.choice(POP, size=3, replace=False),
     lambda t: population_choice(t.call(), POP, 3, False)),
    ("choice all without replacement", lambda g: g.choice([1, 2, 3], size=3, replace=False),
     lambda t: population_choice(t.call(), [1.0, 2.0, 3.0], 3, False)),
    ("choice single without replacement", lambda g: [g.choice(POP, replace=False)],
     lambda t: population_choice(t.call(), POP, 1, False)),
    ("choice size 0", lambda g: g.choice(POP, size=0), lambda t: [] if t.word() else []),
    ("permutation n", lambda g: g.permutation(10),
     lambda t: fisher_yates(t.call(), [float(i) for i in range(10)])),
    ("permutation bool", lambda g: g.permutation(True), lambda t: [0.0] if t.word() else []),
    ("permutation array", lambda g: g.permutation(kc.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])),
     lambda t: fisher_yates(t.call(), [1.0, 2.0, 3.0, 4.0, 5.0, 6.0])),
]


@pytest.mark.parametrize("name, call, ref", GENERATOR_VALUES, ids=[r[0] for r in GENERATOR_VALUES])
def test_generator_values_follow_the_stream(name, call, ref):
    g, t = R.Generator(2024), Twin(2024)
    g.random()
    t.word()
    got = call(g)
    got = got if isinstance(got, list) else values(got)
    assert got == ref(t)
    # exactly one word per call
    assert g.random().item() == unit52(t.call().u64())


@pytest.mark.parametrize("call, shape", [
    (lambda g: g.random(), ()), (lambda g: g.random(size=()), ()), (lambda g: g.random(size=0), (0,)),
    (lambda g: g.standard_normal(size=[2, 0]), (2, 0)), (lambda g: g.integers(0, 10), ()),
    (lambda g: g.integers(0, 10, size=(2, 3)), (2, 3)), (lambda g: g.poisson(3.0, size=Indexy(4)), (4,)),
    (lambda g: g.binomial(5, 0.5, size=[]), ()), (lambda g: g.logistic(size=(0, 3)), (0, 3)),
    (lambda g: g.choice([1.0], size=0), (0,)), (lambda g: g.permutation(0), (0,)),
    (lambda g: g.permutation(kc.zeros((2, 0))), (2, 0)), (lambda g: g.gamma(2.0, size=(1, 2, 1)), (1, 2, 1)),
])
def test_result_shapes_are_real_new_arrays(call, shape):
    a = call(R.Generator(1))
    assert isinstance(a, kc.ndarray) and a.shape == shape and a.dtype == "float64"


def test_choice_without_size_returns_a_python_float():
    v = R.Generator(8).choice([1, 2, 3])
    assert type(v) is float and v in (1.0, 2.0, 3.0)


@pytest.mark.parametrize("complex_array", [False, True])
def test_shuffle_permutes_in_place_by_the_walk(complex_array):
    re = [float(i) for i in range(12)]
    im = [float(-10 * i) for i in range(12)]
    a = kc.array([complex(x, y) for x, y in zip(re, im)]) if complex_array else kc.array(re)
    g, t = R.Generator(77), Twin(77)
    assert g.shuffle(a) is None
    c = t.call()
    order = fisher_yates(c, list(range(12)))
    assert values(a.real if complex_array else a) == [re[i] for i in order]
    if complex_array:
        assert values(a.imag) == [im[i] for i in order]  # each element keeps its parts together
    assert g.random().item() == unit52(t.call().u64())


def test_shuffle_of_a_strided_array_walks_its_logical_elements():
    a = kc.array([[float(i), -1.0] for i in range(6)]).T[0]
    g, t = R.Generator(5), Twin(5)
    g.shuffle(a)
    assert values(a) == fisher_yates(t.call(), [float(i) for i in range(6)])


def test_permutation_leaves_its_argument_alone():
    a = kc.array([3.0, 1.0, 2.0])
    R.Generator(3).permutation(a)
    assert values(a) == [3.0, 1.0, 2.0]


def test_uniform_below_uses_32_bit_draws_up_to_2_to_32():
    # A population of 5: index draws are single words of the call generator's 32-bit stream.
    g, t = R.Generator(31), Twin(31)
    got = values(g.choice([0, 1, 2, 3, 4], size=200))
    c = t.call()
    assert got == [float(uniform_below(c, 5)) for _ in range(200)]
    c2 = Twin(31).call()
    words = [c2.u32() for _ in range(200)]
    assert got == [float((w * 5) >> 32) for w in words]  # t = 1, no word rejected here


# ---- twin relations ---------------------------------------------------------------------------


@pytest.mark.parametrize("size", [None, 7, (3, 70000)])
def test_normal_is_the_standard_normal_scaled(size):
    z = R.Generator(12).standard_normal(size=size)
    a = R.Generator(12).normal(2.0, 3.0, size=size)
    b = R.Generator(12).normal(0.0, -1.0, size=size)
    assert values(a) == [v * 3.0 + 2.0 for v in values(z)]
    assert values(b) == [-v for v in values(z)]


@pytest.mark.parametrize("size", [None, 9, 70000])
def test_gamma_of_shape_1_is_the_exponential(size):
    a = values(R.Generator(4).gamma(1.0, 2.0, size=size))
    assert a == values(R.Generator(4).exponential(2.0, size=size))
    n = len(a)
    if n > 1000:
        assert abs(math.fsum(a) / n - 2.0) < 4 * 2.0 / math.sqrt(n)


@pytest.mark.parametrize("call, want", [
    (lambda g: g.exponential(0.0, size=3), [0.0] * 3),
    (lambda g: g.exponential(INF, size=2), [INF] * 2),
    (lambda g: g.exponential(scale=INF), [INF]),
    (lambda g: g.gamma(INF, size=2), [INF] * 2),
    (lambda g: g.gamma(2.0, INF), [INF]),
])
def test_limit_parameters(call, want):
    assert values(call(R.Generator(1))) == want


def test_logistic_and_laplace_accept_a_zero_scale():
    assert values(R.Generator(1).laplace(3.0, 0.0, size=4)) == [3.0] * 4
    v = values(R.Generator(1).logistic(3.0, 0.0, size=4))
    assert v == [3.0] * 4


def test_weibull_follows_its_distribution():
    xs = sorted(values(R.Generator(6).weibull(2.0, size=100000)))
    n = len(xs)
    d = max(max((i + 1) / n - (1 - math.exp(-x * x)), (1 - math.exp(-x * x)) - i / n) for i, x in enumerate(xs))
    assert d * math.sqrt(n) < 1.95


# ---- checks, their order, and the word ---------------------------------------------------------

# (call, exception, text, note, the call's word taken)
GENERATOR_FAILURES = [
    (lambda g: g.random(size="x"), ValueError, SIZE_ERROR, None, False),
    (lambda g: g.random(size=(2, -1)), OverflowError, "can't convert negative int to unsigned", None, False),
    (lambda g: g.random(size=(2**32, 2**32)), ValueError, OVERFLOW, None, False),
    (lambda g: g.standard_normal(size=2**60), MemoryError, "", None, False),
    (lambda g: g.uniform(1.0, 1.0, size=-1), ValueError, SIZE_ERROR, None, False),
    (lambda g: g.uniform(1.0, 1.0), ValueError, UNIFORM_RANGE, None, False),
    (lambda g: g.uniform(NAN, 1.0), ValueError, UNIFORM_RANGE, None, False),
    (lambda g: g.uniform(0.0, INF), ValueError, "Non-finite range in uniform distribution", None, False),
    (lambda g: g.uniform(-1e308, 1e308), ValueError, "Non-finite range in uniform distribution", None, False),
    (lambda g: g.uniform(None), TypeError, "must be real number, not NoneType", "low", False),
    (lambda g: g.uniform(0.0, "1", size="x"), TypeError, "must be real number, not str", "high", False),
    (lambda g: g.normal(scale=INF), ValueError, "variation parameter is non-finite in (log)normal distribution",
     None, False),
    (lambda g: g.normal(0.0, NAN, size=3), ValueError,
     "variation parameter is non-finite in (log)normal distribution", None, False),
    (lambda g: g.normal([1.0]), TypeError, "must be real number, not list", "loc", False),
    (lambda g: g.beta(0.0, 1.0), ValueError, "alpha is not positive in beta distribution", None, False),
    (lambda g: g.beta(NAN, -1.0), ValueError, "alpha is not positive in beta distribution", None, False),
    (lambda g: g.beta(1.0, NAN), ValueError, "beta is not positive in beta distribution", None, False),
    (lambda g: g.beta(1.0, -1.0, size="x"), ValueError, SIZE_ERROR, None, False),
    (lambda g: g.gamma(0.0), ValueError, "shape is not positive in gamma distribution", None, False),
    (lambda g: g.gamma(1.0, 0.0), ValueError, "scale is not positive in gamma distribution", None, False),
    (lambda g: g.gamma(1.0, NAN), ValueError, "scale is not positive in gamma distribution", None, False),
    (lambda g: g.exponential(-0.0), ValueError,
     "lambda is negative (including -0.0) or NaN in exponential distribution", None, False),
    (lambda g: g.exponential(NAN, size=2), ValueError,
     "lambda is negative (including -0.0) or NaN in exponential distribution", None, False),
    (lambda g: g.weibull(0.0), ValueError, "shape is not positive in Weibull distribution", None, False),
    (lambda g: g.weibull(NAN), ValueError, "shape is not positive in Weibull distribution", None, False),
    (lambda g: g.weibull(1.0, scale=0.0), ValueError, "scale is not positive in Weibull distribution", None, False),
    (lambda g: g.weibull(-1.0, scale=0.0), ValueError, "scale is not positive in Weibull distribution", None,
     False),
    (lambda g: g.cauchy(scale=0.0), ValueError, "scale is not positive in Cauchy distribution", None, False),
    (lambda g: g.cauchy(scale=NAN), ValueError, "scale is not positive in Cauchy distribution", None, False),
    (lambda g: g.logistic(size=2**60), MemoryError, "", None, False),
    (lambda g: g.laplace(size=(2**40, 2**40)), ValueError, OVERFLOW, None, False),
    (lambda g: g.laplace(None), TypeError, "must be real number, not NoneType", "loc", False),
    # integers: the empty range comes before the size
    (lambda g: g.integers(0), ValueError, EMPTY_RANGE, None, False),
    (lambda g: g.integers(0, size=-1), ValueError, EMPTY_RANGE, None, False),
    (lambda g: g.integers(5, 5), ValueError, EMPTY_RANGE, None, False),
    (lambda g: g.integers(5, 4, endpoint=True), ValueError, EMPTY_RANGE, None, False),
    (lambda g: g.integers(2**63 - 1, 2**63 - 1), ValueError, EMPTY_RANGE, None, False),
    (lambda g: g.integers(-2**63), ValueError, EMPTY_RANGE, None, False),
    (lambda g: g.integers(-2**63, endpoint=True), ValueError, EMPTY_RANGE, None, False),
    (lambda g: g.integers(0, 5, size="x"), ValueError, SIZE_ERROR, None, False),
    (lambda g: g.integers(0, 5, size=2**61), MemoryError, "", None, False),
    (lambda g: g.integers(1.5), TypeError, "'float' object cannot be interpreted as an integer", "low", False),
    (lambda g: g.integers(0, 2**63), OverflowError, "int too big to convert", "high", False),
    (lambda g: g.integers(0, 5, endpoint=1), TypeError, "'int' object is not an instance of 'bool'", "endpoint",
     False),
    # binomial and poisson: the size before the parameters
    (lambda g: g.binomial(10, 1.5), ValueError, "p > 1 in binomial distribution", None, False),
    (lambda g: g.binomial(10, NAN), ValueError, "p < 0 or is NaN in binomial distribution", None, False),
    (lambda g: g.binomial(10, -0.1), ValueError, "p < 0 or is NaN in binomial distribution", None, False),
    (lambda g: g.binomial(10, 1.5, size="x"), ValueError, SIZE_ERROR, None, False),
    (lambda g: g.binomial(10, 0.5, size=(2**32, 2**32)), ValueError, OVERFLOW, None, False),
    (lambda g: g.binomial(-1, 0.5), OverflowError, "can't convert negative int to unsigned", "n", False),
    (lambda g: g.binomial(10, None), TypeError, "must be real number, not NoneType", "p", False),
    (lambda g: g.poisson(0.0), ValueError, "lambda is not positive in Poisson distribution", None, False),
    (lambda g: g.poisson(-1.0), ValueError, "lambda is not positive in Poisson distribution", None, False),
    (lambda g: g.poisson(INF), ValueError, "lambda is infinite or nan in Poisson distribution", None, False),
    (lambda g: g.poisson(NAN), ValueError, "lambda is infinite or nan in Poisson distribution", None, False),
    (lambda g: g.poisson(1e20), ValueError,
     "lambda is too large in Poisson distribution; lam must be at most 1.844e19", None, False),
    (lambda g: g.poisson(-1.0, size="x"), ValueError, SIZE_ERROR, None, False),
    (lambda g: g.poisson("3"), TypeError, "must be real number, not str", "lam", False),
    # choice: size and replace before the word; everything about `a` after it
    (lambda g: g.choice([1.0], size=(2,)), TypeError, "'tuple' object cannot be interpreted as an integer",
     "size", False),
    (lambda g: g.choice([1.0], size=-1), OverflowError, "can't convert negative int to unsigned", "size", False),
    (lambda g: g.choice([1.0], replace=1), TypeError, "'int' object is not an instance of 'bool'", "replace",
     False),
    (lambda g: g.choice([1.0, 2.0], size=2**60, replace=False), MemoryError, "", None, False),
    (lambda g: g.choice([], 1), ValueError, "a must be non-empty", None, True),
    (lambda g: g.choice(kc.zeros(0)), ValueError, "a must be non-empty", None, True),
    (lambda g: g.choice((1, 2)), TypeError, "a must be array-like", None, True),
    (lambda g: g.choice(3), TypeError, "a must be array-like", None, True),
    (lambda g: g.choice("ab"), TypeError, "a must be array-like", None, True),
    (lambda g: g.choice([1, 2], size=3, replace=False), ValueError, LARGER_SAMPLE, None, True),
    (lambda g: g.choice([1.0, "x"]), TypeError, "must be real number, not str", None, True),
    (lambda g: g.shuffle([1.0, 2.0]), TypeError, "Expected ndarray", None, True),
    (lambda g: g.shuffle(kc.zeros((2, 2))), ValueError, "shuffle only works for 1D arrays", None, True),
    (lambda g: g.shuffle(kc.zeros(())), ValueError, "shuffle only works for 1D arrays", None, True),
    (lambda g: g.permutation(-1), TypeError, "Expected integer or ndarray", None, True),
    (lambda g: g.permutation(2.0), TypeError, "Expected integer or ndarray", None, True),
    (lambda g: g.permutation([1, 2]), TypeError, "Expected integer or ndarray", None, True),
    (lambda g: g.permutation(2**64), TypeError, "Expected integer or ndarray", None, True),
    (lambda g: g.permutation(2**60), MemoryError, "", None, True),
    (lambda g: g.permutation(2**64 - 1), ValueError, OVERFLOW, None, True),
]


@pytest.mark.parametrize("call, exc, text, note, drawn", GENERATOR_FAILURES)
def test_generator_failures(call, exc, text, note, drawn):
    g, t = R.Generator(3), Twin(3)
    assert type(assert_fails(lambda: call(g), exc, text, note)) is exc
    if drawn:
        t.word()
    assert g.random().item() == unit52(t.call().u64())


# (low, high, endpoint) -> the drawn range [start, end)
ENDPOINTS = [
    (2**63 - 1, None, True, 0, 2**63),
    (2**63 - 2, 2**63 - 1, True, 2**63 - 2, 2**63),
    (2**63 - 1, 2**63 - 1, True, 2**63 - 1, 2**63),
    (-2**63, 2**63 - 1, True, -2**63, 2**63),
    (-2**63, 2**63 - 1, False, -2**63, 2**63 - 1),
    (-2**63, -2**63, True, -2**63, -2**63 + 1),
    (-2**63, -2**63 + 1, False, -2**63, -2**63 + 1),
    (-2**63 + 1, None, True, 0, -2**63 + 2),
    (0, None, True, 0, 1),
    (3, 3, True, 3, 4),
    (-2, 2, False, -2, 2),
    (5, None, False, 0, 5),
    (2**62, None, True, 0, 2**62 + 1),
]


@pytest.mark.parametrize("low, high, endpoint, start, end", ENDPOINTS)
def test_integers_endpoint_table(low, high, endpoint, start, end):
    g, t = R.Generator(99), Twin(99)
    if end <= start:
        with pytest.raises(ValueError, match=EMPTY_RANGE):
            g.integers(low, high, endpoint=endpoint)
        return
    got = values(g.integers(low, high, size=40, endpoint=endpoint))
    assert got == ref_integers(t.call(), start, end, 40)
    assert all(float(start) <= v <= float(end - 1) for v in got)
    assert g.integers(low, high=high, endpoint=endpoint).item() == ref_integers(t.call(), start, end, 1)[0]


def test_integers_of_one_value_always_give_it():
    g = R.Generator(1)
    assert values(g.integers(3, 3, size=20, endpoint=True)) == [3.0] * 20
    assert values(g.integers(-2, size=5, endpoint=False, high=-1)) == [-2.0] * 5


# ---- binomial and Poisson by their distributions ---------------------------------------------


def binomial_pmf(n, p):
    return lambda k: math.exp(math.lgamma(n + 1) - math.lgamma(k + 1) - math.lgamma(n - k + 1)
                              + k * math.log(p) + (n - k) * math.log1p(-p))


def poisson_pmf(lam):
    return lambda k: math.exp(-lam + k * math.log(lam) - math.lgamma(k + 1))


def chi_square(xs, pmf, top):
    """Statistic and degrees of freedom over the cells 0..top with an expected count of at least
    20, the two tails pooled into one cell each."""
    n = len(xs)
    counts = {}
    for x in xs:
        assert x == int(x) and 0 <= x <= top
        counts[int(x)] = counts.get(int(x), 0) + 1
    expected = [n * pmf(k) for k in range(top + 1)]
    cells = [k for k in range(top + 1) if expected[k] >= 20]
    lo, hi = cells[0], cells[-1]
    pairs = [(counts.get(k, 0), expected[k]) for k in range(lo, hi + 1)]
    pairs.append((sum(c for k, c in counts.items() if k < lo), sum(expected[:lo])))
    pairs.append((sum(c for k, c in counts.items() if k > hi), sum(expected[hi + 1:])))
    pairs = [(o, e) for o, e in pairs if e > 0]
    return sum((o - e) ** 2 / e for o, e in pairs), len(pairs) - 1


def chi_square_limit(df, z=3.09):
    """The 0.1 % point of the chi-square law (Wilson-Hilferty)."""
    return df * (1 - 2 / (9 * df) + z * math.sqrt(2 / (9 * df))) ** 3


DISCRETE = [
    ("binomial np 3", lambda g, n: g.binomial(30, 0.1, size=n), 30, 3.0, 2.7, binomial_pmf(30, 0.1)),
    ("binomial np 9.9", lambda g, n: g.binomial(99, 0.1, size=n), 99, 9.9, 8.91, binomial_pmf(99, 0.1)),
    ("binomial np 10", lambda g, n: g.binomial(100, 0.1, size=n), 100, 10.0, 9.0, binomial_pmf(100, 0.1)),
    ("binomial np 50", lambda g, n: g.binomial(500, 0.1, size=n), 500, 50.0, 45.0, binomial_pmf(500, 0.1)),
    ("binomial np 50 flipped", lambda g, n: g.binomial(500, 0.9, size=n), 500, 450.0, 45.0,
     binomial_pmf(500, 0.9)),
    ("binomial squeeze", lambda g, n: g.binomial(2000, 0.5, size=n), 2000, 1000.0, 500.0,
     binomial_pmf(2000, 0.5)),
    ("poisson 11.9", lambda g, n: g.poisson(11.9, size=n), 80, 11.9, 11.9, poisson_pmf(11.9)),
    ("poisson 12", lambda g, n: g.poisson(12.0, size=n), 80, 12.0, 12.0, poisson_pmf(12.0)),
    ("poisson 100", lambda g, n: g.poisson(100.0, size=n), 250, 100.0, 100.0, poisson_pmf(100.0)),
]


@pytest.mark.parametrize("name, draw, top, mean, var, pmf", DISCRETE, ids=[d[0] for d in DISCRETE])
def test_discrete_samplers_match_their_distribution(name, draw, top, mean, var, pmf):
    n = 200000
    xs = values(draw(R.Generator(2718), n))
    m = math.fsum(xs) / n
    v = math.fsum((x - m) ** 2 for x in xs) / (n - 1)
    assert abs(m - mean) < 4.5 * math.sqrt(var / n)
    assert abs(v / var - 1) < 5 * math.sqrt(2 / n) + 0.005
    stat, df = chi_square(xs, pmf, top)
    assert stat < chi_square_limit(df)


def test_poisson_switches_method_at_12():
    # Below 12 the values are Knuth's; from 12 on they are not.
    for lam, knuth in [(11.9, True), (11.999999999999998, True), (12.0, False)]:
        g, t = R.Generator(10), Twin(10)
        got = values(g.poisson(lam, size=50))
        c = t.call()
        assert (got == [ref_knuth(c, lam) for _ in range(50)]) == knuth


@pytest.mark.parametrize("n, p", [(2**64 - 1, 0.5), (2**64 - 1, 1e-3), (10**18, 0.999), (2**63, 0.25)])
def test_binomial_counts_near_2_to_64(n, p):
    xs = values(R.Generator(17).binomial(n, p, size=2000))
    sd = math.sqrt(n * p * (1 - p))
    assert all(0 <= x <= float(n) for x in xs)
    assert abs(math.fsum(xs) / len(xs) - n * p) < 5 * sd / math.sqrt(len(xs))


def test_poisson_of_the_largest_mean():
    xs = values(R.Generator(17).poisson(1.844e19, size=2000))
    assert abs(math.fsum(xs) / 2000 - 1.844e19) < 5 * math.sqrt(1.844e19 / 2000)


# ---- choice over a changing list, borrows, threads --------------------------------------------


def test_choice_takes_the_list_as_it_was_converted():
    lst = [1.0, None, 3.0, 4.0]

    class Shrinks:
        def __float__(self):
            lst.pop()  # the 4.0 goes; the length is read again before the next item
            return 2.0

    lst[1] = Shrinks()
    g, t = R.Generator(21), Twin(21)
    got = values(g.choice(lst, size=30))
    assert got == population_choice(t.call(), [1.0, 2.0, 3.0], 30, True)


def test_shuffle_of_a_borrowed_array_fails_and_changes_nothing():
    a = kc.array([1.0, 2.0, 3.0])
    g, t = R.Generator(4), Twin(4)
    box = while_shared(a, lambda: g.shuffle(a))
    assert isinstance(box["error"], RuntimeError) and str(box["error"]) == "Already borrowed"
    assert values(a) == [1.0, 2.0, 3.0]
    box = while_exclusive(a, lambda: g.shuffle(a))
    assert isinstance(box["error"], RuntimeError) and str(box["error"]) == "Already borrowed"
    t.word(), t.word()
    assert g.random().item() == unit52(t.call().u64())


@pytest.mark.parametrize("call", [lambda g, a: g.permutation(a), lambda g, a: g.choice(a, size=2)])
def test_copying_methods_share_the_borrow(call):
    a = kc.array([1.0, 2.0, 3.0])
    got = values(while_shared(a, lambda: call(R.Generator(1), a))["value"])
    assert got and all(v in (1.0, 2.0, 3.0) for v in got)
    box = while_exclusive(a, lambda: call(R.Generator(1), a))
    assert isinstance(box["error"], RuntimeError) and str(box["error"]) == "Already mutably borrowed"


def test_a_shared_generator_loses_no_draws():
    g, t = R.Generator(55), Twin(55)
    threads, calls = 6, 40
    got = [[] for _ in range(threads)]
    barrier = threading.Barrier(threads)

    def work(i):
        barrier.wait()
        for k in range(calls):
            if k % 4 == 0:
                a = values(g.random(size=CHUNK + 1))  # fills release the interpreter lock
                got[i].append(("fill", a[0], a[CHUNK]))
            else:
                got[i].append(("one", g.random().item()))

    team = [threading.Thread(target=work, args=(i,)) for i in range(threads)]
    for th in team:
        th.start()
    for th in team:
        th.join()
    words = [t.word() for _ in range(threads * calls)]
    # Every result comes from its own word of the stream, and every word was used.
    left = {w: (("one", unit52(from_seed(w).u64())),
                ("fill", unit52(chunk_gen(w, 0).u64()), unit52(chunk_gen(w, 1).u64()))) for w in words}
    for r in (r for per in got for r in per):
        match = next(w for w, forms in left.items() if r in forms)
        del left[match]
    assert not left


# ---- the classes ------------------------------------------------------------------------------

GENERATOR_METHODS = {
    "random": "($self, size=None)", "standard_normal": "($self, size=None)",
    "integers": "($self, low, high=None, size=None, endpoint=False)",
    "choice": "($self, a, size=None, replace=True)", "shuffle": "($self, a)", "permutation": "($self, a)",
    "uniform": "($self, low=0.0, high=1.0, size=None)", "normal": "($self, loc=0.0, scale=1.0, size=None)",
    "beta": "($self, a, b, size=None)", "gamma": "($self, shape_param, scale=1.0, size=None)",
    "exponential": "($self, scale=1.0, size=None)", "binomial": "($self, n, p, size=None)",
    "poisson": "($self, lam, size=None)", "weibull": "($self, a, scale=1.0, size=None)",
    "logistic": "($self, loc=0.0, scale=1.0, size=None)", "cauchy": "($self, loc=0.0, scale=1.0, size=None)",
    "laplace": "($self, loc=0.0, scale=1.0, size=None)",
}
STATE_METHODS = {
    "rand": "($self, *args)", "randn": "($self, *args)", "randint": "($self, low, high=None, size=None)",
    "random": "($self, size=None)", "normal": "($self, loc=0.0, scale=1.0, size=None)",
    "uniform": "($self, low=0.0, high=1.0, size=None)", "seed": "($self, val)",
}


@pytest.mark.parametrize("cls, methods", [(R.Generator, GENERATOR_METHODS), (R.RandomState, STATE_METHODS)])
def test_class_shape(cls, methods):
    assert cls.__text_signature__ == "(seed=None)"
    assert [k for k in vars(cls) if not k.startswith("__")] == list(methods)
    for name, sig in methods.items():
        assert getattr(cls, name).__text_signature__ == sig
    obj = cls(1)
    with pytest.raises(AttributeError):
        obj.extra = 1
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    assert not hasattr(obj, "__dict__") and "__weakref__" not in dir(obj)


@pytest.mark.parametrize("cls", [R.Generator, R.RandomState])
@pytest.mark.parametrize("seed, exc, text", [
    (-1, OverflowError, "can't convert negative int to unsigned"),
    (2**64, OverflowError, "int too big to convert"),
    (1.5, TypeError, "'float' object cannot be interpreted as an integer"),
    ("1", TypeError, "'str' object cannot be interpreted as an integer"),
])
def test_constructor_seed_failures(cls, seed, exc, text):
    with pytest.raises(exc) as e:
        cls(seed)
    assert str(e.value) == text and notes(e.value) == ["while processing 'seed'"]


@pytest.mark.parametrize("cls", [R.Generator, R.RandomState])
def test_construction_by_position_keyword_and_index(cls):
    seqs = [values(obj.random(size=4)) + [obj.random().item()]
            for obj in (cls(5), cls(seed=5), cls(Indexy(5)), cls(2**64 - 1), cls(None), cls())]
    assert seqs[0] == seqs[1] == seqs[2]
    assert len({tuple(s) for s in seqs}) == 4
    with pytest.raises(TypeError):
        cls(1, 2)


def test_unseeded_objects_leave_the_module_state_alone():
    code = """
import kel_core as kc
R = kc.random
R.seed(7)
g, r = R.Generator(), R.RandomState()
g.random(); r.rand()
print(R.get_state(), R.rand().item().hex())
R.seed(7)
print(R.rand().item().hex())
"""
    out = run_child(code)
    assert out[0] == "7" and float.fromhex(out[1]) == unit52(from_seed(7).u64()) and out[1] == out[2]


# ---- RandomState -------------------------------------------------------------------------------

# (name, the call, its values from the object's own stream)
STATE_VALUES = [
    ("rand 0-d", lambda r: r.rand(), lambda g: [unit52(g.u64())]),
    ("rand fill", lambda r: r.rand(2, 3), lambda g: fill_of(g.u64(), 6, unit52)),
    ("rand of a tuple", lambda r: r.rand((2, 3)), lambda g: [unit52(g.u64())]),
    ("rand 0", lambda r: r.rand(0), lambda g: [] if g.u64() else []),
    ("random 0-d", lambda r: r.random(size=()), lambda g: [unit52(g.u64())]),
    ("random fill", lambda r: r.random(size=[2, 2]), lambda g: fill_of(g.u64(), 4, unit52)),
    ("uniform 0-d", lambda r: r.uniform(-1.0, 2.0), lambda g: [-1.0 + uniform_scale(-1.0, 2.0) * unit52(g.u64())]),
    ("uniform fill", lambda r: r.uniform(high=5.0, low=1.0, size=5),
     lambda g: fill_of(g.u64(), 5, lambda x: 1.0 + uniform_scale(1.0, 5.0) * unit52(x))),
    ("randint one bound", lambda r: r.randint(5), lambda g: [float(lemire(g, 0, 5))]),
    ("randint None", lambda r: r.randint(5, None, size=4), lambda g: [float(lemire(g, 0, 5)) for _ in range(4)]),
    ("randint two bounds", lambda r: r.randint(-3, 4, size=(2, 3)),
     lambda g: [float(lemire(g, -3, 4)) for _ in range(6)]),
    ("randint full", lambda r: r.randint(-2**63, 2**63 - 1, size=3),
     lambda g: [float(lemire(g, -2**63, 2**63 - 1)) for _ in range(3)]),
]


@pytest.mark.parametrize("name, call, ref", STATE_VALUES, ids=[r[0] for r in STATE_VALUES])
def test_random_state_values_follow_its_stream(name, call, ref):
    r, g = R.RandomState(606), from_seed(606)
    a = call(r)
    assert values(a) == ref(g)
    assert r.rand().item() == unit52(g.u64())


def test_random_state_normal_and_randn_share_the_sampler():
    z = values(R.RandomState(8).randn(3, 5))
    assert values(R.RandomState(8).normal(1.0, 2.0, size=(3, 5))) == [v * 2.0 + 1.0 for v in z]
    assert R.RandomState(8).randn().item() == R.RandomState(8).normal().item()


def test_random_state_seed_restarts_the_stream():
    r = R.RandomState(1)
    r.rand(4)
    assert r.seed(9) is None
    fresh = R.RandomState(9)
    for call in (lambda o: o.rand(3), lambda o: o.randint(0, 100, size=5), lambda o: o.normal(size=2),
                 lambda o: o.uniform()):
        assert values(call(r)) == values(call(fresh))


STATE_FAILURES = [
    (lambda r: r.randint(0), ValueError, UNIFORM_RANGE, None),
    (lambda r: r.randint(-3), ValueError, UNIFORM_RANGE, None),
    (lambda r: r.randint(2, 2), ValueError, UNIFORM_RANGE, None),
    (lambda r: r.randint(2, 2, size="x"), ValueError, SIZE_ERROR, None),
    (lambda r: r.randint(1.5), TypeError, "'float' object cannot be interpreted as an integer", "low"),
    (lambda r: r.randint(0, 2**63), OverflowError, "int too big to convert", "high"),
    (lambda r: r.randint(0, 9, size=(2**40, 2**40)), ValueError, OVERFLOW, None),
    (lambda r: r.randint(0, 9, size=2**61), MemoryError, "", None),
    (lambda r: r.uniform(1.0, 1.0), ValueError, UNIFORM_RANGE, None),
    (lambda r: r.uniform(1.0, 1.0, size=-1), ValueError, SIZE_ERROR, None),
    (lambda r: r.uniform(0.0, INF), ValueError, "Non-finite range in uniform distribution", None),
    (lambda r: r.uniform("0"), TypeError, "must be real number, not str", "low"),
    (lambda r: r.normal(0.0, NAN), ValueError, "variation parameter is non-finite in (log)normal distribution", None),
    (lambda r: r.normal(None), TypeError, "must be real number, not NoneType", "loc"),
    (lambda r: r.random(size=2.5), ValueError, SIZE_ERROR, None),
    (lambda r: r.random(size=(2**32, 2**32)), ValueError, OVERFLOW, None),
    (lambda r: r.rand(2**30, 2**30), MemoryError, "", None),
    (lambda r: r.randn(2**40, 2**40), ValueError, OVERFLOW, None),
    (lambda r: r.seed(-1), OverflowError, "can't convert negative int to unsigned", "val"),
    (lambda r: r.seed(1.5), TypeError, "'float' object cannot be interpreted as an integer", "val"),
]


@pytest.mark.parametrize("call, exc, text, note", STATE_FAILURES)
def test_random_state_failures_draw_nothing(call, exc, text, note):
    r = R.RandomState(3)
    assert type(assert_fails(lambda: call(r), exc, text, note)) is exc
    assert r.rand().item() == unit52(from_seed(3).u64())


def test_random_state_in_threads_shares_one_stream():
    r = R.RandomState(44)
    got = []

    def work():
        for _ in range(50):
            got.append(r.randint(0, 2**62, size=3).tolist())

    team = [threading.Thread(target=work) for _ in range(4)]
    for th in team:
        th.start()
    for th in team:
        th.join()
    g = from_seed(44)
    want = sorted([float(lemire(g, 0, 2**62)) for _ in range(3)] for _ in range(200))
    assert sorted(got) == want  # each array came whole from the stream, none lost
