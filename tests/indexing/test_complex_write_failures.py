"""What a failed write of a complex value leaves in a real array. Item assignment and
__setitem_slice__ give the array its zero imaginary part once the position (or the slice) is
read: a later failure leaves it complex, its `imag` all zeros and `data` as it was, an
earlier one leaves it real. setitem_multi and put leave a real array real whenever they fail."""
import pytest

import kel_core as kc


def row_major():
    return kc.array([[1, 2, 3], [4, 5, 6]])


def column_major():
    return kc.array([[1, 4], [2, 5], [3, 6]]).T  # 2x3 holding row_major()'s values, column-major


def one_row_column_major():
    return kc.array([[1], [2], [3]]).T  # 1x3 with column-major strides


def five_by_two():
    return kc.array([[0, 1], [2, 3], [4, 5], [6, 7], [8, 9]])


def set_item(index, value):
    def call(a):
        a[index] = value

    return call


SIX = [[1, 2, 3], [4, 5, 6]]
TEN = [[0, 1], [2, 3], [4, 5], [6, 7], [8, 9]]
COMPLEX3 = kc.array([1j, 2j, 3j])


@pytest.mark.parametrize(
    "make, call, error, message, is_complex, data, imag",
    [
        # Item assignment: the bounds test, the rank test and the value's conversion come first.
        (row_major, set_item(5, 1j), IndexError, "Index out of bounds", False, SIX, None),
        (lambda: kc.array(4.0), set_item(0, 1j), IndexError, "Scalar array does not support item assignment",
         False, 4.0, None),
        (row_major, set_item(0, [1, "x"]), TypeError, "Unsupported data type", False, SIX, None),
        # The layout test comes after the zero imaginary part.
        (column_major, set_item(0, 1 + 2j), ValueError, "Non-contiguous array", True, SIX, [[0.0] * 3] * 2),
        (column_major, set_item(1, [1j, 2, 3j]), ValueError, "Non-contiguous array", True, SIX, [[0.0] * 3] * 2),
        # Axes of length 1 are not looked at: the write goes ahead.
        (one_row_column_major, set_item(0, 1 + 2j), None, None, True, [[1, 2, 3]], [[2, 0, 0]]),
        # __setitem_slice__: the slice's own error comes first, the shapes after the zero imag.
        (five_by_two, lambda a: a.__setitem_slice__(slice(0, 2), COMPLEX3), ValueError,
         "Cannot broadcast value to slice shape", True, TEN, [[0.0] * 2] * 5),
        (five_by_two, lambda a: a.__setitem_slice__(slice(0, 2), [[1j, 2j]] * 3), ValueError,
         "Cannot broadcast value to slice shape", True, TEN, [[0.0] * 2] * 5),
        (five_by_two, lambda a: a.__setitem_slice__(slice(0, 2, 0), COMPLEX3), ValueError,
         "slice step cannot be zero", False, TEN, None),
        (lambda: kc.array(4.0), lambda a: a.__setitem_slice__(slice(0, 1), 1j), IndexError,
         "Scalar array does not support item assignment", False, 4.0, None),
        # setitem_multi and put stay real.
        (row_major, lambda a: kc.setitem_multi(a, (0,), [2, 3], kc.array([1j, 2j])),
         ValueError, "could not broadcast input array of size 2 into selection of size 3", False, SIX, None),
        (row_major, lambda a: kc.setitem_multi(a, (2,), [2, 3], 1j), IndexError, "Index out of bounds", False, SIX,
         None),
        (row_major, lambda a: kc.setitem_multi(a, (kc.array([0.0, 5.0]),), [2, 3], kc.array(1j)), IndexError,
         "Index out of bounds", False, SIX, None),
        (column_major, lambda a: a.put(kc.array([0.0]), kc.array([9 + 1j])), ValueError,
         "put requires contiguous array", False, SIX, None),
    ],
    ids=["a[5]=1j", "0-d a[0]=1j", "a[0]=[1,'x']", "column-major a[0]=1+2j", "column-major a[1]=[1j,2,3j]",
         "1x3 column-major a[0]=1+2j", "slice value (3,)", "slice value (3, 2)", "slice step 0", "0-d slice",
         "setitem_multi size", "setitem_multi bounds", "setitem_multi index array bounds",
         "put column-major"],
)
def test_failed_complex_writes(make, call, error, message, is_complex, data, imag):
    a = make()
    if error is None:
        call(a)
    else:
        with pytest.raises(error) as info:
            call(a)
        assert type(info.value) is error and str(info.value) == message
    assert a.is_complex is is_complex
    assert a.real.tolist() == data
    if imag is not None:
        assert a.imag.tolist() == imag


def test_a_refused_write_leaves_a_complex_array_of_the_old_values():
    a = column_major()
    with pytest.raises(ValueError, match="^Non-contiguous array$"):
        a[0] = 1 + 2j
    assert a.tolist() == [[1 + 0j, 2 + 0j, 3 + 0j], [4 + 0j, 5 + 0j, 6 + 0j]]
    assert a.dtype == "complex128"
    # The layout of data still refuses the next write, real or complex, and changes nothing.
    for value in (5j, 7):
        with pytest.raises(ValueError, match="^Non-contiguous array$"):
            a[1] = value
        assert a.real.tolist() == SIX and a.imag.tolist() == [[0.0] * 3] * 2
