// The one ordered name table: every name the module, its submodules and its classes get, in
// the order they are added. The module body and the class builder walk it. Adding a function:
// its KEL_FUNCTION in the subsystem's entries file and one line here.
#include "lib/py/registry.hpp"

namespace kel::reg {

namespace {

// A function step. The name is looked up within its family, so two families may each define the
// same one, as math and poly do with "polymul". For this kind the string serves only the lookup
// and the failure message: the attribute is set under the definition's own ml_name. A name that
// finds no definition stops the import with an internal failure, so a line here and its
// KEL_FUNCTION must agree in family and spelling.
#define FN(family, name) Step{Step::Function, Family::family, name}
// A class step. Classes are found by name alone, and add_steps does not read the family of such a
// step, so Family::count merely fills the field. The attribute name comes from the type's tp_name,
// without its "builtins." prefix, and not from the string given here.
#define CLASS(name) Step{Step::Class, Family::count, name}
// A submodule step, where both arguments matter: the family picks the table through
// submodule_steps, and the name becomes both the new module's __name__ and the attribute on its
// parent. For SUBMODULE(linalg, "linalg") a module called "linalg" is made, filled from kLinalg
// starting with "dot", and then attached.
#define SUBMODULE(family, name) Step{Step::Submodule, Family::family, name}

// Order has visible effects. add_steps goes from first to last and appends each name to __all__,
// which so begins "ndarray", "ndarray_iter", "array". Where a name comes twice, the later step
// replaces the attribute: "polymul" is set from math, then from poly, and the poly function is the
// one that stays, while __all__ lists the name twice. As __all__ also governs a star import, names
// with a leading underscore such as "_arange_arrays" are exported by it, and "sum" or "abs" hide
// the builtins there.
const Step kModule[] = {
    CLASS("ndarray"),
    CLASS("ndarray_iter"),

    // ---- the module body's own list ----
    FN(creation, "array"), FN(creation, "build_array"), FN(creation, "zeros"), FN(creation, "ones"),
    FN(creation, "eye"), FN(creation, "arange"), FN(creation, "linspace"), FN(creation, "full"),
    FN(creation, "empty"), FN(creation, "zeros_like"), FN(creation, "ones_like"), FN(creation, "empty_like"),
    FN(creation, "full_like"), FN(creation, "logspace"), FN(creation, "geomspace"), FN(creation, "meshgrid"),
    // mathematics, with the two-operand math functions in their places
    FN(math, "sin"), FN(math, "cos"), FN(math, "tan"), FN(math, "sqrt"), FN(math, "exp"), FN(math, "log"),
    FN(math, "log10"), FN(math, "log2"), FN(math, "log1p"), FN(math, "abs"), FN(math, "cosh"), FN(math, "sinh"),
    FN(math, "tanh"), FN(math, "acosh"), FN(math, "asinh"), FN(math, "atanh"), FN(math, "asin"),
    FN(math, "acos"), FN(math, "atan"), FN(math, "expm1"), FN(math, "trunc"), FN(math, "fix"),
    FN(math, "square"), FN(math, "cbrt"), FN(math, "sign"), FN(math, "reciprocal"), FN(math, "floor"),
    FN(math, "ceil"), FN(math, "round"), FN(binmath, "arctan2"), FN(math, "deg2rad"), FN(math, "rad2deg"),
    FN(binmath, "hypot"), FN(binmath, "gcd"), FN(binmath, "lcm"), FN(binmath, "nextafter"),
    FN(binmath, "copysign"), FN(binmath, "ldexp"), FN(math, "signbit"), FN(math, "rint"), FN(math, "spacing"),
    FN(math, "sinc"), FN(math, "heaviside"), FN(math, "clip"), FN(math, "cross"), FN(math, "frexp"),
    FN(math, "i0"), FN(math, "interp"), FN(math, "convolve"), FN(math, "correlate"), FN(math, "unwrap"),
    FN(math, "base_repr"), FN(binmath, "fmax"), FN(binmath, "fmin"), FN(math, "polymul"),
    // arithmetic
    FN(arith, "add"), FN(arith, "subtract"), FN(arith, "multiply"), FN(arith, "divide"), FN(arith, "power"),
    FN(arith, "mod_"),
    // comparisons
    FN(compare, "greater"), FN(compare, "less"), FN(compare, "equal"), FN(compare, "not_equal"),
    FN(compare, "greater_equal"), FN(compare, "less_equal"),
    // logic, closeness, extrema
    FN(logic, "logical_and"), FN(logic, "logical_or"), FN(logic, "logical_xor"), FN(logic, "isclose"),
    FN(logic, "allclose"), FN(logic, "array_equal"), FN(logic, "all"), FN(logic, "any"), FN(logic, "isnan"),
    FN(logic, "isinf"), FN(logic, "isfinite"), FN(logic, "maximum"), FN(logic, "minimum"),

    // ---- register_bitwise ----
    FN(bitwise, "invert"), FN(bitwise, "bitwise_and"), FN(bitwise, "bitwise_or"), FN(bitwise, "bitwise_xor"),
    FN(bitwise, "bitwise_not"), FN(bitwise, "left_shift"), FN(bitwise, "right_shift"), FN(bitwise, "binary_repr"),
    FN(bitwise, "packbits"), FN(bitwise, "unpackbits"), FN(bitwise, "bitwise_count"),

    // ---- register_statistics ----
    FN(statistics, "sum"), FN(statistics, "prod"), FN(statistics, "mean"), FN(statistics, "std"),
    FN(statistics, "var"), FN(statistics, "min"), FN(statistics, "max"), FN(statistics, "argmin"),
    FN(statistics, "argmax"), FN(statistics, "median"), FN(statistics, "average"), FN(statistics, "percentile"),
    FN(statistics, "ptp"), FN(statistics, "histogram"), FN(statistics, "histogram2d_qz"),
    FN(statistics, "corrcoef_qz"), FN(statistics, "cov"), FN(statistics, "bincount"),
    FN(statistics, "gradient"), FN(statistics, "diff"), FN(statistics, "trapz"), FN(statistics, "digitize"),
    FN(statistics, "argmax_axis"), FN(statistics, "argmin_axis"), FN(statistics, "nan_to_num"),
    FN(statistics, "ediff1d"), FN(statistics, "trim_zeros"), FN(statistics, "bincount_weighted"),
    FN(statistics, "nansum"), FN(statistics, "nanprod"), FN(statistics, "nanmax"), FN(statistics, "nanmin"),
    FN(statistics, "nanmean"), FN(statistics, "nanvar"), FN(statistics, "nanstd"),
    FN(statistics, "nanargmax_axis"), FN(statistics, "nanargmin_axis"), FN(statistics, "nancumsum"),
    FN(statistics, "nancumprod"),

    // ---- register_sorting ----
    FN(sorting, "sort"), FN(sorting, "argsort"), FN(sorting, "partition"), FN(sorting, "argpartition"),
    FN(sorting, "lexsort"), FN(sorting, "sort_complex"), FN(sorting, "searchsorted"),
    FN(sorting, "searchsorted_axis"),

    // ---- register_searching ----
    FN(searching, "where"), FN(searching, "nonzero"), FN(searching, "nonzero_arrs"), FN(searching, "argwhere"),
    FN(searching, "flatnonzero"), FN(searching, "count_nonzero"), FN(searching, "extract"),
    FN(searching, "select_qz"), FN(searching, "ix_qz"), FN(searching, "_arange_arrays"),

    // ---- register_setops ----
    FN(setops, "unique"), FN(setops, "unique_full"), FN(setops, "unique_axis"), FN(setops, "unique_all_qz"),
    FN(setops, "intersect1d"), FN(setops, "union1d"), FN(setops, "setdiff1d"), FN(setops, "setxor1d"),
    FN(setops, "isin"),

    // ---- register_manipulation ----
    FN(manipulation, "concatenate"), FN(manipulation, "stack"), FN(manipulation, "transpose"),
    FN(manipulation, "transpose_axes"), FN(manipulation, "moveaxis"), FN(manipulation, "swapaxes"),
    FN(manipulation, "vstack"), FN(manipulation, "hstack"), FN(manipulation, "column_stack"),
    FN(manipulation, "tile"), FN(manipulation, "squeeze"), FN(manipulation, "flatten"),
    FN(manipulation, "flatten_full"), FN(manipulation, "reshape"), FN(manipulation, "expand_dims"),
    FN(manipulation, "broadcast_to"), FN(manipulation, "roll"), FN(manipulation, "rot90"),
    FN(manipulation, "flip"), FN(manipulation, "resize_qz"), FN(manipulation, "delete_qz"),
    FN(manipulation, "insert_qz"), FN(manipulation, "split_qz"), FN(manipulation, "diag"),
    FN(manipulation, "tril_indices"), FN(manipulation, "triu_indices"), FN(manipulation, "atleast_1d"),
    FN(manipulation, "atleast_2d"), FN(manipulation, "atleast_3d"), FN(manipulation, "ravel_multi_index"),
    FN(manipulation, "unravel_index"), FN(manipulation, "place"), FN(manipulation, "fill_diagonal"),
    FN(manipulation, "putmask"), FN(manipulation, "take_along_axis"), FN(manipulation, "put_along_axis"),
    FN(manipulation, "diagonal_ext"), FN(manipulation, "choose"), FN(manipulation, "compress"),
    FN(manipulation, "copyto"),

    // ---- register_poly ----
    FN(poly, "polyval_qz"), FN(poly, "polyder_qz"), FN(poly, "polyint_qz"), FN(poly, "polyroots_qz"),
    FN(poly, "polyfit_qz"), FN(poly, "polyadd"), FN(poly, "polysub"), FN(poly, "polymul"), FN(poly, "polydiv"),
    FN(poly, "poly_from_roots"),

    // ---- register_io ----
    FN(io, "save_npy"), FN(io, "load_npy"), FN(io, "save_text"), FN(io, "load_text"), FN(io, "savez_npz"),
    FN(io, "load_npz"),

    // ---- register_buffer ----
    FN(buffer, "bytes_to_floats"), FN(buffer, "from_buffer_typed"), FN(buffer, "array_interface"),
    FN(buffer, "isum"), FN(buffer, "imax"), FN(buffer, "tuple_getitem"),

    // ---- register_formatting ----
    FN(formatting, "_format_complex_repr"), FN(formatting, "_format_complex_str"), FN(formatting, "_format_int_repr"),
    FN(formatting, "_format_int_str"), FN(formatting, "_format_float_repr"), FN(formatting, "_format_float_str"),
    FN(formatting, "_format_int_val_repr"), FN(formatting, "_format_int_val_str"),

    // ---- register_threadpool ----
    FN(threadpool, "set_num_threads"), FN(threadpool, "get_num_threads"), FN(threadpool, "get_num_cpus"),
    FN(threadpool, "get_parallel_thresholds"), FN(threadpool, "set_parallel_thresholds"),
    CLASS("parallel_context"),

    // ---- the late functions ----
    FN(indexing, "getitem_multi"), FN(indexing, "getitem_scalar"), FN(indexing, "setitem_multi"),
    FN(indexing, "iscomplex_cpx"), FN(indexing, "masked_select"), FN(fft, "py_fft_ndarray"),
    FN(fft, "py_ifft_ndarray"), FN(fft, "py_rfft_ndarray"), FN(fft, "py_irfft_ndarray"),

    // ---- the submodules ----
    SUBMODULE(random, "random"),
    SUBMODULE(linalg, "linalg"),
};

// ---- register_random: the submodule random ----
const Step kRandom[] = {
    FN(random, "seed"), FN(random, "rand"), FN(random, "randn"), FN(random, "randint"), FN(random, "uniform"),
    FN(random, "normal"), FN(random, "beta"), FN(random, "gamma"), FN(random, "exponential"),
    FN(random, "get_state"),
    CLASS("RandomState"),
    CLASS("Generator"),
};

// ---- register_linalg: the submodule linalg ----
const Step kLinalg[] = {
    FN(linalg, "dot"), FN(linalg, "vdot"), FN(linalg, "inner"), FN(linalg, "matmul"), FN(linalg, "inv"),
    FN(linalg, "det"), FN(linalg, "norm"), FN(linalg, "solve"), FN(linalg, "eig"), FN(linalg, "eigvals"),
    FN(linalg, "svd"), FN(linalg, "qr"), FN(linalg, "cholesky"), FN(linalg, "matrix_power"), FN(linalg, "pinv"),
    FN(linalg, "trace"), FN(linalg, "diagonal"), FN(linalg, "svdvals"), FN(linalg, "eigh"),
    FN(linalg, "solve_banded"),
};

#undef FN
#undef CLASS
#undef SUBMODULE

// ---- class ndarray ----
const char* const kNdarrayMethods[] = {
    "__getitem_slice__", "__setitem_slice__", "reshape", "flatten", "ravel", "squeeze", "copy", "tolist",
    "repeat", "fill", "astype", "conj", "conjugate", "__round__", "prod", "cumsum", "cumprod", "diagonal",
    "trace", "item", "take", "put", "resize", "sum", "mean", "std", "var", "min", "max", "argmin", "argmax",
    "all", "any", "nonzero", "clip", "sort", "argsort"};

// Attributes read without a call, so they have a list apart from the methods.
// "__array_interface__" belongs here because consumers such as NumPy read it as a plain attribute
// and expect a dict, not something to call. The module-level function "array_interface" is a
// separate step of the buffer family.
const char* const kNdarrayGetters[] = {"shape", "__array_interface__", "ndim", "size", "dtype", "flags",
                                       "T", "real", "is_complex", "imag"};

// ---- class Generator (random) ----
const char* const kGeneratorMethods[] = {"random",   "standard_normal", "integers", "choice",   "shuffle",
                                         "permutation", "uniform",      "normal",   "beta",     "gamma",
                                         "exponential", "binomial",     "poisson",  "weibull",  "logistic",
                                         "cauchy",   "laplace"};

// ---- class RandomState (random) ----
const char* const kRandomStateMethods[] = {"rand", "randn", "randint", "random", "normal", "uniform", "seed"};

// ---- class parallel_context ----
const char* const kParallelContextMethods[] = {"__enter__", "__exit__"};

}  // namespace

// The span refers to the static table itself, so it stays valid for the whole run and nothing is
// copied. Its length comes from the array type, so a step added to the table needs no count
// changed elsewhere.
std::span<const Step> module_steps() { return kModule; }

// add_steps calls this for a submodule step and walks the result as it does the module's own
// table, so a submodule table may hold functions, classes and further submodules alike. Because
// the same walk fills it, a submodule gets an __all__ of its own, apart from its parent's.
std::span<const Step> submodule_steps(Family f) {
  if (f == Family::random) return kRandom;
  if (f == Family::linalg) return kLinalg;
  // A family without a table gives an empty span, which add_steps takes as success: the submodule
  // would be added with no names and no error. A new submodule therefore needs its table, a branch
  // above and a SUBMODULE line in its parent's table.
  return {};
}

// Selecting by class keeps equal method names apart: "uniform" and "normal" stand in the tables of
// both Generator and RandomState, at different places. The span points into a static array of
// string literals, so a caller may keep it and pass the names to C functions that want a
// terminating NUL.
std::span<const char* const> method_order(Class c) {
  switch (c) {
    case Class::ndarray: return kNdarrayMethods;
    case Class::Generator: return kGeneratorMethods;
    case Class::RandomState: return kRandomStateMethods;
    case Class::parallel_context: return kParallelContextMethods;
    // Classes without a table of methods end here; "ndarray_iter", for one, has no case. The
    // default also keeps a compiler's usual switch warning from pointing at a newly added
    // enumerator, so a class that gains a table has to be given its case by hand.
    default: return {};
  }
}

// ndarray alone has a getter table, so one comparison does instead of a switch. For another class
// the empty span means that no getters are listed, not that the lookup failed. A class that gains
// getters needs its own table and a branch here.
std::span<const char* const> getter_order(Class c) {
  if (c == Class::ndarray) return kNdarrayGetters;
  return {};
}

}  // namespace kel::reg
