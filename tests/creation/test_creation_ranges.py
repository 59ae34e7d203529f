"""arange, linspace, logspace, geomspace and meshgrid."""
import math

import pytest

import kel_core as kc

from helpers import notes


def same(xs, ys):
    """Bit-for-bit equal lists of floats (NaN equal to NaN, zeros by sign)."""
    return len(xs) == len(ys) and all(
        (math.isnan(x) and math.isnan(y)) or (x == y and math.copysign(1, x) == math.copysign(1, y))
        for x, y in zip(xs, ys))


# ---- arange ------------------------------------------------------------------------------------

def arange_model(start, stop, step=1.0):
    q = (stop - start) / step if step > 0 else (start - stop) / -step
    c = 0 if math.isnan(q) or math.ceil(q) <= 0 else math.ceil(q)
    out = []
    for i in range(c):
        v = float(i) * step + start
        if not (stop > v if step > 0 else v > stop):
            break
        out.append(v)
    return out


@pytest.mark.parametrize("args, expected", [
    ((0, 5), [0.0, 1.0, 2.0, 3.0, 4.0]),
    ((5, 0, -1), [5.0, 4.0, 3.0, 2.0, 1.0]),
    ((0, 5, -1), []),
    ((3, 3), []),
    ((0, 5, 1.5), [0.0, 1.5, 3.0, 4.5]),
    ((1, 1.3, 0.1), [1.0, 1.1, 1.2]),
    ((0, 10, math.inf), []),
    ((0, -10, -math.inf), []),
    ((math.nan, 5), []),
    ((0, math.nan), []),
    ((0, 5, math.nan), []),
    ((True, 3, True), [1.0, 2.0]),
    ((-1, 1, 0.5), [-1.0, -0.5, 0.0, 0.5]),
])
def test_arange(args, expected):
    a = kc.arange(*args)
    assert a.shape == (len(expected),) and not a.is_complex
    assert same(a.tolist(), expected)


@pytest.mark.parametrize("args", [(0, 1, 0.1), (0.1, 2.3, 0.1), (1, 0, -0.1), (-3.7, 8.2, 0.3), (1e15, 1e15 + 40, 3.3),
                                  (0, 1, 1 / 3), (10, -10, -0.7)])
def test_arange_formula(args):
    assert same(kc.arange(*args).tolist(), arange_model(*args))


# Counts around the blocks the values are written in (256), cuts by rounding inside a later
# block, both directions.
@pytest.mark.parametrize("args", [(0, 256), (0, 257), (0, 512.5), (0, 1000, 1), (1, 1 + 700 * 0.1, 0.1),
                                  (0, 77.7, 0.3), (5, -190.1, -0.7), (1e15, 1e15 + 3000, 3.3), (0, 300, 1 / 3),
                                  (0.1, 80.3, 0.1), (-3.0, 1e3, 1.1), (1, 1 + 314 * 0.1, 0.1), (0.3, 0.3 + 369 * 0.7, 0.7),
                                  (2, 2 - 428 * 0.3, -0.3)])
def test_arange_formula_across_blocks(args):
    want = arange_model(*args)
    assert len(want) > 255
    assert same(kc.arange(*args).tolist(), want)


def test_arange_last_candidate_dropped():
    # The count bound is 4, but the fourth candidate 3 * 0.1 + 1 is not below 1.3.
    assert not (1.3 > 3 * 0.1 + 1) and math.ceil((1.3 - 1) / 0.1) == 4
    assert len(kc.arange(1, 1.3, 0.1).tolist()) == 3


@pytest.mark.parametrize("step", [0.0, -0.0, 0, False])
def test_arange_zero_step(step):
    with pytest.raises(ValueError) as e:
        kc.arange(0, 1, step)
    assert str(e.value) == "Step cannot be zero"


@pytest.mark.parametrize("args", [(0, math.inf), (0, -math.inf, -1), (0, 2.0**61), (0, 1, 1e-300)])
def test_arange_too_many(args):
    with pytest.raises(MemoryError):
        kc.arange(*args)


@pytest.mark.parametrize("args, kwargs, exc, param", [
    ((None, 1), {}, TypeError, "start"), ((0, "1"), {}, TypeError, "stop"), ((0, 1, None), {}, TypeError, "step"),
    ((0, 1j), {}, TypeError, "stop"), ((10**400, 1), {}, OverflowError, "start"),
])
def test_arange_argument_errors(args, kwargs, exc, param):
    with pytest.raises(exc) as e:
        kc.arange(*args, **kwargs)
    assert notes(e.value) == [f"while processing '{param}'"]


def test_arange_needs_stop():
    with pytest.raises(TypeError, match=r"missing 1 required positional argument: 'stop'"):
        kc.arange(5)
    assert kc.arange(stop=2, start=0, step=0.5).tolist() == [0.0, 0.5, 1.0, 1.5]


# ---- linspace -----------------------------------------------------------------------------

def linspace_model(start, stop, num, endpoint=True):
    if num == 1:
        return [float(start)]
    step = (stop - start) / float(num - 1 if endpoint else num)
    return [float(i) * step + start for i in range(num)]


