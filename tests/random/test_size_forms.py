"""The order in which a size or shape argument is tried, and the refusal of each reader: the
random size tries one integer first and reads a tuple or list from a snapshot; the shape of
zeros reads a tuple first and a list in place; reshape's request does the same with signed
entries."""
import pytest

import kel_core as kc

R = kc.random


class IndexTuple(tuple):
    def __index__(self):
        return 3


class IndexList(list):
    def __index__(self):
        return 4


def shrinking(n_before):
    """A list whose first item's __index__ drops every item after the first."""
    items = [None] * n_before + [3]

    class Shrinks:
        def __index__(self):
            del items[1:]
            return 2

    items[0] = Shrinks()
    for i in range(1, n_before):
        items[i] = Shrinks()
    return items


SIZED = [
    ("module", lambda s: R.uniform(0.0, 1.0, size=s)),
    ("Generator", lambda s: R.Generator(1).random(s)),
    ("RandomState", lambda s: R.RandomState(1).random(s)),
    ("RandomState.randint", lambda s: R.RandomState(1).randint(0, 5, size=s)),
    ("Generator.integers", lambda s: R.Generator(1).integers(0, 5, size=s)),
]


@pytest.mark.parametrize("name, call", SIZED)
@pytest.mark.parametrize("size, shape", [
    (IndexTuple((1, 2)), (3,)),
    (IndexList([1, 2]), (4,)),
])
def test_size_tries_an_integer_first(name, call, size, shape):
    assert call(size).shape == shape


@pytest.mark.parametrize("name, call", SIZED)
def test_size_list_is_read_from_a_snapshot(name, call):
    assert call(shrinking(2)).shape == (2, 2, 3)


@pytest.mark.parametrize("call, shape", [
    (kc.zeros, (1, 2)),
    (lambda s: kc.arange(0.0, 2.0).reshape(s), (1, 2)),
    (lambda s: kc.reshape(kc.arange(0.0, 2.0), s), (1, 2)),
])
def test_shape_reads_a_tuple_first(call, shape):
    assert call(IndexTuple((1, 2))).shape == shape


@pytest.mark.parametrize("call, shape", [
    (kc.zeros, (2,)),
    (lambda s: kc.arange(0.0, 2.0).reshape(s), (2,)),
])
def test_shape_list_is_read_in_place(call, shape):
    assert call(shrinking(2)).shape == shape


@pytest.mark.parametrize("call, exc, text", [
    (lambda: R.uniform(0.0, 1.0, size=2.5), ValueError, "size must be an integer or tuple"),
    (lambda: R.Generator(1).random({}), ValueError, "size must be an integer or tuple"),
    (lambda: R.RandomState(1).randint(3, size="3"), ValueError, "size must be an integer or tuple"),
    (lambda: kc.zeros(2.5), TypeError, "Shape must be a tuple or integer"),
    (lambda: kc.broadcast_to(kc.ones(1), -1), TypeError, "Shape must be a tuple or integer"),
    (lambda: kc.reshape(kc.ones(1), 2.5), TypeError, "Shape must be a tuple, list, or integer"),
    (lambda: kc.ones(1).reshape(2**63), TypeError, "Shape must be a tuple, list, or integer"),
])
def test_refusal_of_each_reader(call, exc, text):
    with pytest.raises(exc) as e:
        call()
    assert type(e.value) is exc and str(e.value) == text
    assert getattr(e.value, "__notes__", []) == []
