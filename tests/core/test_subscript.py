import math
import threading

import pytest

import kel_core as kc


def real_imag(a):
    return a.real.tolist(), a.imag.tolist()


# ---- reading --------------------------------------------------------------------------


@pytest.mark.parametrize("key, value", [(0, 10.0), (2, 30.0), (-1, 30.0), (-3, 10.0), (True, 20.0), (False, 10.0)])
def test_integer_on_1d(key, value):
    r = kc.array([10, 20, 30])[key]
    assert type(r) is float and r == value


@pytest.mark.parametrize("key", [3, -4, 2**62, -(2**63)])
def test_integer_out_of_bounds(key):
    with pytest.raises(IndexError, match="^Index out of bounds$"):
        kc.array([10, 20, 30])[key]


def test_index_protocol_objects_are_integers():
    class Idx:
        def __index__(self):
            return 1

    assert kc.array([10, 20, 30])[Idx()] == 20.0


@pytest.mark.parametrize("key", [0, 7, -100, 2**63 - 1])
def test_zero_d_ignores_the_integer(key):
    r = kc.array(5.0)[key]
    assert type(r) is float and r == 5.0
    c = kc.array(1 + 2j)[key]
    assert type(c) is complex and c == 1 + 2j


def test_row_of_2d_is_a_new_array():
    a = kc.array([[1, 2, 3], [4, 5, 6]])
    r = a[1]
    assert type(r) is kc.ndarray and r.shape == (3,) and r.tolist() == [4, 5, 6]
    r[0] = 99
    assert a.tolist() == [[1, 2, 3], [4, 5, 6]]
    assert a[-2].tolist() == [1, 2, 3]


def test_row_of_3d_and_of_transposed_layout():
    a = kc.array([[[1, 2], [3, 4]], [[5, 6], [7, 8]]])
    assert a[1].tolist() == [[5, 6], [7, 8]] and a[1].shape == (2, 2)
    t = kc.array([[1, 2, 3], [4, 5, 6]]).T  # column-major 3x2
    assert t[0].tolist() == [1, 4] and t[2].tolist() == [3, 6]
    assert t[1][1] == 5.0


def test_complex_reads():
    a = kc.array([1 + 2j, 3, -1j])
    assert type(a[0]) is complex and a[0] == 1 + 2j
    assert a[1] == 3 + 0j and type(a[1]) is complex
    m = a[[True, False, True]]
    assert m.is_complex and real_imag(m) == ([1, 0], [2, -1])
    c = kc.array([[1 + 1j, 2], [3, 4 - 4j]])
    assert real_imag(c[1]) == ([3, 4], [0, -4])


@pytest.mark.parametrize(
    "mask, result",
    [
        ([True, False, True], [1, 3]),
        ([True], [1]),
        ([False, True], [2]),
        ([False, False, False, True], []),
        ([True, True, True, True, True], [1, 2, 3]),
        ([], []),
    ],
)
def test_bool_list_masks(mask, result):
    r = kc.array([1, 2, 3])[mask]
    assert r.shape == (len(result),) and r.tolist() == result and not r.is_complex


def test_bool_list_of_a_list_subclass():
    class L(list):
        pass

    assert kc.array([1, 2, 3])[L([False, True, True])].tolist() == [2, 3]


@pytest.mark.parametrize("mask", [[1, 0, 1], [True, 1], [True, None], [0.0], [True, "x"]])
def test_bool_list_refuses_non_bools(mask):
    with pytest.raises(TypeError, match="^Boolean index list must contain only booleans$"):
        kc.array([1, 2, 3])[mask]


def test_mask_positions_are_row_major():
    a = kc.array([[1, 2], [3, 4]])
    assert a[[False, True, True, False]].tolist() == [2, 3]
    assert a.T[[False, True, True, False]].tolist() == [3, 2]
    assert a.T[kc.array([0, 1, 1, 0])].tolist() == [3, 2]


@pytest.mark.parametrize(
    "key, result",
    [
        ([0, 2, math.nan], [2, 3]),
        ([1, 1, 1, 1, 1], [1, 2, 3]),
        ([-0.0, 0.0, -1], [3]),
        ([0.5], [1]),
        ([0, 0, 0], []),
        ([[1, 0], [0, 1]], [1]),  # a 2-D key by its row-major elements; the 4th is past the array
        ([[0], [1], [1]], [2, 3]),
    ],
)
def test_array_keys(key, result):
    r = kc.array([1, 2, 3])[kc.array(key)]
    assert r.shape == (len(result),) and r.tolist() == result


ROWS, COLS = 7, 9
GRID = [[r * COLS + c + 0.5 for c in range(COLS)] for r in range(ROWS)]


def grid_array(rows, column_major):
    # The same values in row-major storage, or in column-major storage through a transpose.
    if column_major:
        return kc.array([list(col) for col in zip(*rows)]).T
    return kc.array(rows)


