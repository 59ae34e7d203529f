import pytest

import kel_core as kc

# The order in which register_manipulation adds its functions.
TABLE = [
    "concatenate", "stack", "transpose", "transpose_axes", "moveaxis", "swapaxes", "vstack", "hstack",
    "column_stack", "tile", "squeeze", "flatten", "flatten_full", "reshape", "expand_dims", "broadcast_to",
    "roll", "rot90", "flip", "resize_qz", "delete_qz", "insert_qz", "split_qz", "diag", "tril_indices",
    "triu_indices", "atleast_1d", "atleast_2d", "atleast_3d", "ravel_multi_index", "unravel_index", "place",
    "fill_diagonal", "putmask", "take_along_axis", "put_along_axis", "diagonal_ext", "choose", "compress",
    "copyto",
]


def test_all_order_of_the_manipulation_block():
    present = [n for n in TABLE if hasattr(kc, n)]
    names = list(kc.__all__)
    start = names.index(present[0])
    assert names[start : start + len(present)] == present
    # after the set operations
    assert names[start - 1] == "isin"
    for n in present:
        assert names.count(n) == 1


@pytest.mark.parametrize(
    "fn, sig",
    [
        (kc.concatenate, "(arrays, axis)"),
        (kc.transpose_axes, "(a, axes=None)"),
        (kc.roll, "(a, shift, axis)"),
        (kc.rot90, "(a, k=1, axis1=0, axis2=1)"),
        (kc.flatten_full, '(a, order="C")'),
        (kc.diagonal_ext, "(a, offset=0, axis1=0, axis2=1)"),
        (kc.ndarray.reshape, "($self, shape)"),
        (kc.ndarray.repeat, "($self, repeats, axis=None)"),
        (kc.ndarray.resize, "($self, new_shape)"),
        (kc.ndarray.ravel, "($self)"),
    ],
)
def test_signature_lines(fn, sig):
    assert fn.__text_signature__ == sig