def test_linspace_examples():
    assert kc.linspace(0, 1, 5).tolist() == [0.0, 0.25, 0.5, 0.75, 1.0]
    assert kc.linspace(0, 1, 5, False).tolist() == [0.0, 0.2, 0.4, 0.6000000000000001, 0.8]
    assert kc.linspace(0, 1, 5, endpoint=False).tolist()[3] == 3 * 0.2
    assert kc.linspace(2, 3).shape == (50,)
    assert kc.linspace(2, 3, 1).tolist() == [2.0]
    assert kc.linspace(2, 3, 1, False).tolist() == [2.0]


@pytest.mark.parametrize("args", [(0, 1, 7), (0.1, 0.7, 3), (-5, 13.3, 49), (1e10, 1e10 + 1, 11), (3, -2, 9, False),
                                  (0, 1, 10, False), (1, 1, 4), (0, math.inf, 3), (0.3, 0.9, 2)])
def test_linspace_formula(args):
    got = kc.linspace(*args).tolist()
    assert same(got, linspace_model(*args))


def test_linspace_last_element_is_formula_not_stop():
    start, stop, num = 0.1, 0.7, 3
    model = linspace_model(start, stop, num)
    assert kc.linspace(start, stop, num).tolist()[-1] == model[-1]


def test_linspace_errors():
    with pytest.raises(ValueError) as e:
        kc.linspace(2, 3, 0)
    assert str(e.value) == "Number of samples must be positive"
    for kwargs, param, exc in [({"endpoint": 1}, "endpoint", TypeError), ({"endpoint": None}, "endpoint", TypeError),
                               ({"num": None}, "num", TypeError), ({"num": -1}, "num", OverflowError),
                               ({"num": 2.0}, "num", TypeError)]:
        with pytest.raises(exc) as e:
            kc.linspace(0, 1, **kwargs)
        assert notes(e.value) == [f"while processing '{param}'"]
    with pytest.raises(MemoryError):
        kc.linspace(0, 1, 2**60)


# ---- logspace -------------------------------------------------------------------------------

@pytest.mark.parametrize("args", [(0, 3, 4, 10), (0, 1, 1, 2), (-2, 2, 9, 2.5), (0.5, 1.5, 7, math.e), (1, 0, 3, 10),
                                  (0, 1, 3, -2)])
def test_logspace_formula(args):
    start, stop, num, base = args
    expected = [math.pow(base, x) if not (base < 0 and x != int(x)) else math.nan
                for x in linspace_model(start, stop, num)]
    assert same(kc.logspace(*args).tolist(), expected)


@pytest.mark.parametrize("args", [(0, 3, 513, 10), (-1, 2, 1537, 2.5), (2, -2, 1024, 0.5), (0, 40, 1000, -3)])
def test_logspace_formula_across_blocks(args):
    start, stop, num, base = args
    expected = [math.pow(base, x) if not (base < 0 and x != int(x)) else math.nan
                for x in linspace_model(start, stop, num)]
    assert same(kc.logspace(*args).tolist(), expected)


def test_logspace_examples_and_errors():
    assert kc.logspace(0, 3, 4, 10).tolist() == [1.0, 10.0, 100.0, 1000.0]
    assert kc.logspace(0, 1, 1, 2).tolist() == [1.0]
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'base'"):
        kc.logspace(0, 3, 4)
    with pytest.raises(ValueError) as e:
        kc.logspace(0, 3, 0, 10)
    assert str(e.value) == "Number of samples must be positive"


# ---- geomspace --------------------------------------------------------------------------------

def geomspace_model(start, stop, num):
    if num == 1:
        return [float(start)]

    def log(x):
        return math.nan if x < 0 else (-math.inf if x == 0 else math.log(x))

    a, b = log(start), log(stop)
    step = (b - a) / float(num - 1)

    def exp(x):
        return math.nan if math.isnan(x) else math.exp(x)

    return [exp(float(i) * step + a) for i in range(num)]


@pytest.mark.parametrize("args", [(1, 1000, 4), (2, 3, 5), (0.001, 1e6, 13), (5, 7, 1), (-5, 7, 1), (7, 5, 3)])
def test_geomspace_formula(args):
    assert same(kc.geomspace(*args).tolist(), geomspace_model(*args))


def test_geomspace_edges():
    g = kc.geomspace(1, 1000, 4).tolist()
    assert len(g) == 4 and g[-1] == pytest.approx(1000, rel=1e-14)
    assert kc.geomspace(5, 7, 1).tolist() == [5.0]
    assert kc.geomspace(-5, 7, 1).tolist() == [-5.0]
    assert all(math.isnan(x) for x in kc.geomspace(-1, -8, 4).tolist())
    r = kc.geomspace(1, 0, 3).tolist()
    assert math.isnan(r[0]) and r[1:] == [0.0, 0.0]
    with pytest.raises(ValueError) as e:
        kc.geomspace(1, 2, 0)
    assert str(e.value) == "Number of samples must be positive"
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'num'"):
        kc.geomspace(1, 2)


# ---- meshgrid ---------------------------------------------------------------------------------

