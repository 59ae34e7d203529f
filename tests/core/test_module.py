import importlib
import subprocess
import sys
import types
import weakref

import pytest

import kel_core as kc

# The module body's additions in their fixed order. A subsystem that is not built yet adds
# nothing; the names that are there keep this relative order. The two "polymul" entries
# belong to different subsystems: each is tagged with a name of its own family.
BODY = [
    "ndarray", "ndarray_iter",
    # creation
    "array", "build_array", "zeros", "ones", "eye", "arange", "linspace", "full", "empty", "zeros_like",
    "ones_like", "empty_like", "full_like", "logspace", "geomspace", "meshgrid",
    # one-operand and two-operand mathematics
    "sin", "cos", "tan", "sqrt", "exp", "log", "log10", "log2", "log1p", "abs", "cosh", "sinh", "tanh",
    "acosh", "asinh", "atanh", "asin", "acos", "atan", "expm1", "trunc", "fix", "square", "cbrt", "sign",
    "reciprocal", "floor", "ceil", "round", "arctan2", "deg2rad", "rad2deg", "hypot", "gcd", "lcm",
    "nextafter", "copysign", "ldexp", "signbit", "rint", "spacing", "sinc", "heaviside", "clip", "cross",
    "frexp", "i0", "interp", "convolve", "correlate", "unwrap", "base_repr", "fmax", "fmin",
    ("polymul", "sin"),
    # arithmetic, comparisons, logic
    "add", "subtract", "multiply", "divide", "power", "mod_",
    "greater", "less", "equal", "not_equal", "greater_equal", "less_equal",
    "logical_and", "logical_or", "logical_xor", "isclose", "allclose", "array_equal", "all", "any", "isnan",
    "isinf", "isfinite", "maximum", "minimum",
]
ROUTINES = [
    # bitwise
    "invert", "bitwise_and", "bitwise_or", "bitwise_xor", "bitwise_not", "left_shift", "right_shift",
    "binary_repr", "packbits", "unpackbits", "bitwise_count",
    # statistics
    "sum", "prod", "mean", "std", "var", "min", "max", "argmin", "argmax", "median", "average", "percentile",
    "ptp", "histogram", "histogram2d_qz", "corrcoef_qz", "cov", "bincount", "gradient", "diff", "trapz",
    "digitize", "argmax_axis", "argmin_axis", "nan_to_num", "ediff1d", "trim_zeros", "bincount_weighted",
    "nansum", "nanprod", "nanmax", "nanmin", "nanmean", "nanvar", "nanstd", "nanargmax_axis",
    "nanargmin_axis", "nancumsum", "nancumprod",
    # sorting
    "sort", "argsort", "partition", "argpartition", "lexsort", "sort_complex", "searchsorted",
    "searchsorted_axis",
    # searching
    "where", "nonzero", "nonzero_arrs", "argwhere", "flatnonzero", "count_nonzero", "extract", "select_qz",
    "ix_qz", "_arange_arrays",
    # set operations
    "unique", "unique_full", "unique_axis", "unique_all_qz", "intersect1d", "union1d", "setdiff1d",
    "setxor1d", "isin",
    # manipulation
    "concatenate", "stack", "transpose", "transpose_axes", "moveaxis", "swapaxes", "vstack", "hstack",
    "column_stack", "tile", "squeeze", "flatten", "flatten_full", "reshape", "expand_dims", "broadcast_to",
    "roll", "rot90", "flip", "resize_qz", "delete_qz", "insert_qz", "split_qz", "diag", "tril_indices",
    "triu_indices", "atleast_1d", "atleast_2d", "atleast_3d", "ravel_multi_index", "unravel_index", "place",
    "fill_diagonal", "putmask", "take_along_axis", "put_along_axis", "diagonal_ext", "choose", "compress",
    "copyto",
    # polynomials
    "polyval_qz", "polyder_qz", "polyint_qz", "polyroots_qz", "polyfit_qz", "polyadd", "polysub",
    ("polymul", "polyadd"), "polydiv", "poly_from_roots",
    # files, buffers, formatting
    "save_npy", "load_npy", "save_text", "load_text", "savez_npz", "load_npz",
    "bytes_to_floats", "from_buffer_typed", "array_interface", "isum", "imax", "tuple_getitem",
    "_format_complex_repr", "_format_complex_str", "_format_int_repr", "_format_int_str",
    "_format_float_repr", "_format_float_str", "_format_int_val_repr", "_format_int_val_str",
    # worker pool
    "set_num_threads", "get_num_threads", "get_num_cpus", "get_parallel_thresholds",
    "set_parallel_thresholds", "parallel_context",
]
LATE = [
    "getitem_multi", "getitem_scalar", "setitem_multi", "iscomplex_cpx", "masked_select",
    "py_fft_ndarray", "py_ifft_ndarray", "py_rfft_ndarray", "py_irfft_ndarray",
    "random", "linalg",
]
FULL = BODY + ROUTINES + LATE

