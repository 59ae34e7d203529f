// Class Generator: each call takes exactly one word of the object's stream, either as the seed
// of a chunked fill or as the seed of a generator made for the call, so a call's values depend
// only on the object's seed and the number of calls before it.
#include <cmath>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include "lib/py/classes.hpp"
#include "random/entries_common.hpp"

namespace kel::random {
namespace {

using namespace kel::py;

BlockGenerator draw_call_generator(PyRngObject* o) { return generator_from_seed(draw_object_word(o)); }

// Unit values unit52 of one draw each, then f(u) of each in place. The call generator is new,
// so its draws are those the kernel's uniform conversion reads (0 + 1 u is u); it is dropped
// after the fill.
template <class F>
PyObject* of_unit52(PyRngObject* o, const Shape& shape, F&& f) {
  return of_unit52(o, shape, f, [](double*, size_t) {}, f);
}
// The same with f(u) split into rest(first(u)), first run over the whole array: one value by f,
// a fill by first, then rest.
template <class F, class First, class Rest>
PyObject* of_unit52(PyRngObject* o, const Shape& shape, F&& f, First&& first, Rest&& rest) {
  return one_or_fill(
      shape, CallSource{o}, [&](BlockGenerator& g) { return f(unit52(draw_u64(g))); },
      [&](BlockGenerator& g, double* out, size_t n) {
        chacha::active().uniform(g.key, 0.0, 1.0, out, n);
        first(out, n);
        for (size_t i = 0; i < n; ++i) out[i] = rest(out[i]);
      });
}

#define GENERATOR_METHOD(ident, pyname, sigline) \
  KEL_METHOD(Generator, ident, pyname, sigline, "")

#define SELF_UNDER_BORROW                        \
  PyRngObject* o = as_rng_object(args.self()); \
  SharedBorrow self_hold = borrow_rng_object(o)

// ---- continuous distributions ----------------------------------------------------------------

GENERATOR_METHOD(gen_random, "random", "random($self, size=None)") {
  SELF_UNDER_BORROW;
  return one_or_fill(parse_size(args[0]), CallSource{o}, Distribution::uniform(0.0, 1.0));
}

GENERATOR_METHOD(gen_standard_normal, "standard_normal", "standard_normal($self, size=None)") {
  SELF_UNDER_BORROW;
  return one_or_fill(parse_size(args[0]), CallSource{o}, Distribution::normal(0.0, 1.0));
}

GENERATOR_METHOD(gen_uniform, "uniform", "uniform($self, low=0.0, high=1.0, size=None)") {
  SELF_UNDER_BORROW;
  const double low = args.f64_or(0, 0.0), high = args.f64_or(1, 1.0);
  const Shape shape = parse_size(args[2]);
  if (!(high > low)) reject(kUniformRange);
  if (!std::isfinite(high - low)) reject("Non-finite range in uniform distribution");
  return one_or_fill(shape, CallSource{o}, Distribution::uniform(low, uniform_scale(low, high)));
}

GENERATOR_METHOD(gen_normal, "normal", "normal($self, loc=0.0, scale=1.0, size=None)") {
  SELF_UNDER_BORROW;
  const double loc = args.f64_or(0, 0.0), scale = args.f64_or(1, 1.0);
  const Shape shape = parse_size(args[2]);
  if (!std::isfinite(scale)) reject("variation parameter is non-finite in (log)normal distribution");
  return one_or_fill(shape, CallSource{o}, Distribution::normal(loc, scale));
}

GENERATOR_METHOD(gen_beta, "beta", "beta($self, a, b, size=None)") {
  SELF_UNDER_BORROW;
  const double a = args.f64(0), b = args.f64(1);
  const Shape shape = parse_size(args[2]);
  if (!(a > 0)) reject("alpha is not positive in beta distribution");
  if (!(b > 0)) reject("beta is not positive in beta distribution");
  return one_or_fill(shape, CallSource{o}, Distribution::of_beta(prepare_beta(a, b)));
}

GENERATOR_METHOD(gen_gamma, "gamma", "gamma($self, shape_param, scale=1.0, size=None)") {
  SELF_UNDER_BORROW;
  const double k = args.f64(0), theta = args.f64_or(1, 1.0);
  const Shape shape = parse_size(args[2]);
  if (!(k > 0)) reject("shape is not positive in gamma distribution");
  if (!(theta > 0)) reject("scale is not positive in gamma distribution");
  return one_or_fill(shape, CallSource{o}, Distribution::of_gamma(prepare_gamma(k, theta)));
}

GENERATOR_METHOD(gen_exponential, "exponential", "exponential($self, scale=1.0, size=None)") {
  SELF_UNDER_BORROW;
  const double scale = args.f64_or(0, 1.0);
  const Shape shape = parse_size(args[1]);
  const double rate = 1.0 / scale;
  if (std::isnan(rate) || std::signbit(rate))
    reject("lambda is negative (including -0.0) or NaN in exponential distribution");
  return one_or_fill(shape, CallSource{o}, Distribution::exponential(1.0 / rate));
}

GENERATOR_METHOD(gen_weibull, "weibull", "weibull($self, a, scale=1.0, size=None)") {
  SELF_UNDER_BORROW;
  const double a = args.f64(0), scale = args.f64_or(1, 1.0);
  const Shape shape = parse_size(args[2]);
  if (!(scale > 0)) reject("scale is not positive in Weibull distribution");
  if (!(a > 0)) reject("shape is not positive in Weibull distribution");
  return one_or_fill(shape, CallSource{o}, Distribution::weibull(1.0 / a, scale));
}

GENERATOR_METHOD(gen_cauchy, "cauchy", "cauchy($self, loc=0.0, scale=1.0, size=None)") {
  SELF_UNDER_BORROW;
  const double loc = args.f64_or(0, 0.0), scale = args.f64_or(1, 1.0);
  const Shape shape = parse_size(args[2]);
  if (!(scale > 0)) reject("scale is not positive in Cauchy distribution");
  return one_or_fill(shape, CallSource{o}, Distribution::cauchy(loc, scale));
}

GENERATOR_METHOD(gen_logistic, "logistic", "logistic($self, loc=0.0, scale=1.0, size=None)") {
  SELF_UNDER_BORROW;
  const double loc = args.f64_or(0, 0.0), scale = args.f64_or(1, 1.0);
  const Shape shape = parse_size(args[2]);
  // The odds u / (1 - u) first, in a pass of their own that vectorises, then the logarithms.
  return of_unit52(o, shape, [&](double u) { return logistic_of(u, loc, scale); },
                   [](double* v, size_t n) {
                     for (size_t i = 0; i < n; ++i) v[i] = v[i] / (1.0 - v[i]);
                   },
                   [&](double odds) { return loc + scale * std::log(odds); });
}

GENERATOR_METHOD(gen_laplace, "laplace", "laplace($self, loc=0.0, scale=1.0, size=None)") {
  SELF_UNDER_BORROW;
  const double loc = args.f64_or(0, 0.0), scale = args.f64_or(1, 1.0);
  const Shape shape = parse_size(args[2]);
  return of_unit52(o, shape, [&](double u) { return laplace_of(u, loc, scale); });
}

// ---- integers and discrete distributions ---------------------------------------------------

GENERATOR_METHOD(gen_integers, "integers", "integers($self, low, high=None, size=None, endpoint=False)") {
  SELF_UNDER_BORROW;
  const int64_t low = args.i64(0);
  const std::optional<int64_t> high = args.has(1) ? std::optional<int64_t>(args.i64(1)) : std::nullopt;
  const bool endpoint = args.boolean_or(3, false);
  // 128-bit bounds: an end of 2^63 - 1 with the endpoint included does not wrap.
  const __int128 start = high ? low : 0;
  const __int128 end = (high ? *high : low) + __int128(endpoint ? 1 : 0);
  if (end <= start) reject("high must be > low");
  const Shape shape = parse_size(args[2]);
  const unsigned __int128 width = static_cast<unsigned __int128>(end - start);
  if (width == (static_cast<unsigned __int128>(1) << 64)) {
    // Every 64-bit value: the start plus one raw draw, wrapping.
    const uint64_t base = uint64_t(int64_t(start));
    return one_or_fill(
        shape, CallSource{o}, [&](BlockGenerator& g) { return double(int64_t(base + draw_u64(g))); },
        [&](BlockGenerator& g, double* out, size_t n) {
          for_each_u64(g, n, [&](const uint32_t* w, size_t i, size_t k) {
            for (size_t j = 0; j < k; ++j) out[i + j] = double(int64_t(base + load_u64(w + 2 * j)));
          });
        });
  }
  const IntRange r{int64_t(start), uint64_t(width)};
  return one_or_fill(
      shape, CallSource{o}, [&](BlockGenerator& g) { return double(draw_int(g, r)); },
      [&](BlockGenerator& g, double* out, size_t n) { fill_ints(g, r, out, n); });
}

GENERATOR_METHOD(gen_binomial, "binomial", "binomial($self, n, p, size=None)") {
  SELF_UNDER_BORROW;
  const uint64_t n = args.u64(0);
  const double p = args.f64(1);
  const Shape shape = parse_size(args[2]);
  if (!(p >= 0)) reject("p < 0 or is NaN in binomial distribution");
  if (!(p <= 1)) reject("p > 1 in binomial distribution");
  const BinomialParams b = prepare_binomial(n, p);
  return one_or_fill(
      shape, CallSource{o}, [&](BlockGenerator& g) { return double(sample_binomial(g, b)); },
      [&](BlockGenerator& g, double* out, size_t n) { fill_binomial(g, b, out, n); });
}

GENERATOR_METHOD(gen_poisson, "poisson", "poisson($self, lam, size=None)") {
  SELF_UNDER_BORROW;
  const double lam = args.f64(0);
  const Shape shape = parse_size(args[1]);
  if (!std::isfinite(lam)) reject("lambda is infinite or nan in Poisson distribution");
  if (!(lam > 0)) reject("lambda is not positive in Poisson distribution");
  if (lam >= 12 && lam > 1.844e19)
    reject("lambda is too large in Poisson distribution; lam must be at most 1.844e19");
  const PoissonParams p = prepare_poisson(lam);
  return one_or_fill(
      shape, CallSource{o}, [&](BlockGenerator& g) { return sample_poisson(g, p); },
      [&](BlockGenerator& g, double* out, size_t n) { fill_poisson(g, p, out, n); });
}

// ---- choice, shuffle, permutation ------------------------------------------------------------

// The population of choice: an ndarray's data in row-major order (borrowed only while copied),
// or a list's items converted one by one. The list is read by index with a strong reference to
// each item and its length read again before each item, since an item's __float__ may change it.
std::vector<double> population(PyObject* a) {
  if (is_ndarray(a)) {
    ArrayRef held = borrow_shared(a);
    return held->data.to_vector();
  }
  if (!PyList_Check(a)) raise(ApiError::type("a must be array-like"));
  std::vector<double> pop;
  for (Py_ssize_t i = 0; i < PyList_Size(a); ++i) {
    Ref item(PyList_GetItemRef(a, i));
    if (!item) {
      PyErr_Clear();  // shrunk between the length and the read
      break;
    }
    const double v = PyFloat_AsDouble(item.get());
    if (v == -1.0 && PyErr_Occurred()) throw PyFail{};
    pop.push_back(v);
  }
  return pop;
}

GENERATOR_METHOD(gen_choice, "choice", "choice($self, a, size=None, replace=True)") {
  SELF_UNDER_BORROW;
  const std::optional<uint64_t> size = args.has(1) ? std::optional<uint64_t>(args.u64(1)) : std::nullopt;
  const bool replace = args.boolean_or(2, true);
  const uint64_t k = size.value_or(1);
  std::optional<Array> out;
  if (size) {
    const size_t shape[1] = {size_t(k)};
    out = unwrap(Array::uninit(shape));
  }
  BlockGenerator g = draw_call_generator(o);
  const std::vector<double> pop = population(args[0]);
  const uint64_t r = pop.size();
  if (r == 0) reject("a must be non-empty");
  if (!replace && r < k) reject("Cannot take a larger sample than population when 'replace=false'");
  std::vector<double> picked(size ? 0 : 1);
  double* dst = size ? out->ptr() : picked.data();
  if (replace) {
    fill_picks(g, pop.data(), r, dst, size_t(k));
  } else {
    std::vector<uint64_t> idx(r);
    std::iota(idx.begin(), idx.end(), uint64_t(0));
    fisher_yates(g, r, [&](uint64_t i, uint64_t j) { std::swap(idx[i], idx[j]); });
    for (uint64_t i = 0; i < k; ++i) dst[i] = pop[idx[i]];
  }
  if (!size) return check(PyFloat_FromDouble(picked[0]));
  return wrap_real(std::move(*out));
}

GENERATOR_METHOD(gen_shuffle, "shuffle", "shuffle($self, a)") {
  SELF_UNDER_BORROW;
  BlockGenerator g = draw_call_generator(o);
  PyObject* a = args[0];
  if (!is_ndarray(a)) raise(ApiError::type("Expected ndarray"));
  ArrayMut held = borrow_exclusive(a);
  NdArray& v = held.get();
  if (v.ndim() != 1) reject("shuffle only works for 1D arrays");
  // The imaginary parts follow the same swaps, so each element stays whole.
  double* re = v.data.ptr();
  const ptrdiff_t rs = v.data.stride(0);
  double* im = v.imag ? v.imag->ptr() : nullptr;
  const ptrdiff_t is = v.imag ? v.imag->stride(0) : 0;
  fisher_yates(g, v.data.dim(0), [&](uint64_t i, uint64_t j) {
    std::swap(re[ptrdiff_t(i) * rs], re[ptrdiff_t(j) * rs]);
    if (im) std::swap(im[ptrdiff_t(i) * is], im[ptrdiff_t(j) * is]);
  });
  return Py_NewRef(Py_None);
}

GENERATOR_METHOD(gen_permutation, "permutation", "permutation($self, a)") {
  SELF_UNDER_BORROW;
  BlockGenerator g = draw_call_generator(o);
  PyObject* a = args[0];
  if (uint64_t n; conv::size_of(a, n)) {
    const size_t shape[1] = {size_t(n)};
    Array out = unwrap(Array::uninit(shape));
    double* p = out.ptr();
    for (uint64_t i = 0; i < n; ++i) p[i] = double(i);
    fisher_yates(g, n, [&](uint64_t i, uint64_t j) { std::swap(p[i], p[j]); });
    return wrap_real(std::move(out));
  }
  PyErr_Clear();
  if (!is_ndarray(a)) raise(ApiError::type("Expected integer or ndarray"));
  std::vector<double> values;
  Shape shape;
  {
    ArrayRef held = borrow_shared(a);
    values = held->data.to_vector();
    shape = held->data.shape();
  }
  // Swapping the values walks the same permutation as swapping their indices.
  fisher_yates(g, values.size(), [&](uint64_t i, uint64_t j) { std::swap(values[i], values[j]); });
  return wrap_real(unwrap(Array::from_vector(std::move(values), shape)));
}

// ---- the class -------------------------------------------------------------------------------

using GeneratorClass = RngClass<reg::Class::Generator, "Generator">;

}  // namespace

KEL_REGISTER_CLASS("Generator", GeneratorClass::type);

}  // namespace kel::random
