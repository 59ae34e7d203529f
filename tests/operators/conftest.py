import pytest

import kel_core as kc


@pytest.fixture(params=["calling-thread", "pool"])
def route(request):
    """Runs a test once below `cheap` and once with every operation on the pool."""
    saved = kc.get_parallel_thresholds()["cheap"]
    kc.set_parallel_thresholds(cheap=1 if request.param == "pool" else 1 << 40)
    yield request.param
    kc.set_parallel_thresholds(cheap=saved)


@pytest.fixture
def pooled():
    saved = kc.get_parallel_thresholds()["cheap"]
    kc.set_parallel_thresholds(cheap=1)
    yield
    kc.set_parallel_thresholds(cheap=saved)


@pytest.fixture
def exclusive():
    return while_exclusive


def while_exclusive(arr, fn):
    """Calls fn while `arr` is held under an exclusive borrow (inside its fill) and returns
    fn's result or the exception it raised."""
    box = {}

    class Probe:
        def __float__(self):
            try:
                box["value"] = fn()
            except BaseException as e:  # noqa: BLE001 - handed back to the test
                box["error"] = e
            return 0.0

    arr.fill(Probe())
    return box
