// The one ordered name table: every name the module, its submodules and class ndarray get,
// in the order they are added. The module body and the class builder walk it; a name whose
// subsystem is not built is passed over, so the order holds as subsystems land. Adding a
// function: its definition in the subsystem's entries file and one line here.
#include "lib/py/registry.hpp"

namespace kel::reg {

namespace {

#define FN(family, name) Step{Step::Function, Family::family, name}
#define CLASS(name) Step{Step::Class, Family::count, name}
#define SUBMODULE(family, name) Step{Step::Submodule, Family::family, name}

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

    // ---- register_sorting ----
    FN(sorting, "sort"), FN(sorting, "argsort"), FN(sorting, "partition"), FN(sorting, "argpartition"),
    FN(sorting, "lexsort"), FN(sorting, "sort_complex"), FN(sorting, "searchsorted"),
    FN(sorting, "searchsorted_axis"),

    // ---- register_searching ----

    // ---- register_setops ----
    FN(setops, "unique"), FN(setops, "unique_full"), FN(setops, "unique_axis"), FN(setops, "unique_all_qz"),
    FN(setops, "intersect1d"), FN(setops, "union1d"), FN(setops, "setdiff1d"), FN(setops, "setxor1d"),
    FN(setops, "isin"),

    // ---- register_manipulation ----

    // ---- register_poly ----

    // ---- register_io ----

    // ---- register_buffer ----

    // ---- register_formatting ----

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
    CLASS("RandomState"),
    CLASS("Generator"),
};

// ---- register_linalg: the submodule linalg ----

#undef FN
#undef CLASS
#undef SUBMODULE

// ---- class ndarray ----
const char* const kNdarrayMethods[] = {
    "__getitem_slice__", "__setitem_slice__", "reshape", "flatten", "ravel", "squeeze", "copy", "tolist",
    "repeat", "fill", "astype", "conj", "conjugate", "__round__", "prod", "cumsum", "cumprod", "diagonal",
    "trace", "item", "take", "put", "resize", "sum", "mean", "std", "var", "min", "max", "argmin", "argmax",
    "all", "any", "nonzero", "clip", "sort", "argsort"};

const char* const kNdarrayGetters[] = {"shape", "__array_interface__", "ndim", "size", "dtype", "flags",
                                       "T", "real", "is_complex", "imag"};

}  // namespace

std::span<const Step> module_steps() { return kModule; }

std::span<const Step> submodule_steps(Family f) {
  if (f == Family::random) return kRandom;
  return {};
}

std::span<const char* const> method_order(Class c) {
  if (c == Class::ndarray) return kNdarrayMethods;
  return {};
}

std::span<const char* const> getter_order(Class c) {
  if (c == Class::ndarray) return kNdarrayGetters;
  return {};
}

}  // namespace kel::reg
