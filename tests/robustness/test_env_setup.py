"""tools/env-setup waits, within a bound, for a package manager whose lock another process holds,
instead of failing at once. Driven against a scratch root with a stand-in for the installer."""
import os
import pathlib
import subprocess

import pytest

SETUP = pathlib.Path(__file__).resolve().parents[2] / "tools" / "env-setup"

# The installer's own words when another process holds its lock.
LOCKED = ("E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)\n"
          "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?\n")

# Stands in for the installer run in the root: fails as told for its first calls, then succeeds.
STAND_IN = """#!/bin/sh
n=$(cat "$KEL_TEST_DIR/calls" 2>/dev/null || echo 0)
n=$((n + 1))
echo "$n" >"$KEL_TEST_DIR/calls"
if [ "$n" -le "$KEL_TEST_FAILS" ]; then cat "$KEL_TEST_DIR/failure"; exit 100; fi
echo installed
"""


def run_setup(tmp_path, fails, failure, wait):
    root = tmp_path / "root"
    (root / "usr" / "bin").mkdir(parents=True)
    (root / "etc").mkdir()
    (root / "usr" / "bin" / "apt-get").write_text("")
    (root / "usr" / "bin" / "apt-get").chmod(0o755)
    (root / ".kel-env-bootstrapped").write_text("")
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for name, text in [("unshare", STAND_IN), ("debootstrap", "#!/bin/sh\nexit 1\n")]:
        (bin_dir / name).write_text(text)
        (bin_dir / name).chmod(0o755)
    (tmp_path / "failure").write_text(failure)
    env = {"PATH": f"{bin_dir}:{os.environ.get('PATH', '/usr/bin:/bin')}", "KEL_ENV": str(root),
           "KEL_ENV_LOCK_WAIT": str(wait), "KEL_ENV_LOCK_POLL": "0.05", "KEL_TEST_DIR": str(tmp_path),
           "KEL_TEST_FAILS": str(fails)}
    done = subprocess.run([str(SETUP)], env=env, capture_output=True, text=True, timeout=60)
    calls = int((tmp_path / "calls").read_text())
    return done, calls, (root / ".kel-env-stamp").exists()


def test_a_held_lock_is_waited_for_then_the_install_goes_on(tmp_path):
    done, calls, stamped = run_setup(tmp_path, fails=3, failure=LOCKED, wait=30)
    assert (done.returncode, calls, stamped) == (0, 4, True)
    assert done.stderr.splitlines() == [
        "env-setup: installing the package list into " + str(tmp_path / "root"),
        "env-setup: apt-get install in the root: the package manager is locked by another process;"
        " waiting up to 30s",
        "env-setup: environment ready at " + str(tmp_path / "root"),
    ]


@pytest.mark.parametrize("failure, wait, calls, last", [
    (LOCKED, 0, 1, "env-setup: FAILED: apt-get install in the root: the package manager is still locked by"
     " another process after 0s; let it finish (or stop it) and run tools/env-setup again"),
    ("E: Unable to locate package g++\n", 30, 1, "env-setup: FAILED: apt-get install in the root (log: {log})"),
], ids=["lock held past the bound", "other failure"])
def test_a_failure_ends_the_setup_with_a_message_and_no_stamp(tmp_path, failure, wait, calls, last):
    done, count, stamped = run_setup(tmp_path, fails=1000, failure=failure, wait=wait)
    assert (done.returncode, count, stamped) == (1, calls, False)
    lines = done.stderr.splitlines()
    assert lines[-1] == last.format(log=tmp_path / "root.log")
    assert failure.splitlines()[0] in lines
