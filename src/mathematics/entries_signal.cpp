// convolve, correlate, unwrap, cross, base_repr and the module body's first polymul.
#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "lib/core/axes.hpp"
#include "lib/py/py.hpp"
#include "mathematics/mathematics.hpp"

namespace kel::math {

namespace {

// Correlation is convolution with v reversed. For a = [4, 5, 6] and v = [1, 2, 3] the reversed v
// is [3, 2, 1], and the one full-overlap element is 4*1 + 5*2 + 6*3 = 32.
PyObject* convolve_common(py::Args& args, const char* default_mode, bool reverse_v) {
  py::ArrayRef a = args.array(0);
  py::ArrayRef v = args.array(1);
  const std::string mode = args.has(2) ? args.str(2) : std::string(default_mode);
  // A row-major argument is read in place (its borrow is held throughout); v is copied when
  // it is reversed.
  std::vector<double> av, vv;
  // These views may point into av and vv, so the vectors must live, unresized, until the
  // convolution is done.
  std::span<const double> as, vs;
  if (a->data.is_c_contiguous()) {
    as = {a->data.ptr(), a->data.size()};
  } else {
    av = a->data.to_vector();
    as = av;
  }
  if (v->data.is_c_contiguous() && !reverse_v) {
    vs = {v->data.ptr(), v->data.size()};
  } else {
    vv = v->data.to_vector();
    if (reverse_v) std::reverse(vv.begin(), vv.end());
    vs = vv;
  }
  // The lock is released only inside the lambda. The result is unwrapped after it returns, because
  // raising an error or building the array needs the lock again.
  auto r = [&] {
    py::NoGil nogil;
    return convolve_with_mode(as, vs, mode);
  }();
  return py::wrap_real(py::unwrap(std::move(r)));
}

}  // namespace

KEL_FUNCTION(math, convolve, "convolve(a, v, mode=\"full\")", "") { return convolve_common(args, "full", false); }
KEL_FUNCTION(math, correlate, "correlate(a, v, mode=\"valid\")", "") { return convolve_common(args, "valid", true); }

KEL_FUNCTION(math, unwrap, "unwrap(p, discont=None, axis=..., period=6.283185307179587)", "相位解卷绕，沿指定轴") {
  py::ArrayRef p = args.array(0);
  std::optional<double> discont;
  if (args.has(1)) discont = args.f64(1);
  const int64_t axis = args.i64_or(2, -1);
  const double period = args.f64_or(3, 6.283185307179587);
  // Without discont the threshold is half a period, so the default period gives about 3.14159.
  const double disc = discont.value_or(period * 0.5);
  const NdArray& in = *p;
  // A 0-d input has no axis to normalise, so it returns as a copy before the axis is checked.
  if (in.ndim() == 0) return py::wrap_ndarray(in.clone());
  const size_t ax = py::unwrap(axes::normalize_axis(axis, in.ndim(), "Axis out of bounds"));
  return py::wrap_real(unwrap_lanes(in.data, ax, disc, period));
}

KEL_FUNCTION(math, cross, "cross(a, b)", "") {
  py::ArrayRef a = args.array(0);
  py::ArrayRef b = args.array(1);
  return py::wrap_real(py::unwrap(cross3(a->data, b->data)));
}

KEL_FUNCTION(math, base_repr, "base_repr(number, base=2, padding=0)", "将整数转换为给定进制的字符串") {
  const int64_t number = args.i64(0);
  const uint64_t base = args.u64_or(1, 2);
  // Tested before the cast to 32 bits, which would otherwise turn 4294967298 into a valid base 2.
  if (base > UINT32_MAX)
    args.with_note(1, [] {
      PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
      throw py::PyFail{};
    });
  const uint64_t padding = args.u64_or(2, 0);
  // A base outside 2..36 gives an empty string, not an error, and comes after padding is parsed,
  // so a bad padding still raises.
  if (base < 2 || base > 36) return py::check(PyUnicode_FromStringAndSize("", 0));
  const std::string digits = base_repr_digits(number, static_cast<uint32_t>(base));
  // Padding counts extra zeros, not a minimum width: -5 in base 2 with padding 3 has digits "101",
  // fixed = 4 and length 7, giving "-000101".
  const uint64_t fixed = digits.size() + (number < 0 ? 1 : 0);
  // The text is made in one piece; a length past what a str can hold is out of memory.
  if (padding > static_cast<uint64_t>(PY_SSIZE_T_MAX) - fixed) py::raise(ApiError::memory());
  const Py_ssize_t len = static_cast<Py_ssize_t>(padding + fixed);
  // A maximum character of 127 makes the string ASCII with one byte per character, which is what
  // lets the code below fill it through a char pointer.
  PyObject* s = py::check(PyUnicode_New(len, 127));
  char* out = static_cast<char*>(PyUnicode_DATA(s));
  if (number < 0) *out++ = '-';
  std::memset(out, '0', padding);
  std::memcpy(out + padding, digits.data(), digits.size());
  return s;
}

KEL_FUNCTION(math, polymul, "polymul(a1, a2)", "多项式乘法（系数按幂次降序），等价于离散卷积。") {
  py::ArrayRef a1 = args.array(0);
  py::ArrayRef a2 = args.array(1);
  return py::wrap_real(polymul_first(a1->data, a2->data));
}

}  // namespace kel::math
