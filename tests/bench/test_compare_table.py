"""The table of bench/compare.py against the module: every name has a row or a reason, every row
names something that exists, and every small row runs. Nothing here is timed."""
import os
import sys

import pytest

import kel_core as kc

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
import compare  # noqa: E402
import compare_table as table  # noqa: E402

# What every class body has, and the cache the pickle machinery writes on a class it was asked
# to reduce (a test of the refusal runs before this one in some shards).
OWN = {"__doc__", "__module__", "__slotnames__"}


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


def words(a):
    """The float64 bits of a (row-major) as integers."""
    return list(memoryview(compare.float_bytes(a)).cast("Q"))


# vec(40) of seed 1 in special mode: the positions written and their bits. First and last, every
# 13th, every 17th from 5 (the seed's own), both ends of 1, 2, 4, 8, 16 and 32.
SEED1_OF_40 = {
    0: 0xFFF8000000000002, 1: 0x7FF0000000000001, 2: 0x0000000000000000, 3: 0x8000000000000000,
    4: 0x7FF0000000000000, 5: 0xFFF0000000000000, 7: 0x800FFFFFFFFFFFFF, 8: 0x7FF8000000000000,
    13: 0x0000000000000000, 15: 0x7FF0000000000000, 16: 0xFFF0000000000000, 22: 0xFFF8000000000002,
    26: 0x7FF0000000000000, 31: 0xFFF4000000000003, 32: 0x7FF8000000000001, 39: 0x0000000000000001,
}



@pytest.mark.parametrize("name", ["sort", "argsort", "median"])
def test_the_one_nan_rows_take_the_large_input_with_its_middle_a_nan(name):
    row = table.BY_LABEL[f"{name} 1e6 one NaN"]
    try:
        c = row.setup()
        assert row.large and c[0] is getattr(kc, name) and len(c) == 2
        got, plain = words(c[1]), words(table.plain_vec(10**6))
        assert [i for i in range(10**6) if got[i] != plain[i]] == [500000]
        assert got[500000] == 0x7FF8000000000000
    finally:
        table.clear_cache()

@pytest.fixture
def special():
    table.clear_cache()
    table.special_mode(True)
    yield
    table.special_mode(False)
    table.clear_cache()


def test_the_special_input_replaces_a_spread_of_positions(special):
    got = words(table.vec(40))
    plain = words(table.plain_vec(40))
    assert {i: w for i, w in enumerate(got) if w != plain[i]} == SEED1_OF_40
    assert table.specials_made == 1
    # Seed 2 shares every 13th position (with the neighbouring entry of the list) but has its own
    # every 17th, from 10.
    two = words(table.vec(40, 2))
    assert [two[i] for i in (0, 13, 26, 39)] == [0x7FF0000000000001, 0x8000000000000000,
                                                  0xFFF0000000000000, 0x800FFFFFFFFFFFFF]
    assert two[10] == 0xFFF8000000000002 and two[27] == 0x0000000000000001
    assert two[5] == words(table.plain_vec(40, 2))[5] and two[22] == words(table.plain_vec(40, 2))[22]


def test_the_special_input_keeps_shape_and_range_and_covers_every_value(special):
    a = table.vec((100, 50), 1, -5.0, 5.0)
    assert a.shape == (100, 50)
    got = words(a)
    plain = words(table.plain_vec((100, 50), 1, -5.0, 5.0))
    changed = {i for i in range(5000) if got[i] != plain[i]}
    assert {got[i] for i in changed} <= set(table.SPECIAL_BITS)
    assert {got[i] for i in range(0, 5000, 13)} == set(table.SPECIAL_BITS)
    assert {i % 8 for i in changed} == set(range(8)) and {0, 4999, 4095, 4096} <= changed
    assert len(changed) == len({i for i in range(5000) if i % 13 == 0 or i % 17 == 5} | {4999} |
                               {p for j in range(1, 13) for p in ((1 << j) - 1, 1 << j)})


def test_indices_masks_and_bins_stay_ordinary(special):
    assert words(table.ints(200, 50)) == words(kc.floor(table.plain_vec(200) * 50.0))
    assert words(table.mask(200)) == words(kc.less(table.plain_vec(200, 3), kc.array(0.5)))
    assert table.specials_made == 0
    v = words(table.int_values(200, 50))
    i = words(table.ints(200, 50))
    assert v[0] == 0xFFF8000000000002 and v[13] == 0x0000000000000000 and v[6] == i[6]
    assert table.specials_made == 1


def test_the_special_complex_input_has_both_parts_bit_exact(special):
    z = table.cvec(40)
    assert words(z.real) == words(table.vec(40)) and words(z.imag) == words(table.vec(40, 2))
    assert words(z.imag)[2] == 0x8000000000000000 and words(z.imag)[0] == 0x7FF0000000000001
    m = table.cvec((4, 10))
    assert m.shape == (4, 10) and words(m.imag) == words(table.vec((4, 10), 2))


def test_every_row_has_a_special_input_or_a_reason(scratch):
    """A row without a reason must get a special input from its setup; a reason is one line."""
    without = []
    for row in table.ROWS:
        if row.special is not None:
            assert isinstance(row.special, str) and row.special.strip(), row.label
            continue
        if row.large:
            continue
        table.clear_cache()
        table.special_mode(True)
        try:
            row.setup()
            if table.specials_made == 0:
                without.append(row.label)
        finally:
            table.special_mode(False)
            table.clear_cache()
    assert without == []


def test_every_small_row_hashes_its_special_input(scratch):
    bad = []
    for row in SMALL:
        if row.special is None:
            d = compare.special_digest(row)
            again = compare.special_digest(row)
            if len(d) != 16 or d != again:
                bad.append(row.label)
    assert bad == []
    assert not table._special and table.specials_made == 0


def test_a_failure_on_the_special_input_is_hashed_as_its_type_and_text():
    def refuse(c):
        raise ValueError("no " + str(len(c[0])))

    row = table.Row("x", "x", False, lambda: (table.vec(5),), refuse, "", None)
    assert compare.special_digest(row) == compare.digest(("error", "ValueError", "no 5"))


@pytest.mark.parametrize("base, head, which", [
    ({"digest": "a", "special": "s"}, {"digest": "a", "special": "s"}, ""),
    ({"digest": "a", "special": "s"}, {"digest": "b", "special": "s"}, "ordinary"),
    ({"digest": "a", "special": "s"}, {"digest": "a", "special": "t"}, "special"),
    ({"digest": "a", "special": "s"}, {"digest": "b", "special": "t"}, "both"),
    ({"digest": "a"}, {"digest": "a"}, ""),  # a row without a special input
])
def test_changed_bits_names_the_input(base, head, which):
    assert compare.changed_bits(base, head) == which
