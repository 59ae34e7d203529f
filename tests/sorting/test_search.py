import pytest

import kel_core as kc

NAN = float("nan")
A = [1.0, 2.0, 2.0, 3.0]


@pytest.mark.parametrize(
    "a, v, side, expect",
    [
        (A, 2, "left", 1),
        (A, 2, "right", 3),
        (A, 0, "left", 0),
        (A, 4.0, "right", 4),
        ([1.0, 2.0, NAN], 5.0, "left", 2),
        (A, NAN, "left", 0),
        (A, NAN, "right", 0),
        ([[1.0, 2.0], [3.0, 4.0]], 3.5, "left", 3),
        (2.0, 1.0, "left", 0),
        (2.0, 3.0, "left", 1),
        ([-0.0, 0.0, 1.0], 0.0, "right", 2),
    ],
)
def test_searchsorted(a, v, side, expect):
    r = kc.searchsorted(kc.array(a), v, side=side)
    assert type(r) is int and r == expect


def test_searchsorted_empty_and_default_side():
    assert kc.searchsorted(kc.zeros(0), 1.0) == 0
    assert kc.searchsorted(kc.array(A), True) == 0
    assert kc.searchsorted(kc.array(A), True, "right") == 1


def test_searchsorted_check_order():
    with pytest.raises(TypeError) as e:
        kc.searchsorted([1.0], "x", side=1)
    assert e.value.__notes__ == ["while processing 'a'"]
    with pytest.raises(TypeError) as e:
        kc.searchsorted(kc.array(A), "x", side=1)
    assert e.value.__notes__ == ["while processing 'v'"]
    with pytest.raises(TypeError) as e:
        kc.searchsorted(kc.array(A), 1.0, side=1)
    assert e.value.args == ("'int' object is not an instance of 'str'",)
    assert e.value.__notes__ == ["while processing 'side'"]
    with pytest.raises(ValueError, match="^side must be 'left' or 'right'$"):
        kc.searchsorted(kc.array(A), 1.0, side="Left")


def test_searchsorted_axis_1d():
    a = kc.array(A)
    r = kc.searchsorted_axis(a, 2)
    assert r.shape == () and r.tolist() == 1.0
    assert kc.searchsorted_axis(a, 2, side="right").tolist() == 3.0
    assert kc.searchsorted_axis(a, kc.array([0.0, 2.0, 4.0])).tolist() == [0.0, 1.0, 4.0]
    assert kc.searchsorted_axis(a, kc.array(2.0)).tolist() == [1.0]


def test_searchsorted_axis_2d():
    a = kc.array([[1.0, 3.0], [2.0, 4.0]])
    assert kc.searchsorted_axis(a, 3).tolist() == [1.0, 1.0]
    assert kc.searchsorted_axis(a, 3, axis=0).tolist() == [2.0, 0.0]
    assert kc.searchsorted_axis(a, 3, axis=-1).tolist() == [1.0, 1.0]


def test_searchsorted_axis_array_shapes():
    a = kc.array([[float(5 * i + j) for j in range(5)] for i in range(3)])
    v = kc.array([[0.0, 6.0], [11.0, 100.0]])
    assert kc.searchsorted_axis(a, v).shape == (3, 4)
    r = kc.searchsorted_axis(a, v, axis=0)
    assert r.shape == (4, 5)
    # column i of a is i, 5 + i, 10 + i
    assert [row[1] for row in r.tolist()] == [0.0, 1.0, 2.0, 3.0]
    assert kc.searchsorted_axis(a, v).tolist()[1] == [0.0, 1.0, 5.0, 5.0]


def test_searchsorted_axis_nan_and_empty_lanes():
    assert kc.searchsorted_axis(kc.array([[1.0, 2.0, 3.0]]), NAN).tolist() == [3.0]
    assert kc.searchsorted_axis(kc.array([1.0, NAN, 3.0]), 2.0).tolist() == 2.0
    assert kc.searchsorted_axis(kc.zeros((2, 0)), 1.0).tolist() == [0.0, 0.0]
    assert kc.searchsorted_axis(kc.zeros((2, 3)), kc.zeros(0)).shape == (2, 0)


@pytest.mark.parametrize("axis", [2, -3])
def test_searchsorted_axis_out_of_bounds(axis):
    with pytest.raises(ValueError, match="^axis out of bounds$"):
        kc.searchsorted_axis(kc.zeros((2, 2)), 1.0, axis=axis)


def test_searchsorted_axis_zero_d_fails_even_by_default():
    with pytest.raises(ValueError, match="^axis out of bounds$"):
        kc.searchsorted_axis(kc.array(1.0), 1.0)


def test_searchsorted_axis_check_order():
    a = kc.array(A)
    with pytest.raises(TypeError) as e:
        kc.searchsorted_axis(a, [1.0], side=1, axis="x")
    assert e.value.__notes__ == ["while processing 'side'"]
    with pytest.raises(TypeError) as e:
        kc.searchsorted_axis(a, [1.0], side="bad", axis="x")
    assert e.value.__notes__ == ["while processing 'axis'"]
    with pytest.raises(ValueError, match="^axis out of bounds$"):
        kc.searchsorted_axis(a, [1.0], side="bad", axis=3)
    with pytest.raises(ValueError, match="^side must be 'left' or 'right'$"):
        kc.searchsorted_axis(a, [1.0], side="bad")
    with pytest.raises(TypeError) as e:
        kc.searchsorted_axis(a, [1.0])
    assert e.value.args == ("'list' object is not an instance of 'ndarray'",)
    assert not getattr(e.value, "__notes__", None)