RANDOM_ALL = ["seed", "rand", "randn", "randint", "uniform", "normal", "beta", "gamma", "exponential",
              "get_state", "RandomState", "Generator"]
LINALG_ALL = ["dot", "vdot", "inner", "matmul", "inv", "det", "norm", "solve", "eig", "eigvals", "svd", "qr",
              "cholesky", "matrix_power", "pinv", "trace", "diagonal", "svdvals", "eigh", "solve_banded"]

# Methods and read-only attributes of ndarray, each list in its fixed order, with the
# signature line of every method.
NDARRAY_METHODS = {
    "__getitem_slice__": "($self, py_slice)", "__setitem_slice__": "($self, py_slice, value)",
    "reshape": "($self, shape)", "flatten": "($self)", "ravel": "($self)", "squeeze": "($self)",
    "copy": "($self)", "tolist": "($self)", "repeat": "($self, repeats, axis=None)", "fill": "($self, value)",
    "astype": "($self, dtype)", "conj": "($self)", "conjugate": "($self)", "__round__": "($self, ndigits)",
    "prod": "($self, axis=None, keepdims=False)", "cumsum": "($self, axis=None)",
    "cumprod": "($self, axis=None)", "diagonal": "($self, offset=0, axis1=0, axis2=1)",
    "trace": "($self, offset=0, axis1=0, axis2=1)", "item": "($self, *args)",
    "take": "($self, indices, axis)", "put": "($self, indices, values)", "resize": "($self, new_shape)",
    "sum": "($self, axis=None, keepdims=False)", "mean": "($self, axis=None, keepdims=False)",
    "std": "($self, axis=None, ddof=0, keepdims=False)", "var": "($self, axis=None, ddof=0, keepdims=False)",
    "min": "($self, axis=None, keepdims=False)", "max": "($self, axis=None, keepdims=False)",
    "argmin": "($self)", "argmax": "($self)", "all": "($self)", "any": "($self)", "nonzero": "($self)",
    "clip": "($self, a_min, a_max)", "sort": "($self, axis=...)", "argsort": "($self, axis=...)",
}
NDARRAY_GETTERS = ["shape", "__array_interface__", "ndim", "size", "dtype", "flags", "T", "real",
                   "is_complex", "imag"]


def expected_all(present):
    out = []
    for entry in FULL:
        name, family = entry if isinstance(entry, tuple) else (entry, entry)
        if name in present and family in present:
            out.append(name)
    return out


def names_of(entries):
    return {e[0] if isinstance(e, tuple) else e for e in entries}


# ---- module body ------------------------------------------------------------------------

def test_module_doc_and_all_bounds():
    assert kc.__doc__ == ""
    assert kc.__all__[:4] == ["ndarray", "ndarray_iter", "array", "build_array"]
    assert "ArrayFlags" not in kc.__all__
    assert "Generator" not in kc.__all__ and "RandomState" not in kc.__all__
    assert not hasattr(kc, "ArrayFlags") and not hasattr(kc, "Generator")


def test_all_keeps_the_fixed_order_of_registration():
    present = set(kc.__all__)
    assert present <= names_of(FULL), sorted(present - names_of(FULL))
    assert kc.__all__ == expected_all(present)


def test_every_entry_of_all_is_an_attribute_and_every_function_is_entered():
    for name in kc.__all__:
        assert hasattr(kc, name), name
    public = {n for n, v in vars(kc).items() if isinstance(v, (types.BuiltinFunctionType, type, types.ModuleType))}
    assert public == set(kc.__all__)


