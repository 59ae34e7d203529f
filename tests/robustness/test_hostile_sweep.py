"""Every target of the module (functions of __all__ and of the submodules, class constructors,
methods and getters, operators, subscripts, protocols) called with hostile arguments, each
target in a child process of its own under a watchdog. A signal, a hang, a SystemError or an
InternalError fails the target's test, naming the call.

KEL_SWEEP_CALLS sets the calls per target (default 300), KEL_SWEEP_SEED the seed.
"""
import concurrent.futures
import os
import queue
import subprocess
import sys
import threading
import time

import pytest

import kel_core as kc

import hostile

CHILD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "hostile.py")
CALLS = int(os.environ.get("KEL_SWEEP_CALLS", "300"))
SEED = os.environ.get("KEL_SWEEP_SEED", "20261215")
WATCHDOG = 10.0
# A child's start-up (interpreter, module, the first call) gets longer: on a loaded machine a
# sanitizer build can take more than WATCHDOG to print its first line without hanging.
STARTUP = 120.0
# The sanitizer ends the process on a request it cannot serve; the call is skipped and the run
# resumes after it (a normal run answers the same call with MemoryError).
SANITIZER_REFUSALS = ("AddressSanitizer: out of memory", "AddressSanitizer: requested allocation size",
                      "allocation-size-too-big", "bytes of FakeStack")
TARGETS = hostile.targets()


def run_child(target, start, workdir, count=CALLS):
    """Runs calls start..count-1; returns (finished, last call line, bad lines, returncode, stderr)."""
    env = dict(os.environ, MALLOC_ARENA_MAX="2",
               PYTHONPATH=os.pathsep.join([os.path.dirname(os.path.abspath(kc.__file__)), os.environ.get("PYTHONPATH", "")]))
    proc = subprocess.Popen([sys.executable, CHILD, target, SEED, str(start), str(count)], cwd=workdir, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace")
    lines = queue.Queue()
    err = []
    threading.Thread(target=lambda: [lines.put(x) for x in proc.stdout] + [lines.put(None)], daemon=True).start()
    threading.Thread(target=lambda: err.append(proc.stderr.read()), daemon=True).start()
    last, bad, done, hung = None, [], False, False
    while True:
        try:
            line = lines.get(timeout=WATCHDOG if last else STARTUP)
        except queue.Empty:
            hung = True
            proc.kill()
            break
        if line is None:
            break
        if line.startswith("CALL "):
            last = line.rstrip("\n")
        elif line.startswith("BAD "):
            bad.append(line.rstrip("\n"))
        elif line.startswith("DONE "):
            done = True
    rc = proc.wait()
    deadline = time.time() + 5
    while not err and time.time() < deadline:
        time.sleep(0.01)
    proc.stdout.close()
    proc.stderr.close()
    return done, hung, last, bad, rc, "".join(err)


def sweep(target, workdir):
    problems, start, refused = [], 0, 0
    while start < CALLS:
        done, hung, last, bad, rc, err = run_child(target, start, workdir)
        problems += bad
        if done:
            break
        if hung:
            problems.append(f"hang (no progress for {WATCHDOG:.0f} s) in {last}")
            break
        index = int(last.split()[1]) if last else start
        if hostile.SANITIZED and any(s in err for s in SANITIZER_REFUSALS) and refused < 50:
            refused += 1
            start = index + 1
            continue
        what = f"signal {-rc}" if rc < 0 else f"exit code {rc}"
        problems.append(f"{what} in {last}\n{err[-3000:]}")
        break
    return problems


@pytest.fixture(scope="module")
def results(request, tmp_path_factory, process_slots):
    chosen = [item.callspec.params["target"] for item in request.session.items
              if item.originalname == "test_hostile_calls_end_in_ordinary_exceptions"]
    workdir = tmp_path_factory.mktemp("sweep")
    with concurrent.futures.ThreadPoolExecutor(max_workers=process_slots) as ex:
        futures = {t: ex.submit(sweep, t, workdir) for t in chosen}
        return {t: f.result() for t, f in futures.items()}


def test_targets_cover_the_module_and_the_class():
    names = set(TARGETS)
    assert {"kel_core.add", "kel_core.zeros", "ndarray()", "ndarray.fill", "ndarray.__getitem__",
            "ndarray.<getters>", "operators", "subscripts", "protocols"} <= names
    for name in kc.__all__:
        if callable(getattr(kc, name)):
            assert f"kel_core.{name}" in names or f"{name}()" in names, name
    if hasattr(kc, "random"):
        assert "random.seed" in names


@pytest.mark.parametrize("target", TARGETS)
def test_hostile_calls_end_in_ordinary_exceptions(results, target):
    problems = results[target]
    assert not problems, f"{target}: " + "\n".join(problems[:10])


# Calls of the file functions make files under relative names (x.npy, junk.npy, ...): a child
# started in any folder leaves none there.
WRITERS = [t for t in TARGETS if t.split(".")[-1] in ("save_npy", "save_text")]


@pytest.mark.parametrize("target", WRITERS)
def test_a_child_leaves_no_file_in_its_working_folder(tmp_path, target):
    done, hung, last, bad, rc, err = run_child(target, 0, tmp_path, count=60)
    assert done and not hung and not bad, (last, bad, rc, err[-2000:])
    assert os.listdir(tmp_path) == []
