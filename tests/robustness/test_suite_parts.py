"""The suite runs in parts at once (tools/pytest-shards, `--shard K/N` in tests/conftest.py): the
parts together run every test exactly once, and a failure in any part fails the whole run."""
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

TESTS = pathlib.Path(__file__).resolve().parents[1]
SHARDS = TESTS.parent / "tools" / "pytest-shards"

CASES = """
import pytest

@pytest.mark.parametrize("i", range(5))
def test_case(i):
    assert i not in FAILING
"""


def suite(tmp_path, failing):
    for name in ("conftest.py", "helpers.py"):
        shutil.copy(TESTS / name, tmp_path / name)
    (tmp_path / "test_cases.py").write_text(f"FAILING = {set(failing)!r}\n" + CASES)
    return tmp_path


# The children run in the scratch folder: the import path is given whole.
ENV = dict(os.environ, PYTHONPATH=os.pathsep.join(os.path.abspath(p) for p in sys.path))


def pytest_cmd(*args):
    return [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", *args]


def collected(where, *args):
    out = subprocess.run(pytest_cmd("--collect-only", *args), cwd=where, capture_output=True, text=True,
                         env=ENV, timeout=120)
    assert out.returncode in (0, 5), out.stdout + out.stderr  # 5: a part with nothing to run
    return [x for x in out.stdout.splitlines() if "::" in x]


@pytest.mark.parametrize("n", [2, 6])
def test_the_parts_hold_every_test_once(tmp_path, n):
    where = suite(tmp_path, set())
    whole = collected(where)
    parts = [collected(where, f"--shard={k}/{n}") for k in range(n)]
    assert sorted(sum(parts, [])) == sorted(whole) and len(whole) == 5
    assert [len(p) for p in parts] == [len(whole[k::n]) for k in range(n)]


@pytest.mark.parametrize("shard", ["2/2", "-1/2", "0/0"])
def test_a_part_outside_the_parts_is_refused(tmp_path, shard):
    out = subprocess.run(pytest_cmd(f"--shard={shard}"), cwd=suite(tmp_path, set()), env=ENV,
                         capture_output=True, text=True, timeout=120)
    assert out.returncode == 4, out.stdout + out.stderr


@pytest.mark.parametrize("n, failing, status, last", [
    (1, [], 0, None),
    (2, [0], 1, "4 passed, 1 failed"),  # in part 0, the one printed as it runs
    (2, [3], 1, "4 passed, 1 failed"),  # in part 1, printed at its end
    (3, [2, 4], 1, "3 passed, 2 failed"),
    (6, [], 0, "5 passed, 0 failed"),  # a part with nothing to run
])
def test_the_runner_adds_up_the_parts_and_fails_with_any(tmp_path, n, failing, status, last):
    out = subprocess.run([sys.executable, str(SHARDS), str(n), *pytest_cmd()], cwd=suite(tmp_path, failing),
                         env=ENV, capture_output=True, text=True, timeout=300)
    assert out.returncode == status, out.stdout + out.stderr
    lines = out.stdout.splitlines()
    if last is None:
        assert "5 passed" in lines[-1] and "--shard" not in out.stdout
    else:
        assert lines[-1] == last
        assert sum(f"--- part {k} of {n}" in out.stdout for k in range(n)) == n