def test_polymul_is_the_later_registration():
    count = kc.__all__.count("polymul")
    assert count == ("sin" in kc.__all__) + ("polyadd" in kc.__all__)
    if "polyadd" in kc.__all__:
        assert kc.polymul.__text_signature__ == "(a, b)"


def test_functions_are_bound_to_the_module():
    funcs = [getattr(kc, n) for n in kc.__all__ if isinstance(getattr(kc, n), types.BuiltinFunctionType)]
    assert funcs
    for f in funcs:
        assert f.__module__ == kc.__name__ == "kel_core", f.__name__
        assert f.__self__ is kc


def test_every_function_documents_its_signature():
    for name in set(kc.__all__):
        f = getattr(kc, name)
        if isinstance(f, types.BuiltinFunctionType):
            assert f.__text_signature__ is not None, name
            assert f.__text_signature__.startswith("("), name


@pytest.mark.parametrize(
    "name, sig",
    [("add", "(x1, x2)"), ("subtract", "(x1, x2)"), ("multiply", "(x1, x2)"), ("divide", "(x1, x2)"),
     ("power", "(x1, x2)"), ("mod_", "(x1, x2)"), ("array", "(data)"), ("build_array", "(data)"),
     ("zeros", "(shape)"), ("ones", "(shape)"), ("zeros_like", "(a)"), ("ones_like", "(a)"),
     ("set_num_threads", "(num_threads=0)"), ("get_num_threads", "()"), ("get_num_cpus", "()"),
     ("get_parallel_thresholds", "()"), ("py_fft_ndarray", "(a)"), ("py_ifft_ndarray", "(a)"),
     ("py_rfft_ndarray", "(a)"), ("py_irfft_ndarray", "(a, n)")])
def test_signature_lines(name, sig):
    if not hasattr(kc, name):
        pytest.skip(f"{name} is not built")
    assert getattr(kc, name).__text_signature__ == sig


@pytest.mark.parametrize("name, want", [("random", RANDOM_ALL), ("linalg", LINALG_ALL)])
def test_submodules_appear_with_their_subsystem_and_are_attributes_only(name, want):
    assert hasattr(kc, name) == (name in kc.__all__)
    assert f"kel_core.{name}" not in sys.modules
    with pytest.raises(ModuleNotFoundError):
        importlib.import_module(f"kel_core.{name}")
    if not hasattr(kc, name):
        return
    sub = getattr(kc, name)
    assert isinstance(sub, types.ModuleType) and sub.__name__ == name
    assert sub.__all__ == [n for n in want if n in sub.__all__] and sub.__all__
    for n in sub.__all__:
        f = getattr(sub, n)
        if isinstance(f, types.BuiltinFunctionType):
            assert f.__module__ == name and f.__self__ is sub


def test_import_in_a_fresh_interpreter_leaves_the_lock_setting_alone():
    code = ("import sys\nbefore = sys._is_gil_enabled()\nimport kel_core\n"
            "print(before == sys._is_gil_enabled(), kel_core.__spec__.name)")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True, timeout=60)
    assert out.stdout.split() == ["True", "kel_core"]
    assert out.stderr == ""


# ---- classes --------------------------------------------------------------------------------

def test_ndarray_class():
    nd = kc.ndarray
    assert nd.__module__ == "builtins"
    assert nd.__name__ == "ndarray" and nd.__qualname__ == "ndarray"
    assert nd.__hash__ is None
    assert nd.__text_signature__ == "(data)"
    assert nd.__doc__.startswith("NdArray")  # the signature line is not part of the text
    a = kc.array([1.0, 2.0])
    results = [a, a.copy(), next(iter(a)), kc.ndarray([1.0])]
    if hasattr(kc, "add"):
        results.append(kc.add(a, a))
    assert all(type(r) is nd for r in results)


def test_ndarray_items_keep_the_table_order():
    names = list(vars(kc.ndarray))
    methods = [n for n in names if n in NDARRAY_METHODS]
    getters = [n for n in names if n in NDARRAY_GETTERS]
    assert methods == [n for n in NDARRAY_METHODS if n in methods]
    assert getters == [n for n in NDARRAY_GETTERS if n in getters]
    assert {"copy", "tolist", "fill", "astype", "item"} <= set(methods)
    assert {"shape", "ndim", "size", "dtype", "flags", "T", "real", "imag", "is_complex"} <= set(getters)
    for n in methods:
        assert getattr(kc.ndarray, n).__text_signature__ == NDARRAY_METHODS[n], n


