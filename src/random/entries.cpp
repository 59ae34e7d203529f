// The functions of the submodule random: seeding, the base value and the eight samplers, all
// drawing from the calling thread's generator.
#include <cmath>
#include <vector>

#include "random/entries_common.hpp"

namespace kel::random {

using namespace kel::py;

std::optional<uint64_t> as_u64(PyObject* o) {
  Ref idx(PyNumber_Index(o));
  if (!idx) return std::nullopt;
  const unsigned long long v = PyLong_AsUnsignedLongLong(idx.get());
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return std::nullopt;
  return uint64_t(v);
}

Shape parse_size(PyObject* size) {
  Shape shape;
  if (!size) return shape;
  if (auto n = as_u64(size)) {
    shape.push_back(*n);
    return shape;
  }
  PyErr_Clear();
  if (!PyTuple_Check(size) && !PyList_Check(size)) {
    PyErr_SetString(PyExc_ValueError, "size must be an integer or tuple");
    throw PyFail{};
  }
  // A list may change under another thread: read a snapshot of its items.
  Ref items(check(PySequence_Tuple(size)));
  const Py_ssize_t n = PyTuple_GET_SIZE(items.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    auto v = as_u64(PyTuple_GET_ITEM(items.get(), i));
    if (!v) throw PyFail{};
    shape.push_back(*v);
  }
  return shape;
}

Shape dims_from_args(std::span<PyObject* const> args) {
  Shape shape;
  for (PyObject* a : args) {
    if (auto v = as_u64(a)) shape.push_back(*v);
    else PyErr_Clear();
  }
  return shape;
}

void reject(const char* text) {
  PyErr_SetString(PyExc_ValueError, text);
  throw PyFail{};
}

namespace {

// The continuous samplers: one value with the lock held, or one seed draw and a fill without it.
PyObject* draw(const Shape& shape, const Distribution& d) {
  if (shape.empty()) {
    return wrap_ndarray(with_thread_generator([&](BlockGenerator& g) { return draw_scalar_array(g, d); }));
  }
  unwrap(checked_new_count(shape));
  const uint64_t seed = with_thread_generator([](BlockGenerator& g) { return draw_u64(g); });
  Array a = unwrap(released([&] { return fill_random(shape, seed, d); }));
  return wrap_real(std::move(a));
}

KEL_FUNCTION(random, seed, "seed(val)", "") {
  const uint64_t val = args.u64(0);
  fix_random_base_seed(val);
  reseed_thread_generator(val);
  return Py_NewRef(Py_None);
}

KEL_FUNCTION(random, rand, "rand(*args)", "") { return draw(dims_from_args(args.varargs()), Distribution::uniform(0.0, 1.0)); }

KEL_FUNCTION(random, randn, "randn(*args)", "") { return draw(dims_from_args(args.varargs()), Distribution::normal(0.0, 1.0)); }

KEL_FUNCTION(random, randint, "randint(low, high, size=None)", "") {
  const int64_t low = args.i64(0), high = args.i64(1);
  const Shape shape = parse_size(args[2]);
  if (!(low < high)) reject("low > high (or equal if exclusive) in uniform distribution");
  const IntRange r = IntRange::of(low, high);
  if (shape.empty())
    return wrap_real(Array::scalar(double(with_thread_generator([&](BlockGenerator& g) { return draw_int(g, r); }))));
  Array a = unwrap(Array::uninit(shape));
  double* out = a.ptr();
  const size_t n = a.size();
  with_thread_generator([&](BlockGenerator& g) { fill_ints(g, r, out, n); });
  return wrap_real(std::move(a));
}

KEL_FUNCTION(random, uniform, "uniform(low=0.0, high=1.0, size=None)", "") {
  const double low = args.f64_or(0, 0.0), high = args.f64_or(1, 1.0);
  const Shape shape = parse_size(args[2]);
  if (!(high > low)) reject("low > high (or equal if exclusive) in uniform distribution");
  if (!std::isfinite(high - low)) reject("Non-finite range in uniform distribution");
  return draw(shape, Distribution::uniform(low, uniform_scale(low, high)));
}

KEL_FUNCTION(random, normal, "normal(loc=0.0, scale=1.0, size=None)", "") {
  const double loc = args.f64_or(0, 0.0), scale = args.f64_or(1, 1.0);
  const Shape shape = parse_size(args[2]);
  if (!std::isfinite(scale)) reject("variation parameter is non-finite in (log)normal distribution");
  return draw(shape, Distribution::normal(loc, scale));
}

KEL_FUNCTION(random, beta, "beta(a, b, size=None)", "") {
  const double a = args.f64(0), b = args.f64(1);
  const Shape shape = parse_size(args[2]);
  if (!(a > 0)) reject("alpha is not positive in beta distribution");
  if (!(b > 0)) reject("beta is not positive in beta distribution");
  return draw(shape, Distribution::of_beta(prepare_beta(a, b)));
}

KEL_FUNCTION(random, gamma, "gamma(shape_param, scale=1.0, size=None)", "") {
  const double k = args.f64(0), theta = args.f64_or(1, 1.0);
  const Shape shape = parse_size(args[2]);
  if (!(k > 0)) reject("shape is not positive in gamma distribution");
  if (!(theta > 0)) reject("scale is not positive in gamma distribution");
  return draw(shape, Distribution::of_gamma(prepare_gamma(k, theta)));
}

KEL_FUNCTION(random, exponential, "exponential(scale=1.0, size=None)", "") {
  const double scale = args.f64_or(0, 1.0);
  const Shape shape = parse_size(args[1]);
  const double lambda = 1.0 / scale;
  if (std::isnan(lambda) || std::signbit(lambda))
    reject("lambda is negative (including -0.0) or NaN in exponential distribution");
  return draw(shape, Distribution::exponential(1.0 / lambda));
}

KEL_FUNCTION_NOARGS(random, get_state, "get_state()", "") { return check(PyLong_FromUnsignedLongLong(random_base_seed())); }

}  // namespace

}  // namespace kel::random
