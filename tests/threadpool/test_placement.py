"""Each function's work runs where its contract puts it: on the calling thread, on the
`WorkerPool` or on the default pool, told apart by the CPU time that each pool's threads gain
during the call (placement_probe.py, run once in a fresh interpreter)."""
import json
import os
import subprocess
import sys

import pytest

import placement_probe as probe

HERE = os.path.dirname(os.path.abspath(__file__))


@pytest.fixture(scope="module")
def measured(request):
    # Only the rows of this part of the suite (tools/pytest-shards spreads a file's tests).
    rows = [item.callspec.params["name"] for item in request.session.items
            if getattr(item, "originalname", None) == "test_work_runs_where_the_function_puts_it"]
    env = {k: v for k, v in os.environ.items() if k != "QUARZEL_NUM_THREADS"}
    env["PYTHONPATH"] = os.pathsep.join(p for p in [env.get("PYTHONPATH", ""), HERE] if p)
    out = subprocess.run([sys.executable, os.path.join(HERE, "placement_probe.py"), *rows], env=env,
                         capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    return json.loads(out.stdout)


def test_the_default_pool_is_found(measured):
    # Its first use starts its threads, one per processor.
    assert measured["default_threads"] == os.process_cpu_count()


def test_the_default_pools_users_never_build_the_worker_pool(measured):
    # A random fill and a cumsum along an axis, first in the process, start no named worker.
    assert measured["workers_before_first_use"] == 0


@pytest.mark.parametrize("name, expected", [(r[0], r[3]) for r in probe.ROWS], ids=probe.NAMES)
def test_work_runs_where_the_function_puts_it(measured, name, expected):
    result = measured["rows"][name]
    if isinstance(result, str):
        pytest.fail(f"{name}: the call failed: {result}")
    wk, dflt = result
    gained = {probe.WK: wk, probe.DFLT: dflt}
    # A pool the call must not use gains no time at all; the one it uses runs the whole job
    # while the caller waits, so its gain is clearly positive.
    want = {pool: pool == expected for pool in gained}
    got = {pool: ns > 0 for pool, ns in gained.items()}
    assert got == want, f"{name}: expected on the {expected}, pools gained {gained} ns"


def test_an_idle_process_costs_no_cpu(measured):
    # After both pools ran and large arrays were freed, a 2 s sleep costs well under 20 ms.
    assert measured["idle_ns"] < 20_000_000, measured["idle_ns"]
