import importlib
import subprocess
import sys
import types
import weakref

import pytest

import kel_core as kc

# The one list, in the tests, of everything the module, its submodules and its classes add,
# each in its fixed order. The two "polymul" entries belong to different subsystems (the
# mathematics one is replaced by the polynomial one).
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
    "polymul",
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
    "polymul", "polydiv", "poly_from_roots",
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
GENERATOR_METHODS = ["random", "standard_normal", "integers", "choice", "shuffle", "permutation", "uniform",
                     "normal", "beta", "gamma", "exponential", "binomial", "poisson", "weibull", "logistic",
                     "cauchy", "laplace"]
RANDOM_STATE_METHODS = ["rand", "randn", "randint", "random", "normal", "uniform", "seed"]
PARALLEL_CONTEXT_METHODS = ["__enter__", "__exit__"]


# ---- module body ------------------------------------------------------------------------

def test_module_doc_and_all_bounds():
    assert kc.__doc__ == ""
    assert kc.__all__[:4] == ["ndarray", "ndarray_iter", "array", "build_array"]
    assert "ArrayFlags" not in kc.__all__
    assert "Generator" not in kc.__all__ and "RandomState" not in kc.__all__
    assert not hasattr(kc, "ArrayFlags") and not hasattr(kc, "Generator")


def test_all_is_the_table_in_its_order():
    assert kc.__all__ == FULL


def test_every_entry_of_all_is_an_attribute_and_every_function_is_entered():
    for name in kc.__all__:
        assert hasattr(kc, name), name
    public = {n for n, v in vars(kc).items() if isinstance(v, (types.BuiltinFunctionType, type, types.ModuleType))}
    assert public == set(kc.__all__)


def test_polymul_is_the_later_registration():
    assert kc.__all__.count("polymul") == 2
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
    assert getattr(kc, name).__text_signature__ == sig


@pytest.mark.parametrize("name, want", [("random", RANDOM_ALL), ("linalg", LINALG_ALL)])
def test_submodules_are_attributes_only_and_list_the_table(name, want):
    assert f"kel_core.{name}" not in sys.modules
    with pytest.raises(ModuleNotFoundError):
        importlib.import_module(f"kel_core.{name}")
    sub = getattr(kc, name)
    assert isinstance(sub, types.ModuleType) and sub.__name__ == name
    assert sub.__all__ == want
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
    results = [a, a.copy(), next(iter(a)), kc.ndarray([1.0]), kc.add(a, a)]
    assert all(type(r) is nd for r in results)


def items_of(cls, kind):
    return [n for n, v in vars(cls).items() if type(v).__name__ == kind]


@pytest.mark.parametrize("cls, methods", [
    (kc.ndarray, list(NDARRAY_METHODS)), (kc.random.Generator, GENERATOR_METHODS),
    (kc.random.RandomState, RANDOM_STATE_METHODS), (kc.parallel_context, PARALLEL_CONTEXT_METHODS),
    (kc.ndarray_iter, [])])
def test_class_methods_are_the_table_in_its_order(cls, methods):
    assert items_of(cls, "method_descriptor") == methods


def test_ndarray_getters_and_signatures_follow_the_table():
    assert items_of(kc.ndarray, "getset_descriptor") == NDARRAY_GETTERS
    for n, sig in NDARRAY_METHODS.items():
        assert getattr(kc.ndarray, n).__text_signature__ == sig, n


@pytest.mark.parametrize("method", ["copy", "tolist", "conj", "conjugate", "argmin", "ravel"])
def test_self_only_methods_take_no_arguments(method):
    with pytest.raises(TypeError, match=rf"^ndarray\.{method}\(\) takes no arguments \(1 given\)$"):
        getattr(kc.array([1.0]), method)(1)


def test_ndarray_refuses_attributes_and_weak_references():
    a = kc.array([1.0, 2.0])
    with pytest.raises(AttributeError,
                       match=r"^'builtins\.ndarray' object has no attribute 'foo' and no __dict__ for setting new attributes$"):
        a.foo = 1
    for name in NDARRAY_GETTERS:
        with pytest.raises(AttributeError, match=rf"^attribute '{name}' of 'builtins\.ndarray' objects is not writable$"):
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
    return [kc.ndarray, kc.ndarray_iter, type(a.flags), kc.parallel_context]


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
    pc = kc.parallel_context
    assert pc.__text_signature__ == "(num_threads=0)"
    assert pc.__doc__.startswith("并行上下文管理器（Python 接口）")
    ctx = pc()
    assert ctx in {ctx}
    with pytest.raises(AttributeError):
        ctx.extra = 1
