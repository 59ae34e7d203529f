// The logic, closeness and extremum instances, the element tests, the whole-array walks, and
// their module functions and ndarray methods. Everything keeps the interpreter lock for the
// whole call; only `data` is read, so complex operands count by their real parts.
#include "lib/arith/logic.hpp"

#include <algorithm>
#include <cstdint>

#include "lib/core/elementwise.hpp"
#include "lib/py/py.hpp"

namespace kel {

KResult<Array> broadcast_logical_and(const Array& a, const Array& b) {
  return broadcast_binary(a, b, rules::LogicalAnd{});
}
KResult<Array> broadcast_logical_or(const Array& a, const Array& b) { return broadcast_binary(a, b, rules::LogicalOr{}); }
KResult<Array> broadcast_logical_xor(const Array& a, const Array& b) {
  return broadcast_binary(a, b, rules::LogicalXor{});
}
KResult<Array> broadcast_isclose(const Array& a, const Array& b, double atol, double rtol) {
  return broadcast_binary(a, b, rules::IsClose{atol, rtol});
}
KResult<Array> broadcast_maximum(const Array& a, const Array& b) { return broadcast_binary(a, b, rules::Maximum{}); }
KResult<Array> broadcast_minimum(const Array& a, const Array& b) { return broadcast_binary(a, b, rules::Minimum{}); }

Array isnan_array(const Array& x) { return elementwise::map_real_sequential(x, rules::IsNan{}); }
Array isinf_array(const Array& x) { return elementwise::map_real_sequential(x, rules::IsInf{}); }
Array isfinite_array(const Array& x) { return elementwise::map_real_sequential(x, rules::IsFinite{}); }

namespace {

// One array's elements in its own row-major order, as runs: the whole block when it is
// row-major contiguous, otherwise one run per row of the last axis longer than 1.
class RowRuns {
 public:
  explicit RowRuns(const Array& a) : p_(a.ptr()) {
    if (a.empty()) {
      done_ = true;
      return;
    }
    if (a.is_c_contiguous()) {
      len_ = a.size();
      return;
    }
    for (size_t i = 0; i < a.ndim(); ++i)
      if (a.dim(i) != 1) dims_.push_back(a.dim(i)), steps_.push_back(a.stride(i));
    len_ = dims_.back();
    step_ = steps_.back();
    dims_.pop_back();
    steps_.pop_back();
    idx_.resize(dims_.size(), 0);
  }

  // The next run, or false when every element has been handed out.
  bool next(const double*& p, size_t& len, ptrdiff_t& step) {
    if (done_) return false;
    p = p_, len = len_, step = step_;
    advance();
    return true;
  }

 private:
  void advance() {
    for (size_t ax = dims_.size(); ax-- > 0;) {
      if (++idx_[ax] < dims_[ax]) {
        p_ += steps_[ax];
        return;
      }
      p_ -= steps_[ax] * static_cast<ptrdiff_t>(dims_[ax] - 1);
      idx_[ax] = 0;
    }
    done_ = true;
  }

