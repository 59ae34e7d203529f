import importlib
import sys

import pytest

import kel_core as kc


def test_module_doc_and_all_bounds():
    assert kc.__doc__ == ""
    assert kc.__all__[:2] == ["ndarray", "ndarray_iter"]
    assert kc.__all__[-2:] == ["random", "linalg"]
    assert "ArrayFlags" not in kc.__all__
    assert "Generator" not in kc.__all__ and "RandomState" not in kc.__all__


def test_classes():
    nd = kc.ndarray
    assert nd.__module__ == "builtins"
    assert nd.__name__ == "ndarray" and nd.__qualname__ == "ndarray"
    assert nd.__hash__ is None
    assert nd.__text_signature__ == "(data)"
    assert kc.ndarray_iter.__doc__ == "ndarray 迭代器"
    with pytest.raises(TypeError):
        class Sub(nd):
            pass
    with pytest.raises(TypeError):
        kc.ndarray_iter()


def test_submodules_are_attributes_only():
    assert "kel_core.random" not in sys.modules
    with pytest.raises(ModuleNotFoundError):
        importlib.import_module("kel_core.random")
    assert kc.random.__name__ == "random"
    assert kc.linalg.__name__ == "linalg"
    assert not hasattr(kc, "Generator")
