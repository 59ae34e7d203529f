import os
import sys

import pytest

import kel_core

# helpers.py beside this file, importable from every test folder whatever the import mode
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
pytest.register_assert_rewrite("helpers")  # its checks report values like a test's own

from helpers import while_exclusive  # noqa: E402

# Set by `make test-sanitize`. Under the sanitizer a refused huge request to operator new ends
# the process instead of throwing, and the sanitizer's shadow memory defeats an address-space
# cap and a measure of peak memory: tests that rely on these are skipped there.
SANITIZED = bool(os.environ.get("KEL_SANITIZED"))
UNSANITIZED_ONLY = {
    "huge_allocation": "expects a refused allocation to raise MemoryError",
    "address_cap": "caps the address space of the process",
    "peak_memory": "measures the peak memory of a process",
    "resident_size": "bounds the resident size of a process, which the shadow memory inflates",
}


def pytest_addoption(parser):
    parser.addoption("--shard", default=None, metavar="K/N",
                     help="run the K-th of N interleaved parts of the collected tests (tools/pytest-shards)")


def parse_shard(text):
    k, n = (int(v) for v in text.split("/"))
    if not 0 <= k < n:
        raise pytest.UsageError(f"--shard {text}: K must be in 0..N-1")
    return k, n


def pytest_configure(config):
    for name, what in UNSANITIZED_ONLY.items():
        config.addinivalue_line("markers", f"{name}: {what} (skipped under the sanitizer)")
    shard = config.getoption("--shard")
    config.kel_shard = parse_shard(shard) if shard else (0, 1)


def pytest_collection_modifyitems(config, items):
    if SANITIZED:
        for item in items:
            for name, what in UNSANITIZED_ONLY.items():
                if item.get_closest_marker(name):
                    item.add_marker(pytest.mark.skip(reason=f"{what}: not under the sanitizer"))
    # Every N-th test from the K-th: each file's tests, cheap and slow, spread over the parts.
    k, n = config.kel_shard
    if n > 1:
        config.hook.pytest_deselected(items=[item for i, item in enumerate(items) if i % n != k])
        items[:] = items[k::n]


@pytest.fixture(scope="session")
def process_slots(request):
    """Child processes a test may run at once: this process's cores, shared by the parts of the
    suite running beside it."""
    return max(1, len(os.sched_getaffinity(0)) // request.config.kel_shard[1])


@pytest.fixture
def kc():
    return kel_core


@pytest.fixture(params=["calling-thread", "pool"])
def route(request):
    """Runs a test once below `cheap` and once with every operation on the pool."""
    saved = kel_core.get_parallel_thresholds()["cheap"]
    kel_core.set_parallel_thresholds(cheap=1 if request.param == "pool" else 1 << 40)
    yield request.param
    kel_core.set_parallel_thresholds(cheap=saved)


@pytest.fixture
def pooled():
    saved = kel_core.get_parallel_thresholds()["cheap"]
    kel_core.set_parallel_thresholds(cheap=1)
    yield
    kel_core.set_parallel_thresholds(cheap=saved)


@pytest.fixture
def exclusive():
    return while_exclusive