def mask_bits(kind):
    x, bits = 12345, []
    for _ in range(ROWS * COLS):
        x = (x * 6364136223846793005 + 1442695040888963407) % 2**64
        bits.append(float((x >> 33) % 2))
    if kind == "specials":
        bits[3], bits[10], bits[11], bits[40] = math.nan, -0.0, 2.5, -7.0
    elif kind == "zero tail":
        bits[20:] = [0.0] * (len(bits) - 20)
    elif kind == "first axis":
        bits = bits[:ROWS]  # a 1-D key of the first axis's length: the leading flat positions
    return bits


@pytest.mark.parametrize("kind", ["plain", "specials", "zero tail", "first axis"])
@pytest.mark.parametrize("array_cm, key_cm", [(False, False), (True, False), (False, True), (True, True)])
@pytest.mark.parametrize("is_complex", [False, True])
def test_masks_select_flat_row_major_positions_in_any_layout(kind, array_cm, key_cm, is_complex):
    bits = mask_bits(kind)
    flat = [v for row in GRID for v in row]
    picked = [v for v, b in zip(flat, bits) if b != 0]  # NaN is not zero, -0.0 is
    a = grid_array([[complex(v, -v) for v in row] for row in GRID] if is_complex else GRID, array_cm)
    if kind == "first axis":
        key = kc.array(bits)
    else:
        key = grid_array([bits[r * COLS:(r + 1) * COLS] for r in range(ROWS)], key_cm)
    r = a[key]
    assert r.shape == (len(picked),) and r.is_complex is is_complex
    assert r.real.tolist() == picked
    if is_complex:
        assert r.imag.tolist() == [-v for v in picked]
    assert a[[b != 0 for b in bits]].real.tolist() == picked  # the list kind agrees


def test_array_key_uses_real_parts_only():
    assert kc.array([1, 2, 3])[kc.array([1j, 1, 0])].tolist() == [2]


def test_array_key_can_be_the_array_itself():
    a = kc.array([0, 5, 0, 7])
    assert a[a].tolist() == [5, 7]


@pytest.mark.parametrize("key", [1.0, 2**70, -(2**70), None, slice(0, 2), (0,), (True, False, True), "0", {0: 1}])
def test_unsupported_keys(key):
    with pytest.raises(TypeError, match="^Unsupported index type$"):
        kc.array([1, 2, 3])[key]


# ---- writing --------------------------------------------------------------------------


@pytest.mark.parametrize(
    "index, value, result",
    [
        (0, 5, [[5, 0, 0], [0, 0, 0]]),
        (1, [7, 8, 9], [[0, 0, 0], [7, 8, 9]]),
        (1, [1], [[0, 0, 0], [1, 0, 0]]),
        (1, [1, 2, 3, 4], [[0, 0, 0], [1, 2, 3]]),
        (-1, 4, [[0, 0, 0], [4, 0, 0]]),
        (-2, [[1], [2]], [[1, 2, 0], [0, 0, 0]]),  # the value's shape plays no part
        (True, 3.5, [[0, 0, 0], [3.5, 0, 0]]),
    ],
)
def test_row_writes(index, value, result):
    a = kc.zeros((2, 3))
    a[index] = value
    assert a.tolist() == result and not a.is_complex


def test_write_from_an_ndarray_value_in_any_layout():
    a = kc.zeros((2, 3))
    src = kc.array([[1, 2], [3, 4], [5, 6]]).T  # column-major 2x3: row-major order 1 3 5 2 4 6
    a[0] = src
    assert a.tolist() == [[1, 3, 5], [0, 0, 0]]
    a[1] = kc.array(7.0)
    assert a.tolist() == [[1, 3, 5], [7, 0, 0]]


def test_write_into_1d():
    a = kc.array([1, 2, 3])
    a[-1] = [9, 9]
    assert a.tolist() == [1, 2, 9]


def test_empty_rows_accept_writes():
    a = kc.zeros((3, 0))
    a[1] = 5
    assert a.shape == (3, 0) and a.tolist() == [[], [], []]


def test_real_array_becomes_complex():
    a = kc.zeros((2, 2))
    a[0] = 1 + 2j
    assert a.is_complex
    assert real_imag(a) == ([[1, 0], [0, 0]], [[2, 0], [0, 0]])


def test_complex_array_with_real_value_clears_the_row_imag():
    a = kc.array([[1 + 1j, 2 + 2j], [3 + 3j, 4 + 4j]])
    a[0] = 5
    assert real_imag(a) == ([[5, 2], [3, 4]], [[0, 0], [3, 4]])
    a[1] = kc.array([6 - 6j, 7 + 7j])
    assert real_imag(a) == ([[5, 2], [6, 7]], [[0, 0], [-6, 7]])
    a[1] = [1j]
    assert real_imag(a) == ([[5, 2], [0, 7]], [[0, 0], [1, 7]])


@pytest.mark.parametrize(
    "index, exc",
    [("x", TypeError), (1.0, TypeError), (None, TypeError), ([0], TypeError), (slice(0, 1), TypeError),
     (2**70, OverflowError)],
)
def test_index_conversion_errors_name_the_parameter(index, exc):
    a = kc.zeros((2, 2))
    with pytest.raises(exc) as info:
        a[index] = 1
    assert type(info.value) is exc
    assert info.value.__notes__ == ["while processing 'index'"]
    assert a.tolist() == [[0, 0], [0, 0]]


