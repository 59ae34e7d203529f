import math
import struct

import pytest

import kel_core as kc

FLAGS_TEXT = (
    "  C_CONTIGUOUS : true\n"
    "  F_CONTIGUOUS : true\n"
    "  OWNDATA : true\n"
    "  WRITEABLE : true\n"
    "  ALIGNED : true\n"
    "  WRITEBACKIFCOPY : false\n"
    "  UPDATEIFCOPY : false\n"
)
FLAG_VALUES = {
    "C_CONTIGUOUS": True,
    "F_CONTIGUOUS": True,
    "OWNDATA": True,
    "WRITEABLE": True,
    "ALIGNED": True,
    "WRITEBACKIFCOPY": False,
    "UPDATEIFCOPY": False,
}


def test_zero_d():
    a = kc.array(5.0)
    assert a.shape == ()
    assert a.ndim == 0
    assert a.size == 1
    assert a.dtype == "float64"
    assert a.is_complex is False
    t = a.T
    assert t.shape == () and t.tolist() == 5.0 and t is not a
    ai = a.__array_interface__
    assert ai == {"shape": (), "typestr": "<f8", "data": struct.pack("<d", 5.0), "version": 3}
    assert list(ai) == ["shape", "typestr", "data", "version"]
    assert a.imag.shape == () and a.imag.tolist() == 0.0


def test_empty_array():
    a = kc.zeros((2, 0))
    assert a.shape == (2, 0)
    assert a.size == 0
    assert a.ndim == 2
    assert a.T.shape == (0, 2)
    assert a.__array_interface__ == {"shape": (2, 0), "typestr": "<f8", "data": b"", "version": 3}
    assert a.imag.shape == (2, 0)


def test_real_2x3():
    a = kc.array([[1, 2, 3], [4, 5, 6]])
    assert (a.shape, a.ndim, a.size, a.dtype, a.is_complex) == ((2, 3), 2, 6, "float64", False)
    assert a.imag.tolist() == [[0.0] * 3] * 2 and a.imag.is_complex is False
    assert a.real.tolist() == a.tolist() and a.real.is_complex is False
    t = a.T
    assert t.shape == (3, 2)
    assert t.tolist() == [[1, 4], [2, 5], [3, 6]]
    # The transpose keeps the storage order, so it is column-major: item assignment, which
    # needs row-major storage, refuses it.
    with pytest.raises(ValueError, match="^Non-contiguous array$"):
        t[0] = 1
    assert t.T.tolist() == a.tolist()
    a_ai = a.__array_interface__
    assert a_ai["data"] == struct.pack("<6d", 1, 2, 3, 4, 5, 6)
    assert t.__array_interface__["data"] == struct.pack("<6d", 1, 4, 2, 5, 3, 6)  # row-major whatever the layout
    assert t.__array_interface__["shape"] == (3, 2)


def test_transpose_reverses_all_axes():
    a = kc.array([[[1, 2], [3, 4], [5, 6]]])  # (1, 3, 2)
    t = a.T
    assert t.shape == (2, 3, 1)
    assert t.tolist() == [[[1], [3], [5]], [[2], [4], [6]]]
    v = kc.array([1, 2, 3])
    assert v.T.tolist() == [1, 2, 3] and v.T.shape == (3,)
    # A non-block source (a transposed row copied out) still transposes correctly.
    assert t.T.tolist() == a.tolist()


def test_complex_getters():
    a = kc.array([[1 + 2j, 3], [4 - 1j, 5j]])
    assert a.dtype == "complex128"
    assert a.is_complex is True
    assert a.real.tolist() == [[1, 3], [4, 0]] and a.real.dtype == "float64"
    assert a.imag.tolist() == [[2, 0], [-1, 5]] and a.imag.dtype == "float64"
    t = a.T
    assert t.is_complex
    assert t.real.tolist() == [[1, 4], [3, 0]]
    assert t.imag.tolist() == [[2, -1], [0, 5]]
    assert a.__array_interface__["data"] == struct.pack("<4d", 1, 3, 4, 0)


def test_complex_with_zero_imaginary_parts_stays_complex():
    a = kc.array([1.0, 2.0])
    a[0] = 1 + 0j
    assert a.is_complex is True and a.dtype == "complex128"


