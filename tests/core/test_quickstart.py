"""examples/quickstart.py (make demo) runs and prints one line per feature it shows, with the
values the mathematics gives; it leaves nothing behind."""
import os
import pathlib
import subprocess
import sys

import pytest

import kel_core

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "examples" / "quickstart.py"


@pytest.fixture(scope="module")
def run(tmp_path_factory):
    folder = tmp_path_factory.mktemp("quickstart")
    module_dir = os.path.dirname(os.path.abspath(kel_core.__file__))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([module_dir, os.environ.get("PYTHONPATH", "")]))
    done = subprocess.run([sys.executable, str(SCRIPT)], cwd=folder, env=env, capture_output=True, text=True,
                          timeout=120)
    return done, folder


def test_runs_cleanly_and_leaves_the_folder_empty(run):
    done, folder = run
    assert (done.returncode, done.stderr) == (0, "")
    assert list(folder.iterdir()) == []


@pytest.mark.parametrize("line", [
    "a + b (broadcast) = [[1.0, 2.5, 4.0], [4.0, 5.5, 7.0]]",
    "sum over axis 0 = [5.0, 7.0, 9.0] - mean of each row = [2.0, 5.0]",
    "std of all = 1.707825 - std of each column = [1.5, 1.5, 1.5]",
    "reshape(arange(6), (3, 2)) = [[0.0, 1.0], [2.0, 3.0], [4.0, 5.0]]",
    "concatenate([a, a], 0) shape (4, 3)",
    "transpose(a) = [[1.0, 4.0], [2.0, 5.0], [3.0, 6.0]]",
    "a[1, ::-1] = [6.0, 5.0, 4.0]",
    "where(a > 3, a, 0) = [[0.0, 0.0, 0.0], [4.0, 5.0, 6.0]]",
    "matmul(a, transpose(a)) = [[14.0, 32.0], [32.0, 77.0]]",
    ".npy round trip equal: True",
    ".npz round trip: keys ['a', 'b'] - b = [0.0, 0.5, 1.0]",
    "memoryview: format d shape (2, 3) first row [1.0, 2.0, 3.0]",
    "fft of a cosine, bin 1 = 4.000000",
])
def test_prints_the_feature_with_its_value(run, line):
    assert line in run[0].stdout.splitlines()


def test_solve_and_draws_lines(run):
    lines = run[0].stdout.splitlines()
    solve = next(s for s in lines if s.startswith("solve("))
    label, _, values = solve.partition(" = ")
    assert label == "solve([[2, 1], [1, 3]], [4, 7])"
    assert [round(v, 12) for v in eval(values)] == [1.0, 2.0]
    draws = [s for s in lines if s.startswith("Generator(42): random(3) = ") or s.startswith("  integers(0, 10, 5) = ")]
    assert len(draws) == 2
    pool = next(s for s in lines if s.startswith("pool workers "))
    assert pool.endswith(" - last of 2*arange(1e6): 1999998.0")