  const double* p_;
  size_t len_ = 1;
  ptrdiff_t step_ = 1;
  Shape dims_;  // the axes above the run's
  Strides steps_;
  Shape idx_;
  bool done_ = false;
};

// Unit-stride runs are tested in blocks without a branch per element, so the loop
// vectorises; a hit ends the scan at the end of its block.
inline constexpr size_t kBlock = 64;

template <class Hit>
bool hit_in_run(const double* p, ptrdiff_t s, size_t n, const Hit& hit) {
  if (s == 1) {
    size_t i = 0;
    for (; i + kBlock <= n; i += kBlock) {
      uint64_t h = 0;
      for (size_t j = 0; j < kBlock; ++j) h |= hit(p[i + j]);
      if (h) return true;
    }
    for (; i < n; ++i)
      if (hit(p[i])) return true;
    return false;
  }
  for (size_t i = 0; i < n; ++i)
    if (hit(p[static_cast<ptrdiff_t>(i) * s])) return true;
  return false;
}

template <class Hit>
bool hit_in_pair_run(const double* a, ptrdiff_t sa, const double* b, ptrdiff_t sb, size_t n, const Hit& hit) {
  if (sa == 1 && sb == 1) {
    size_t i = 0;
    for (; i + kBlock <= n; i += kBlock) {
      uint64_t h = 0;
      for (size_t j = 0; j < kBlock; ++j) h |= hit(a[i + j], b[i + j]);
      if (h) return true;
    }
    for (; i < n; ++i)
      if (hit(a[i], b[i])) return true;
    return false;
  }
  for (size_t i = 0; i < n; ++i) {
    const ptrdiff_t k = static_cast<ptrdiff_t>(i);
    if (hit(a[k * sa], b[k * sb])) return true;
  }
  return false;
}

template <class Hit>
bool some_element(const Array& x, const Hit& hit) {
  RowRuns runs(x);
  const double* p;
  size_t n;
  ptrdiff_t s;
  while (runs.next(p, n, s))
    if (hit_in_run(p, s, n, hit)) return true;
  return false;
}

// Pairs the k-th elements of a and b (equal counts), each in its own row-major order.
template <class Hit>
bool some_pair(const Array& a, const Array& b, const Hit& hit) {
  RowRuns ra(a), rb(b);
  const double *pa = nullptr, *pb = nullptr;
  size_t na = 0, nb = 0;
  ptrdiff_t sa = 1, sb = 1;
  for (;;) {
    if (na == 0 && !ra.next(pa, na, sa)) return false;
    if (nb == 0 && !rb.next(pb, nb, sb)) return false;
    const size_t n = std::min(na, nb);
    if (hit_in_pair_run(pa, sa, pb, sb, n, hit)) return true;
    na -= n, nb -= n;
    if (na) pa += static_cast<ptrdiff_t>(n) * sa;
    if (nb) pb += static_cast<ptrdiff_t>(n) * sb;
  }
}

}  // namespace

bool array_all(const Array& x) {
  return !some_element(x, [](double v) { return v == 0.0; });
}

bool array_any(const Array& x) {
  return some_element(x, [](double v) { return v != 0.0; });
}

bool allclose_arrays(const Array& a, const Array& b, double rtol, double atol) {
  if (a.size() != b.size()) return false;
  return !some_pair(a, b, [atol, rtol](double x, double y) { return std::fabs(x - y) > atol + rtol * std::fabs(y); });
}

bool array_equal_arrays(const Array& a, const Array& b) {
  if (a.shape() != b.shape()) return false;
  return !some_pair(a, b, [](double x, double y) { return !(x == y); });
}

namespace {

using Instance = KResult<Array> (*)(const Array&, const Array&);

// The two-operand functions with one body: x1's data first, x2's second.
PyObject* binary_call(py::Args& args, Instance instance) {
  py::ArrayRef x1 = args.array(0);
  py::ArrayRef x2 = args.array(1);
  return py::wrap_real(py::unwrap(instance(x1->data, x2->data)));
}

PyObject* to_bool(bool v) { return py::check(PyBool_FromLong(v)); }

KEL_FUNCTION(logic, logical_and, "logical_and(x1, x2)", "") { return binary_call(args, broadcast_logical_and); }
KEL_FUNCTION(logic, logical_or, "logical_or(x1, x2)", "") { return binary_call(args, broadcast_logical_or); }
KEL_FUNCTION(logic, logical_xor, "logical_xor(x1, x2)", "") { return binary_call(args, broadcast_logical_xor); }
KEL_FUNCTION(logic, maximum, "maximum(x1, x2)", "") { return binary_call(args, broadcast_maximum); }
KEL_FUNCTION(logic, minimum, "minimum(x1, x2)", "") { return binary_call(args, broadcast_minimum); }

// Errors come in the order a, b, rtol, atol; an explicit None is no omission.
KEL_FUNCTION(logic, isclose, "isclose(a, b, rtol=1e-05, atol=1e-08)", "") {
  py::ArrayRef a = args.array(0);
  py::ArrayRef b = args.array(1);
  const double rtol = args.f64_or(2, 1e-05);
  const double atol = args.f64_or(3, 1e-08);
  return py::wrap_real(py::unwrap(broadcast_isclose(a->data, b->data, atol, rtol)));
}

KEL_FUNCTION(logic, allclose, "allclose(a, b, rtol, atol)", "") {
  py::ArrayRef a = args.array(0);
  py::ArrayRef b = args.array(1);
  const double rtol = args.f64(2);
  const double atol = args.f64(3);
  return to_bool(allclose_arrays(a->data, b->data, rtol, atol));
}

KEL_FUNCTION(logic, array_equal, "array_equal(a, b)", "") {
  py::ArrayRef a = args.array(0);
  py::ArrayRef b = args.array(1);
  return to_bool(array_equal_arrays(a->data, b->data));
}

KEL_FUNCTION_NAMED(logic, f_all, "all", "all(a)", "") { return to_bool(array_all(args.array(0)->data)); }
KEL_FUNCTION_NAMED(logic, f_any, "any", "any(a)", "") { return to_bool(array_any(args.array(0)->data)); }

KEL_FUNCTION_NAMED(logic, f_isnan, "isnan", "isnan(x)", "") { return py::wrap_real(isnan_array(args.array(0)->data)); }
KEL_FUNCTION_NAMED(logic, f_isinf, "isinf", "isinf(x)", "") { return py::wrap_real(isinf_array(args.array(0)->data)); }
KEL_FUNCTION_NAMED(logic, f_isfinite, "isfinite", "isfinite(x)", "") {
  return py::wrap_real(isfinite_array(args.array(0)->data));
}

KEL_METHOD_NOARGS(ndarray, nd_all, "all", "all($self)", "") { return to_bool(array_all(py::self_shared(self)->data)); }
KEL_METHOD_NOARGS(ndarray, nd_any, "any", "any($self)", "") { return to_bool(array_any(py::self_shared(self)->data)); }

}  // namespace

}  // namespace kel