def test_meshgrid_two_inputs():
    x, y = kc.array([1.0, 2.0, 3.0]), kc.array([4.0, 5.0])
    g = kc.meshgrid(x, y)
    assert type(g) is tuple and len(g) == 2
    assert [a.shape for a in g] == [(2, 3), (2, 3)]
    assert g[0].tolist() == [[1.0, 2.0, 3.0]] * 2
    assert g[1].tolist() == [[4.0] * 3, [5.0] * 3]
    ij = kc.meshgrid(x, y, indexing="ij")
    assert [a.shape for a in ij] == [(3, 2), (3, 2)]
    assert ij[0].tolist() == [[1.0, 1.0], [2.0, 2.0], [3.0, 3.0]]
    assert ij[1].tolist() == [[4.0, 5.0]] * 3


def test_meshgrid_three_inputs():
    x, y, z = kc.array([1.0, 2.0]), kc.array([3.0, 4.0, 5.0]), kc.array([6.0, 7.0, 8.0, 9.0])
    xy = kc.meshgrid(x, y, z)
    assert [a.shape for a in xy] == [(3, 2, 4)] * 3
    assert xy[0].tolist()[2][1] == [2.0] * 4
    assert xy[1].tolist()[2][1] == [5.0] * 4
    assert xy[2].tolist()[2][1] == [6.0, 7.0, 8.0, 9.0]
    ij = kc.meshgrid(x, y, z, indexing="ij")
    assert [a.shape for a in ij] == [(2, 3, 4)] * 3
    assert ij[0].tolist()[1][2] == [2.0] * 4
    assert ij[1].tolist()[1][2] == [5.0] * 4


@pytest.mark.parametrize("indexing", ["xy", "ij"])
def test_meshgrid_one_input(indexing):
    x = kc.array([1.0, 2.0])
    (g,) = kc.meshgrid(x, indexing=indexing)
    assert g.shape == (2,) and g.tolist() == [1.0, 2.0]


@pytest.mark.parametrize("indexing", ["IJ", "Ij", "ji", "", "matrix", "ij "])
def test_meshgrid_other_indexing_is_cartesian(indexing):
    g = kc.meshgrid(kc.array([1.0, 2.0, 3.0]), kc.array([4.0, 5.0]), indexing=indexing)
    assert [a.shape for a in g] == [(2, 3), (2, 3)]


def test_meshgrid_inputs():
    e = kc.meshgrid(kc.zeros(0), kc.array([1.0, 2.0]))
    assert [a.shape for a in e] == [(2, 0), (2, 0)]
    c = kc.meshgrid(kc.array([1 + 2j, 3j]), kc.array([1.0]))
    assert [a.is_complex for a in c] == [False, False]
    assert c[0].tolist() == [[1.0, 0.0]]
    x = kc.array([1.0, 2.0])
    g = kc.meshgrid(x, x)
    g[0].fill(0.0)
    assert x.tolist() == [1.0, 2.0]


def test_meshgrid_errors():
    with pytest.raises(ValueError) as e:
        kc.meshgrid()
    assert str(e.value) == "Need at least one array"
    for bad in (kc.zeros((2, 2)), kc.array(1.0)):
        with pytest.raises(ValueError) as e:
            kc.meshgrid(kc.array([1.0]), bad)
        assert str(e.value) == "All inputs must be 1-D arrays"
    with pytest.raises(TypeError) as e:
        kc.meshgrid(kc.array([1.0]), [1.0])
    assert str(e.value) == "'list' object is not an instance of 'ndarray'" and notes(e.value) == []
    with pytest.raises(TypeError) as e:
        kc.meshgrid(None)
    assert str(e.value) == "'None' is not an instance of 'ndarray'"
    # the first bad input is reported
    with pytest.raises(TypeError):
        kc.meshgrid([1.0], kc.zeros((2, 2)))
    for indexing in (1, None, b"ij"):
        with pytest.raises(TypeError) as e:
            kc.meshgrid([1.0], indexing=indexing)  # indexing is converted before the inputs
        assert notes(e.value) == ["while processing 'indexing'"]
    with pytest.raises(TypeError):
        kc.meshgrid(kc.array([1.0]), "xy")


def test_meshgrid_too_large():
    big = kc.zeros(2**16)
    with pytest.raises(ValueError) as e:
        kc.meshgrid(big, big, big, big)
    assert str(e.value) == "Broadcasting failed"
    mid = kc.zeros(2**15)
    with pytest.raises(MemoryError):
        kc.meshgrid(mid, mid, mid, mid)


def test_meshgrid_refuses_an_exclusively_borrowed_input(exclusive):
    a = kc.array([1.0, 2.0])
    e = exclusive(a, lambda: kc.meshgrid(a))["error"]
    assert isinstance(e, RuntimeError) and str(e) == "Already mutably borrowed"


def test_signatures():
    sigs = {"arange": "(start, stop, step=1.0)", "linspace": "(start, stop, num=50, endpoint=True)",
            "logspace": "(start, stop, num, base)", "geomspace": "(start, stop, num)",
            "meshgrid": '(*args, indexing="xy")'}
    for name, sig in sigs.items():
        assert getattr(kc, name).__text_signature__ == sig