def test_results_share_no_storage():
    a = kc.array([[1.0, 2.0], [3.0, 4.0]])
    r, i, t = a.real, a.imag, a.T
    r[0] = 9
    i[0] = 9
    a[1] = [7, 7]
    assert a.tolist() == [[1, 2], [7, 7]]
    assert r.tolist() == [[9, 2], [3, 4]]
    assert i.tolist() == [[9, 0], [0, 0]]
    assert t.tolist() == [[1, 3], [2, 4]]


def test_flags():
    a = kc.array([[1, 2], [3, 4]])
    f = a.flags
    assert str(f) == repr(f) == FLAGS_TEXT
    for name, value in FLAG_VALUES.items():
        assert getattr(f, name) is value
    assert type(f).__name__ == "ArrayFlags"
    assert type(f).__module__ == "builtins"
    assert type(f).__doc__ == "ArrayFlags - 数组内存布局信息"
    assert "ArrayFlags" not in kc.__all__ and not hasattr(kc, "ArrayFlags")
    assert a.flags is not f and type(a.flags) is type(f)
    for arr in (a.T, kc.array(1.0), kc.zeros((0, 3)), kc.array([1j])):
        assert str(arr.flags) == FLAGS_TEXT
        assert arr.flags.F_CONTIGUOUS is True and arr.flags.C_CONTIGUOUS is True


def test_flags_class_is_closed():
    f = kc.array([1.0]).flags
    with pytest.raises(TypeError):
        type(f)()
    with pytest.raises(AttributeError):
        f.OWNDATA = False
    with pytest.raises(AttributeError):
        f.other = 1
    with pytest.raises(TypeError):
        class Sub(type(f)):
            pass


@pytest.mark.parametrize("name", ["shape", "ndim", "size", "dtype", "flags", "T", "real", "imag", "is_complex",
                                  "__array_interface__"])
def test_attributes_are_read_only(name):
    a = kc.array([1.0])
    assert getattr(kc.ndarray, name).__doc__ is None
    with pytest.raises(AttributeError):
        setattr(a, name, 1)
    with pytest.raises(AttributeError):
        delattr(a, name)


def test_attribute_order_in_class():
    names = [n for n in vars(kc.ndarray) if n in FLAG_VALUES or n in (
        "shape", "__array_interface__", "ndim", "size", "dtype", "flags", "T", "real", "is_complex", "imag")]
    assert names == ["shape", "__array_interface__", "ndim", "size", "dtype", "flags", "T", "real", "is_complex",
                     "imag"]


def test_getters_read_during_a_shared_borrow_and_leave_it_held():
    a = kc.array([[1.0, 2.0], [3.0, 4.0]])
    m = memoryview(a)  # the export holds a shared borrow until released
    for _ in range(3):
        assert a.shape == (2, 2) and a.ndim == 2 and a.size == 4
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        a.fill(0.0)
    m.release()
    a.fill(0.0)
    assert a.tolist() == [[0.0, 0.0], [0.0, 0.0]] and a.shape == (2, 2)


def test_getters_refused_during_an_exclusive_borrow():
    a = kc.array([[1.0, 2.0], [3.0, 4.0]])
    seen = {}
    names = ["shape", "ndim", "size", "dtype", "flags", "T", "real", "imag", "is_complex", "__array_interface__"]

    class Probe:
        def __float__(self):
            for n in names:
                try:
                    getattr(a, n)
                    seen[n] = "read"
                except RuntimeError as e:
                    seen[n] = str(e)
            return 1.0

    a[0] = Probe()
    assert seen == {n: "Already mutably borrowed" for n in names}
    assert a.tolist() == [[1, 2], [3, 4]]  # the probe's value went to the first element only
    assert a.shape == (2, 2)


def test_array_interface_nan_and_negative_zero_bits():
    a = kc.array([math.nan, -0.0, math.inf])
    data = a.__array_interface__["data"]
    vals = struct.unpack("<3d", data)
    assert math.isnan(vals[0]) and math.copysign(1, vals[1]) == -1 and vals[2] == math.inf
