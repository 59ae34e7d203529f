// The functions of the submodule random: seeding, the base value and the eight samplers, all
// drawing from the calling thread's generator.
#include <cmath>
#include <vector>

#include "random/entries_common.hpp"

namespace kel::random {

using namespace kel::py;

// Reads and checks the Python arguments, then hands a shape and a distribution to one_or_fill,
// which returns one value for an empty shape and an array otherwise. The checks come before the
// first draw, so a refused call leaves the thread's stream where it was. An array call with a
// Distribution takes one word of that stream as its seed, while randint draws every value from the
// stream itself. rand and randn get their axes from dims_from_args.
Shape dims_from_args(std::span<PyObject* const> args) {
  Shape shape;
  for (PyObject* a : args) {
    uint64_t v;
    // A failed conversion can leave a Python error set, which must not outlive the skip: rand("x",
    // 3) has one axis of 3.
    if (conv::size_of(a, v)) shape.push_back(v);
    else PyErr_Clear();
  }
  return shape;
}

namespace {

KEL_FUNCTION(random, seed, "seed(val)", "") {
  const uint64_t val = args.u64(0);
  fix_random_base_seed(val);
  reseed_thread_generator(val);
  return Py_NewRef(Py_None);
}

KEL_FUNCTION(random, rand, "rand(*args)", "") {
  return one_or_fill(dims_from_args(args.varargs()), ThreadSource{}, Distribution::uniform(0.0, 1.0));
}

KEL_FUNCTION(random, randn, "randn(*args)", "") {
  return one_or_fill(dims_from_args(args.varargs()), ThreadSource{}, Distribution::normal(0.0, 1.0));
}

// Single values and arrays both hold doubles, so integers beyond 2^53 in magnitude may be rounded.
KEL_FUNCTION(random, randint, "randint(low, high, size=None)", "") {
  const int64_t low = args.i64(0), high = args.i64(1);
  const Shape shape = parse_size(args[2]);
  if (!(low < high)) reject(kUniformRange);
  const IntRange r = IntRange::of(low, high);
  return one_or_fill(
      shape, ThreadSource{}, [&](BlockGenerator& g) { return draw_int(g, r); },
      [&](BlockGenerator& g, double* out, size_t n) { fill_ints(g, r, out, n); });
}

KEL_FUNCTION(random, uniform, "uniform(low=0.0, high=1.0, size=None)", "") {
  const double low = args.f64_or(0, 0.0), high = args.f64_or(1, 1.0);
  const Shape shape = parse_size(args[2]);
  if (!(high > low)) reject(kUniformRange);
  // Finite bounds can still overflow here: from -1e308 to 1e308 the difference is infinite.
  if (!std::isfinite(high - low)) reject("Non-finite range in uniform distribution");
  return one_or_fill(shape, ThreadSource{}, Distribution::uniform(low, uniform_scale(low, high)));
}

KEL_FUNCTION(random, normal, "normal(loc=0.0, scale=1.0, size=None)", "") {
  const double loc = args.f64_or(0, 0.0), scale = args.f64_or(1, 1.0);
  const Shape shape = parse_size(args[2]);
  if (!std::isfinite(scale)) reject("variation parameter is non-finite in (log)normal distribution");
  return one_or_fill(shape, ThreadSource{}, Distribution::normal(loc, scale));
}

KEL_FUNCTION(random, beta, "beta(a, b, size=None)", "") {
  const double a = args.f64(0), b = args.f64(1);
  const Shape shape = parse_size(args[2]);
  // The negated comparison also refuses NaN, which a <= 0 would let through.
  if (!(a > 0)) reject("alpha is not positive in beta distribution");
  if (!(b > 0)) reject("beta is not positive in beta distribution");
  return one_or_fill(shape, ThreadSource{}, Distribution::of_beta(prepare_beta(a, b)));
}

KEL_FUNCTION(random, gamma, "gamma(shape_param, scale=1.0, size=None)", "") {
  const double k = args.f64(0), theta = args.f64_or(1, 1.0);
  const Shape shape = parse_size(args[2]);
  if (!(k > 0)) reject("shape is not positive in gamma distribution");
  if (!(theta > 0)) reject("scale is not positive in gamma distribution");
  return one_or_fill(shape, ThreadSource{}, Distribution::of_gamma(prepare_gamma(k, theta)));
}

KEL_FUNCTION(random, exponential, "exponential(scale=1.0, size=None)", "") {
  const double scale = args.f64_or(0, 1.0);
  const Shape shape = parse_size(args[1]);
  const double lambda = 1.0 / scale;
  // A scale of 0.0 makes lambda +inf and passes, ending as scale 0 again. The sign bit catches
  // -0.0, whose lambda is -inf, and -inf, whose lambda is -0.0 and would pass a test for lambda <
  // 0.
  if (std::isnan(lambda) || std::signbit(lambda))
    reject("lambda is negative (including -0.0) or NaN in exponential distribution");
  return one_or_fill(shape, ThreadSource{}, Distribution::exponential(1.0 / lambda));
}

KEL_FUNCTION_NOARGS(random, get_state, "get_state()", "") { return check(PyLong_FromUnsignedLongLong(random_base_seed())); }

}  // namespace

}  // namespace kel::random
