import pytest

import kel_core as kc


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
