"""Sizes that no memory holds: each call answers at once with MemoryError (never InternalError),
or succeeds without allocating anything per lane, and the module stays usable."""
import time

import pytest

import kel_core as kc

BIG = 2**62


@pytest.mark.parametrize("call", [
    lambda: kc.unique_axis(kc.zeros((0, BIG)), 1, True, True, True),
    lambda: str(kc.eye(BIG, 0)),
    lambda: repr(kc.eye(BIG, 0)),
    lambda: str(kc.zeros((2, 2**61, 0))),
    lambda: kc.eye(BIG, 0).tolist(),
], ids=["unique_axis-inverse", "str", "repr", "str-3d", "tolist"])
def test_refused_at_once(call):
    t = time.monotonic()
    with pytest.raises(MemoryError):
        call()
    assert time.monotonic() - t < 1.0
    assert kc.add(kc.ones(3), kc.ones(3)).tolist() == [2.0, 2.0, 2.0]


@pytest.mark.parametrize("call, shape", [
    (lambda: kc.sort_complex(kc.zeros((0, BIG))), (0, BIG)),
    (lambda: kc.sort_complex(kc.zeros((BIG, 0)), 0), (BIG, 0)),
    (lambda: kc.sort_complex(kc.zeros((3, 0, 2**60)), -1), (3, 0, 2**60)),
    (lambda: kc.sort(kc.zeros((0, BIG))), (0, BIG)),
    (lambda: kc.argsort(kc.zeros((0, BIG))), (0, BIG)),
    (lambda: kc.partition(kc.zeros((0, BIG)), [0]), (0, BIG)),
    (lambda: kc.argpartition(kc.zeros((0, BIG)), [0]), (0, BIG)),
    (lambda: kc.searchsorted_axis(kc.zeros((0, BIG)), 1.0), (0,)),
    (lambda: kc.unique_axis(kc.zeros((0, BIG)), 1, True, False, True)[0], (0, 1)),
])
def test_no_lanes_means_no_lane_scratch(call, shape):
    r = call()
    assert r.shape == shape


def test_empty_text_small_enough_is_written():
    assert str(kc.zeros((2, 0))) == "[[]\n []]"
