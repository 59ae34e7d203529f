"""Large results made and dropped leave a process with no thread of the storage's own and
little memory held while it makes no call. Each case runs in a fresh interpreter."""
import pathlib
import subprocess
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "bench"))
from suite.storage import IDLE  # noqa: E402


def run(code, *args):
    out = subprocess.run([sys.executable, "-c", code, *map(str, args)], capture_output=True, text=True,
                         timeout=300)
    assert out.returncode == 0, out.stderr
    return [int(v) for v in out.stdout.split()]


# Results from 8 MB to 80 MB, made and dropped, none of them by a pooled call.
MADE = r"""
import kel_core as kc
for make in (lambda: kc.zeros((10**6,)), lambda: kc.ones((10**7,)), lambda: kc.eye(2000),
             lambda: kc.full((3 * 10**6,), 2.5), lambda: kc.arange(0.0, 1e6, 1.0), lambda: kc.empty((5 * 10**6,))):
    for _ in range(3):
        a = make()
        del a
"""

THREADS = r"""
import os, threading
def threads():
    return len(os.listdir('/proc/self/task')), threading.active_count()
before = threads()
""" + MADE + r"""
print(*before, *threads())
"""


def test_large_results_start_no_thread():
    assert run(THREADS) == [1, 1, 1, 1]


FORK = MADE + r"""
import os, sys, warnings
if sys.argv[1] == "pooled":
    kc.random.rand(10**6)  # starts the default pool
with warnings.catch_warnings(record=True) as seen:
    warnings.simplefilter("always")
    pid = os.fork()
    if pid == 0:
        os._exit(0)
os.waitpid(pid, 0)
print(sum(issubclass(w.category, DeprecationWarning) and "fork" in str(w.message) for w in seen))
"""


# The pooled case shows that the warning is recorded here when there are threads.
@pytest.mark.parametrize("calls, warnings", [("storage", 0), ("pooled", 1)])
def test_fork_warns_only_when_a_pool_runs(calls, warnings):
    assert run(FORK, calls) == [warnings]




@pytest.mark.resident_size
def test_memory_held_after_a_churn_of_results_stays_small():
    # The bench's churn: 200 results of 16-112 MB, then 3 s without a call.
    out = subprocess.run([sys.executable, "-c", IDLE, "200"], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    end, idle, _seconds, peak = map(float, out.stdout.split())
    assert peak >= 16 * 10**6  # the results' pages were resident
    assert end <= 64 << 20, (peak, end)
    assert idle <= 64 << 20, (end, idle)