@pytest.mark.parametrize("method", ["copy", "tolist", "conj", "conjugate", "argmin", "ravel"])
def test_self_only_methods_take_no_arguments(method):
    if not hasattr(kc.ndarray, method):
        pytest.skip(f"{method} is not built")
    with pytest.raises(TypeError, match=rf"^ndarray\.{method}\(\) takes no arguments \(1 given\)$"):
        getattr(kc.array([1.0]), method)(1)


def test_ndarray_refuses_attributes_and_weak_references():
    a = kc.array([1.0, 2.0])
    with pytest.raises(AttributeError,
                       match=r"^'builtins\.ndarray' object has no attribute 'foo' and no __dict__ for setting new attributes$"):
        a.foo = 1
    for name in NDARRAY_GETTERS:
        if hasattr(kc.ndarray, name):
            with pytest.raises(AttributeError,
                               match=rf"^attribute '{name}' of 'builtins\.ndarray' objects is not writable$"):
                setattr(a, name, (2,))
    with pytest.raises(TypeError, match=r"^cannot create weak reference to 'builtins\.ndarray' object$"):
        weakref.ref(a)
    assert a.tolist() == [1.0, 2.0]


def test_ndarray_is_unhashable():
    a = kc.array([1.0])
    with pytest.raises(TypeError, match=r"^unhashable type: 'builtins\.ndarray'$"):
        hash(a)
    with pytest.raises(TypeError):
        {a}
    with pytest.raises(TypeError):
        {a: 1}


def classes():
    a = kc.array([1.0, 2.0])
    out = [kc.ndarray, kc.ndarray_iter, type(a.flags)]
    if hasattr(kc, "parallel_context"):
        out.append(kc.parallel_context)
    return out


@pytest.mark.parametrize("cls", classes(), ids=lambda c: c.__name__)
def test_no_class_can_be_subclassed(cls):
    assert cls.__module__ == "builtins"
    with pytest.raises(TypeError, match=rf"^type 'builtins\.{cls.__name__}' is not an acceptable base type$"):
        type("Sub", (cls,), {})


def test_iterator_class():
    a = kc.array([[1.0, 2.0], [3.0, 4.0]])
    it = iter(a)
    assert type(it) is kc.ndarray_iter and iter(it) is it
    assert kc.ndarray_iter.__doc__ == "ndarray 迭代器"
    assert kc.ndarray_iter.__text_signature__ is None
    with pytest.raises(TypeError, match=r"^cannot create 'builtins\.ndarray_iter' instances$"):
        kc.ndarray_iter()
    with pytest.raises(AttributeError):
        it.x = 1
    assert hash(it) == hash(it)  # the identity hash of object


def test_array_flags_class_is_not_exported():
    a = kc.array([1.0])
    flags_type = type(a.flags)
    assert flags_type.__name__ == "ArrayFlags" and flags_type is type(kc.zeros((2,)).flags)
    assert flags_type.__doc__ == "ArrayFlags - 数组内存布局信息"
    assert not hasattr(kc, "ArrayFlags") and "ArrayFlags" not in kc.__all__
    with pytest.raises(TypeError, match=r"^cannot create 'builtins\.ArrayFlags' instances$"):
        flags_type()
    with pytest.raises(AttributeError, match=r"^attribute 'OWNDATA' of 'builtins\.ArrayFlags' objects is not writable$"):
        a.flags.OWNDATA = False
    assert {a.flags}  # hashable: identity hash


def test_parallel_context_class():
    if not hasattr(kc, "parallel_context"):
        pytest.skip("the pool is not built")
    pc = kc.parallel_context
    assert pc.__text_signature__ == "(num_threads=0)"
    assert pc.__doc__.startswith("并行上下文管理器（Python 接口）")
    ctx = pc()
    assert ctx in {ctx}
    with pytest.raises(AttributeError):
        ctx.extra = 1
