import math

import pytest

import kel_core as kc
from helpers import bits

L = kc.linalg
NAN = float("nan")
INF = float("inf")


def norm0d(*args, **kw):
    r = L.norm(*args, **kw)
    assert r.shape == () and r.dtype == "float64"
    return r.tolist()


@pytest.mark.parametrize(
    "x, ord, want",
    [
        ([3.0, 4.0], None, 5.0),
        ([3.0, 4.0], 2, 5.0),
        ([3.0, 4.0], 1, 7.0),
        ([3.0, 4.0], True, 7.0),
        ([3.0, -4.0], INF, 4.0),
        ([NAN, 2.0], INF, 2.0),
        ([NAN, NAN], INF, 0.0),
        ([1e200, 1e200], 2, INF),
        ([[1.0, -2.0], [3.0, 4.0]], 1, 6.0),
        ([[1.0, -2.0], [3.0, 4.0]], INF, 7.0),
        ([[1.0, -2.0], [3.0, 4.0]], None, math.sqrt(30.0)),
        ([[1.0, -2.0], [3.0, 4.0]], 2.0, math.sqrt(30.0)),
        ([[NAN, 1.0], [1.0, 1.0]], 1, 2.0),
        ([[NAN, 1.0], [1.0, 1.0]], INF, 2.0),
        (-3.0, 2, 3.0),
        (-3.0, 5, 3.0),
        ([[[1.0, -2.0]], [[2.0, 0.0]]], 2, 3.0),
        ([[[1.0, -2.0]], [[2.0, 0.0]]], 1, 5.0),
        ([[[1.0, -2.0]], [[2.0, 0.0]]], -INF, 5.0),
        ([[[1.0, -2.0]], [[2.0, 0.0]]], NAN, 5.0),
    ],
)
def test_norm_values(x, ord, want):
    assert norm0d(kc.array(x), ord) == want


def test_nan_sums_and_empty_starts():
    assert math.isnan(norm0d(kc.array([NAN, 1.0]), 1))
    assert math.isnan(norm0d(kc.array([NAN, 1.0])))
    e = kc.zeros(0)
    assert bits(norm0d(e, 1)) == bits(-0.0)
    assert bits(norm0d(e, 2)) == bits(-0.0)
    assert bits(norm0d(e, INF)) == bits(0.0)
    for shape in ((0, 3), (3, 0)):
        m = kc.zeros(shape)
        assert bits(norm0d(m, 1)) == bits(0.0)
        assert bits(norm0d(m, INF)) == bits(0.0)
        assert bits(norm0d(m, 2)) == bits(-0.0)
    assert norm0d(kc.array([[3.0 + 9j, 4.0]])) == 5.0


@pytest.mark.parametrize(
    "ord, text",
    [(3, "3"), (0, "0"), (-1, "-1"), (-INF, "-inf"), (NAN, "NaN"), (1e20, "100000000000000000000"),
     (1e-7, "0.0000001"), (-2.5, "-2.5"), (0.1, "0.1"), (2.0000000000000004, "2.0000000000000004"),
     (1e23, "1" + "0" * 23), (-2.0**70, "-1180591620717411300000"), (2.0**53 + 2, "9007199254740994")],
)
def test_unsupported_orders_and_their_text(ord, text):
    with pytest.raises(ValueError) as e:
        L.norm(kc.array([1.0, 2.0]), ord)
    assert str(e.value) == "Unsupported norm order for 1D array: " + text
    with pytest.raises(ValueError) as e:
        L.norm(kc.eye(2), ord)
    assert str(e.value) == "Unsupported norm order for matrix: " + text
    with pytest.raises(ValueError) as e:
        L.norm(kc.ones((2, 3)), ord, 0)
    assert str(e.value) == "Unsupported norm order: " + text
    with pytest.raises(ValueError) as e:
        L.norm(kc.zeros(0), ord)
    assert str(e.value) == "Unsupported norm order for 1D array: " + text


def test_norm_along_an_axis():
    m = kc.array([[3.0, 4.0], [6.0, 8.0]])
    assert L.norm(m, axis=1).tolist() == [5.0, 10.0]
    assert L.norm(m, None, -1).tolist() == [5.0, 10.0]
    assert L.norm(m, axis=0).tolist() == [math.sqrt(45.0), math.sqrt(80.0)]
    assert L.norm(m, 1, 0).tolist() == [9.0, 12.0]
    assert L.norm(kc.array([[NAN, -2.0], [1.0, 0.5]]), INF, 1).tolist() == [2.0, 1.0]
    assert L.norm(m.T, 1, 1).tolist() == [9.0, 12.0]
    v = L.norm(kc.array([3.0, 4.0]), axis=0)
    assert v.shape == () and v.tolist() == 5.0
    c = kc.array([[[float(i * 6 + j * 3 + k) for k in range(3)] for j in range(2)] for i in range(2)])
    r = L.norm(c, 1, 1)
    assert r.shape == (2, 3)
    assert r.tolist() == [[3.0, 5.0, 7.0], [15.0, 17.0, 19.0]]
    # the sum starts at +0.0
    assert bits(L.norm(kc.array([[-0.0]]), 1, 0).tolist()[0]) == bits(0.0)


@pytest.mark.parametrize("x, axis", [(kc.eye(2), 2), (kc.eye(2), -3), (kc.array(1.0), 0), (kc.array(1.0), -1)])
def test_axis_out_of_bounds_comes_before_the_order(x, axis):
    with pytest.raises(ValueError, match="^axis out of bounds$"):
        L.norm(x, 3, axis)


def test_unsupported_order_with_an_axis_only_when_an_element_is_read():
    assert L.norm(kc.zeros((3, 0)), 3, 1).tolist() == [0.0, 0.0, 0.0]
    assert L.norm(kc.zeros((0, 3)), 3, 0).tolist() == [0.0, 0.0, 0.0]
    assert L.norm(kc.zeros((0, 3)), 3, 1).shape == (0,)
