"""A sequence argument whose length no memory holds is refused before its items are walked
(a walk of range(2**62) would never end)."""
import time

import pytest

import kel_core as kc

LONG = range(2**62)


@pytest.mark.parametrize("call", [
    lambda: kc.partition(kc.ones(3), LONG),
    lambda: kc.moveaxis(kc.ones(2), LONG, [0]),
    lambda: kc.tile(kc.ones(2), LONG),
    lambda: kc.getitem_multi(kc.ones(3), kc.zeros(0), LONG),
    lambda: kc.setitem_multi(kc.zeros(0), kc.zeros(0), LONG, 1.0),
    lambda: kc.iscomplex_cpx(LONG),
], ids=["integer list", "integer list of moveaxis", "size list", "shape", "shape of setitem_multi", "items"])
def test_unholdable_sequence_is_a_memory_error_at_once(call):
    start = time.monotonic()
    with pytest.raises(MemoryError):
        call()
    assert time.monotonic() - start < 1.0


@pytest.mark.parametrize("key", [slice(0, 2**63, 2**62), slice(1, None, 2**62), slice(-1, None, -(2**62))])
def test_slice_with_a_step_past_the_axis_takes_one_row(key):
    a = kc.array([[1.0, 2.0], [3.0, 4.0], [5.0, 6.0]])
    row = [a.tolist()[key.indices(3)[0]]]
    assert a.__getitem_slice__(key).tolist() == row
    a.__setitem_slice__(key, kc.array([[7.0, 8.0]]))
    assert a.__getitem_slice__(key).tolist() == [[7.0, 8.0]]
