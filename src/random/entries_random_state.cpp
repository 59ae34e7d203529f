// Class RandomState: every value and every fill seed comes straight from the object's own
// generator, under its lock; the lock is never held across a fill or a call into Python.
#include <cmath>
#include <mutex>
#include <vector>

#include "lib/py/classes.hpp"
#include "random/entries_common.hpp"

namespace kel::random {
namespace {

using namespace kel::py;

// The positional arguments are the dimensions themselves, unlike state_random, which draws from
// the same distribution but takes one size argument.
KEL_METHOD(RandomState, state_rand, "rand", "rand($self, *args)", "") {
  PyRngObject* o = as_rng_object(args.self());
  SharedBorrow hold = borrow_rng_object(o);
  return one_or_fill(dims_from_args(args.varargs()), ObjectSource{o}, Distribution::uniform(0.0, 1.0));
}

KEL_METHOD(RandomState, state_randn, "randn", "randn($self, *args)", "") {
  PyRngObject* o = as_rng_object(args.self());
  SharedBorrow hold = borrow_rng_object(o);
  return one_or_fill(dims_from_args(args.varargs()), ObjectSource{o}, Distribution::normal(0.0, 1.0));
}

// Conversions and checks come before one_or_fill, so a rejected call leaves the object's stream
// where it was.
KEL_METHOD(RandomState, state_randint, "randint", "randint($self, low, high=None, size=None)", "") {
  PyRngObject* o = as_rng_object(args.self());
  SharedBorrow hold = borrow_rng_object(o);
  const int64_t low = args.i64(0);
  const bool has_high = args.has(1);
  const int64_t high = has_high ? args.i64(1) : 0;
  const Shape shape = parse_size(args[2]);
  // With high absent, the single bound is the exclusive end and the range starts at 0: randint(5)
  // gives start 0, end 5 and values 0 to 4.
  const int64_t start = has_high ? low : 0, end = has_high ? high : low;
  // An empty range must stop here: a width of 0 would reach draw_int's threshold as a modulus of
  // zero.
  if (!(start < end)) reject(kUniformRange);
  const IntRange r = IntRange::of(start, end);
  // The single draw stays an int64_t, while the fill stores doubles, so array values beyond 2^53
  // in magnitude may be rounded.
  return one_or_fill(
      shape, ObjectSource{o}, [&](BlockGenerator& g) { return draw_int(g, r); },
      [&](BlockGenerator& g, double* out, size_t n) { fill_ints(g, r, out, n); });
}

KEL_METHOD(RandomState, state_random, "random", "random($self, size=None)", "") {
  PyRngObject* o = as_rng_object(args.self());
  SharedBorrow hold = borrow_rng_object(o);
  return one_or_fill(parse_size(args[0]), ObjectSource{o}, Distribution::uniform(0.0, 1.0));
}

KEL_METHOD(RandomState, state_normal, "normal", "normal($self, loc=0.0, scale=1.0, size=None)", "") {
  PyRngObject* o = as_rng_object(args.self());
  SharedBorrow hold = borrow_rng_object(o);
  const double loc = args.f64_or(0, 0.0), scale = args.f64_or(1, 1.0);
  const Shape shape = parse_size(args[2]);
  if (!std::isfinite(scale)) reject("variation parameter is non-finite in (log)normal distribution");
  return one_or_fill(shape, ObjectSource{o}, Distribution::normal(loc, scale));
}

KEL_METHOD(RandomState, state_uniform, "uniform", "uniform($self, low=0.0, high=1.0, size=None)", "") {
  PyRngObject* o = as_rng_object(args.self());
  SharedBorrow hold = borrow_rng_object(o);
  const double low = args.f64_or(0, 0.0), high = args.f64_or(1, 1.0);
  const Shape shape = parse_size(args[2]);
  // Written as a negated comparison so that a NaN bound is rejected too.
  if (!(high > low)) reject(kUniformRange);
  // Finite bounds can still overflow: -1e308 and 1e308 differ by 2e308, which is infinite as a
  // double.
  if (!std::isfinite(high - low)) reject("Non-finite range in uniform distribution");
  return one_or_fill(shape, ObjectSource{o}, Distribution::uniform(low, uniform_scale(low, high)));
}

KEL_METHOD(RandomState, state_seed, "seed", "seed($self, val)", "") {
  PyRngObject* o = as_rng_object(args.self());
  SharedBorrow hold = borrow_rng_object(o);
  // Converted and built before the lock is taken, so a bad seed value throws with the old
  // generator intact.
  const BlockGenerator fresh = generator_from_seed(args.u64(0));
  {
    std::lock_guard<std::mutex> lock(o->rng_lock);
    // The whole state is replaced, buffered and precomputed blocks included, so the next draw
    // starts at block 0 of the new key.
    o->rng() = fresh;
  }
  return Py_NewRef(Py_None);
}

using RandomStateClass = RngClass<reg::Class::RandomState, "RandomState">;

}  // namespace

KEL_REGISTER_CLASS("RandomState", RandomStateClass::type);

}  // namespace kel::random
