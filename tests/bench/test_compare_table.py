"""The table of bench/compare.py against the module: every name has a row or a reason, every row
names something that exists, and every small row runs. Nothing here is timed."""
import os
import sys

import pytest

import kel_core as kc

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
import compare  # noqa: E402
import compare_table as table  # noqa: E402

OWN = {"__doc__", "__module__"}  # what every class body has


def registered():
    """Every name the module gives: functions, submodule functions, class members and getters."""
    names = set()
    for prefix, mod in (("", kc), ("linalg.", kc.linalg), ("random.", kc.random)):
        for n in dir(mod):
            obj = getattr(mod, n)
            if n.startswith("__") or obj in (kc.linalg, kc.random):
                continue
            names.add(prefix + n)
    for cls in (kc.ndarray, kc.ndarray_iter, kc.parallel_context, kc.random.Generator, kc.random.RandomState):
        names.update(f"{cls.__name__}.{n}" for n in vars(cls) if n not in OWN)
    return names


def test_every_name_has_a_row_or_a_reason():
    names = registered()
    rows = {r.name for r in table.ROWS}
    assert sorted(names - rows - set(table.LEFT_OUT)) == []
    assert sorted(rows - names) == []  # a row for a name that does not exist
    assert sorted(set(table.LEFT_OUT) - names) == []
    assert sorted(set(table.LEFT_OUT) & rows) == []
    assert all(why.strip() for why in table.LEFT_OUT.values())


def test_the_rows_the_lead_reports_are_there():
    labels = set(table.BY_LABEL)
    for label in ("ndarray.take 1e6 positions of 1e7, axis 0", "ndarray.take 1e6 positions of 1e7, axis None",
                  "ndarray.take 1e5 positions of 1e6, axis 0", "linalg.matmul (100000, 3, 3) by 3x3",
                  "union1d 1e6", "select_qz 1000x1000", "getitem_multi 1000x1000", "isin 1e6 tests",
                  "eye 1000", "diag of 1000 values"):
        assert label in labels, label
    assert len(table.BY_LABEL) == len(table.ROWS)


def test_every_registered_function_gets_a_large_row_unless_fixed_size():
    # Names whose work cannot grow get small rows only; the rest have both sizes.
    fixed = {r.name for r in table.ROWS if not r.large}
    sized = {r.name for r in table.ROWS if r.large}
    small_only = sorted(fixed - sized)
    for name in small_only:
        assert name.startswith(("linalg.", "get_", "random.seed", "random.get_state", "random.Generator",
                                "random.RandomState", "RandomState.seed", "parallel_context", "cross", "set_",
                                "ndarray.__delitem__")), name


SMALL = [r for r in table.ROWS if not r.large]


@pytest.fixture(scope="module")
def scratch(tmp_path_factory):
    old = os.environ.get("KEL_COMPARE_TMP")
    os.environ["KEL_COMPARE_TMP"] = str(tmp_path_factory.mktemp("compare"))
    yield
    if old is None:
        del os.environ["KEL_COMPARE_TMP"]
    else:
        os.environ["KEL_COMPARE_TMP"] = old


def test_every_small_row_runs_and_hashes(scratch):
    failed = []
    for row in SMALL:
        try:
            d = compare.digest(row.call(row.setup()))
            assert len(d) == 16
        except Exception as e:  # noqa: BLE001  (collect them all)
            failed.append(f"{row.label}: {type(e).__name__}: {e}")
        finally:
            table.clear_cache()
    assert failed == []


def test_digest_sees_the_bits():
    a = kc.array([0.0, 1.0])
    same = [compare.digest(x) for x in (a, kc.array([0.0, 1.0]), a.copy())]
    assert len(set(same)) == 1
    others = [kc.array([-0.0, 1.0]), kc.array([[0.0, 1.0]]), kc.array([0.0, 1.0 + 0j]), a * 2.0,
              (a,), [a], 0.0, -0.0, None, ("error", "ValueError", "x")]
    digests = [compare.digest(x) for x in others]
    assert same[0] not in digests and len(set(digests)) == len(digests)
    t = kc.transpose(kc.array([[1.0, 2.0], [3.0, 4.0]]))
    assert compare.digest(t) == compare.digest(kc.array([[1.0, 3.0], [2.0, 4.0]]))