def test_scalar_array_refuses_assignment():
    a = kc.array(5.0)
    with pytest.raises(IndexError, match="^Scalar array does not support item assignment$") as info:
        a[0] = 1
    assert not getattr(info.value, "__notes__", None)
    assert a.tolist() == 5.0


@pytest.mark.parametrize("index", [2, -3, 2**62])
def test_assignment_out_of_bounds(index):
    a = kc.zeros((2, 2))
    with pytest.raises(IndexError, match="^Index out of bounds$"):
        a[index] = 1j
    assert a.tolist() == [[0, 0], [0, 0]] and not a.is_complex


def test_failed_value_conversion_leaves_array_unchanged():
    a = kc.zeros((2, 2))
    with pytest.raises(TypeError):
        a[0] = object()
    with pytest.raises(ValueError, match="All sub-arrays must have the same shape"):
        a[0] = [[1, 2], [3]]
    assert a.tolist() == [[0, 0], [0, 0]] and not a.is_complex


def test_delete_is_refused():
    a = kc.array([1, 2, 3])
    with pytest.raises(NotImplementedError, match="^can't delete item$"):
        del a[0]
    with pytest.raises(NotImplementedError, match="^can't delete item$"):
        del a["anything"]
    assert a.tolist() == [1, 2, 3]


def test_column_major_target_is_refused_and_unchanged():
    a = kc.array([[1, 2], [3, 4], [5, 6]]).T  # 2x3, column-major
    with pytest.raises(ValueError, match="^Non-contiguous array$"):
        a[0] = [9, 9, 9]
    assert a.tolist() == [[1, 3, 5], [2, 4, 6]]
    # A refused complex value still leaves its zero imaginary part: the array is complex, its
    # real part as it was.
    with pytest.raises(ValueError, match="^Non-contiguous array$"):
        a[0] = 1 + 2j
    assert a.is_complex is True and a.dtype == "complex128"
    assert real_imag(a) == ([[1, 3, 5], [2, 4, 6]], [[0, 0, 0], [0, 0, 0]])


def test_column_major_imag_is_refused_before_the_real_part_is_written():
    # Column-major real part; astype adds a row-major imag; the transpose swaps the two, so
    # the real part is row-major and only the imaginary part is column-major.
    c = kc.array([[1, 2], [3, 4], [5, 6]]).T.astype("complex128")
    t = c.T
    with pytest.raises(ValueError, match="^Non-contiguous array$"):
        t[0] = [9, 9]
    assert real_imag(t) == ([[1, 2], [3, 4], [5, 6]], [[0, 0], [0, 0], [0, 0]])
    # Both parts column-major.
    a = kc.array([[1, 2], [3, 4]])
    a[0] = [1 + 1j, 2 + 2j]
    with pytest.raises(ValueError, match="^Non-contiguous array$"):
        a.T[0] = [7, 7]


@pytest.mark.parametrize("shape", [(1, 3), (3, 1)])
def test_length_one_axes_skip_the_contiguity_test(shape):
    src = kc.zeros(shape[::-1])
    a = src.T  # column-major storage, but only one axis longer than 1
    a[0] = [1, 2, 3]
    assert a.tolist() == ([[1, 2, 3]] if shape == (1, 3) else [[1], [0], [0]])


def test_value_converter_cannot_touch_the_target():
    a = kc.array([1.0, 2.0])
    with pytest.raises(TypeError, match="^Unsupported data type$"):
        a[0] = a  # the array is exclusively borrowed while its own value is read
    assert a.tolist() == [1, 2]


def test_writes_refused_while_borrowed_elsewhere():
    a = kc.array([1.0, 2.0])
    errors = []

    class Probe:
        def __index__(self):
            # Runs during a read of `a` (shared borrow held): a nested write must fail.
            try:
                a[1] = 5
            except RuntimeError as e:
                errors.append(str(e))
            return 0

    assert a[Probe()] == 1.0
    assert errors == ["Already borrowed"]
    assert a.tolist() == [1, 2]


def test_reads_refused_during_a_write():
    a = kc.array([1.0, 2.0])
    errors = []

    class Probe:
        def __float__(self):
            try:
                a[0]
            except RuntimeError as e:
                errors.append(str(e))
            return 3.0

    a[1] = Probe()
    assert errors == ["Already mutably borrowed"]
    assert a.tolist() == [1, 3]


def test_threads_reading_and_writing():
    a = kc.zeros((64, 8))
    failures = []

    def writer(k):
        for i in range(200):
            while True:
                try:
                    a[(i + k) % 64] = [float(k)] * 8
                    break
                except RuntimeError:
                    pass

    def reader():
        for _ in range(400):
            try:
                row = a[5].tolist()
            except RuntimeError:
                continue
            if len(set(row)) != 1:
                failures.append(row)

    ts = [threading.Thread(target=writer, args=(k,)) for k in range(3)] + [threading.Thread(target=reader)]
    for t in ts:
        t.start()
    for t in ts:
        t.join()
    assert failures == []
