import pytest

import kel_core as kc
from helpers import INF, NAN, from_bits, notes, values

NEG_NAN = from_bits(0xFFF8000000000000)
SIG_NAN = from_bits(0x7FF0000000000001)

# value, isnan, isinf, isfinite
CLASSES = [
    (NAN, 1, 0, 0),
    (NEG_NAN, 1, 0, 0),
    (SIG_NAN, 1, 0, 0),
    (INF, 0, 1, 0),
    (-INF, 0, 1, 0),
    (0.0, 0, 0, 1),
    (-0.0, 0, 0, 1),
    (1.5, 0, 0, 1),
    (5e-324, 0, 0, 1),
    (-1.7976931348623157e308, 0, 0, 1),
]
TESTS = ["isnan", "isinf", "isfinite"]


@pytest.mark.parametrize("k,name", list(enumerate(TESTS, 1)))
def test_classes(k, name):
    f = getattr(kc, name)
    xs = [row[0] for row in CLASSES]
    want = [float(row[k]) for row in CLASSES]
    r = f(kc.array(xs))
    assert r.dtype == "float64" and r.shape == (len(xs),)
    assert [repr(v) for v in values(r)] == [repr(v) for v in want]
    for x, w in zip(xs, want):
        z = f(kc.array(x))
        assert z.shape == () and z.tolist() == w
    grid = [xs[:5], xs[5:]]
    t = f(kc.array(grid).T)
    assert t.shape == (5, 2) and t.tolist() == [[want[i], want[i + 5]] for i in range(5)]
    assert f(kc.zeros((0, 3))).shape == (0, 3)


def test_complex_is_judged_by_real_part():
    a = kc.array([complex(1.0, NAN), complex(INF, 0.0), complex(NAN, INF)])
    assert kc.isnan(a).tolist() == [0.0, 0.0, 1.0]
    assert kc.isinf(a).tolist() == [0.0, 1.0, 0.0]
    assert kc.isfinite(a).tolist() == [1.0, 0.0, 0.0]
    assert kc.isfinite(a).dtype == "float64"


# data, all, any
TRUTH = [
    ([1.0, NAN, -2.0], True, True),
    ([1.0, 0.0, 2.0], False, True),
    ([1.0, -0.0], False, True),
    ([0.0, -0.0], False, False),
    ([0.0, NAN], False, True),
    ([NEG_NAN, 1.0], True, True),
    ([INF, -INF, 5e-324], True, True),
    ([], True, False),
    (0.0, False, False),
    (-0.0, False, False),
    (2.5, True, True),
    ([[1.0, 2.0], [3.0, 0.0]], False, True),
    ([1j, 2j], False, False),
    ([1 + 1j, -1 + 0j], True, True),
]


@pytest.mark.parametrize("data,all_,any_", TRUTH)
def test_all_and_any(data, all_, any_):
    a = kc.array(data)
    assert kc.all(a) is all_ and a.all() is all_
    assert kc.any(a) is any_ and a.any() is any_
    assert kc.all(a=a) is all_ and kc.any(a=a) is any_


@pytest.mark.parametrize("shape", [(0,), (2, 0), (0, 3, 2)])
def test_empty(shape):
    a = kc.zeros(shape)
    assert (kc.all(a), kc.any(a), a.all(), a.any()) == (True, False, True, False)


@pytest.mark.parametrize("k", [0, 1, 63, 64, 65, 700, 999])
def test_one_deciding_element_anywhere(k):
    ones = kc.ones(1000)
    ones[k] = 0.0
    zeros = kc.zeros(1000)
    zeros[k] = NAN
    assert kc.all(ones) is False and kc.any(zeros) is True
    assert ones.all() is False and zeros.any() is True
    # transposed layouts: the element sits at row-major position k of a (40, 25) view
    ones_rows = [[1.0] * 40 for _ in range(25)]
    zero_rows = [[0.0] * 40 for _ in range(25)]
    assert kc.all(kc.array(ones_rows).T) is True and kc.any(kc.array(zero_rows).T) is False
    ones_rows[k % 25][k // 25] = 0.0
    zero_rows[k % 25][k // 25] = -INF
    assert kc.all(kc.array(ones_rows).T) is False and kc.any(kc.array(zero_rows).T) is True


def test_arguments(exclusive):
    with pytest.raises(TypeError) as e:
        kc.any([1.0])
    assert str(e.value) == "'list' object is not an instance of 'ndarray'"
    assert notes(e.value) == ["while processing 'a'"]
    for f in (kc.isnan, kc.isinf, kc.isfinite):
        with pytest.raises(TypeError) as e:
            f(None)
        assert str(e.value) == "'None' is not an instance of 'ndarray'"
        assert notes(e.value) == ["while processing 'x'"]
    a = kc.array([1.0, 2.0])
    for fn, param in [(lambda: kc.all(a), "a"), (lambda: kc.any(a), "a"), (lambda: kc.isnan(a), "x"),
                      (lambda: kc.isfinite(x=a), "x")]:
        err = exclusive(a, fn)["error"]
        assert type(err) is RuntimeError and str(err) == "Already mutably borrowed"
        assert notes(err) == [f"while processing '{param}'"]
    for m in (lambda: a.all(), lambda: a.any()):
        err = exclusive(a, m)["error"]
        assert type(err) is RuntimeError and str(err) == "Already mutably borrowed"
    a.fill(1.0)  # every borrow was given back
    with pytest.raises(TypeError) as e:
        a.any(1)
    assert str(e.value) == "ndarray.any() takes no arguments (1 given)"
    assert kc.all.__text_signature__ == "(a)" and kc.isinf.__text_signature__ == "(x)"
    assert kc.ndarray.all.__text_signature__ == "($self)" and kc.ndarray.any.__text_signature__ == "($self)"
