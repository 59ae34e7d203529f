// The passes around a sort of doubles: total-order and plain keys, the scan for NaN and -0.0,
// and the values of keys, compiled for AVX-512, and the level choice of the keys-alone routines.
#include <immintrin.h>

#include "lib/core/targets.hpp"
#include "sorting/vsort_levels.hpp"

KEL_TARGET_BEGIN(KEL_TARGET_AVX512)

#include "sorting/vsort_lanes.hpp"

namespace kel::vsort {

namespace {

// b ^ (b >> 63 arithmetically | sign bit): the total-order key of the bits b.
inline V key_of_bits(V b) { return _mm512_xor_si512(b, _mm512_or_si512(_mm512_srai_epi64(b, 63), sign_bit())); }

// The passes: whole vectors unmasked, two at a time, then one masked vector for the tail.
template <bool WriteKeys, bool Plain = false>
Found key_pass(const double* v, size_t n, uint64_t* k) {
  const V sign = sign_bit();
  const V magnitude = _mm512_set1_epi64(int64_t(~(uint64_t(1) << 63)));
  const __m512d zero = _mm512_setzero_pd();
  M nan = 0, negative_zero = 0;
  auto one = [&](V b, M mk, size_t i) {
    const __m512d d = _mm512_castsi512_pd(b);
    if constexpr (!Plain) {
      nan |= _mm512_mask_cmp_pd_mask(mk, d, d, _CMP_UNORD_Q);
      negative_zero |= _mm512_mask_cmpeq_epi64_mask(mk, b, sign);
    }
    if constexpr (WriteKeys) {
      // A plain key folds -0.0 onto 0.0: they compare equal.
      if constexpr (Plain) b = _mm512_mask_and_epi64(b, _mm512_cmp_pd_mask(d, zero, _CMP_EQ_OQ), b, magnitude);
      const V key = key_of_bits(b);
      if (mk == 0xFF) _mm512_storeu_si512(k + i, key);
      else _mm512_mask_storeu_epi64(k + i, mk, key);
    }
  };
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const V b0 = _mm512_loadu_si512(v + i), b1 = _mm512_loadu_si512(v + i + 8);
    one(b0, 0xFF, i);
    one(b1, 0xFF, i + 8);
  }
  for (; i + 8 <= n; i += 8) one(_mm512_loadu_si512(v + i), 0xFF, i);
  if (i < n) {
    const M mk = tail_lanes(n, i);
    one(_mm512_maskz_loadu_epi64(mk, v + i), mk, i);
  }
  return Found{nan != 0, negative_zero != 0};
}

}  // namespace

namespace wide {

Found to_total_keys(const double* v, size_t n, uint64_t* k) { return key_pass<true>(v, n, k); }
void to_plain_keys(const double* v, size_t n, uint64_t* k) { key_pass<true, true>(v, n, k); }
Found scan(const double* v, size_t n) { return key_pass<false>(v, n, nullptr); }

void from_keys(const uint64_t* k, size_t n, double* v) {
  const V ones = _mm512_set1_epi64(-1), sign = sign_bit();
  auto value = [&](V x) { return _mm512_xor_si512(x, _mm512_or_si512(_mm512_andnot_si512(_mm512_srai_epi64(x, 63), ones), sign)); };
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const V x0 = _mm512_loadu_si512(k + i), x1 = _mm512_loadu_si512(k + i + 8);
    _mm512_storeu_si512(v + i, value(x0));
    _mm512_storeu_si512(v + i + 8, value(x1));
  }
  for (; i + 8 <= n; i += 8) _mm512_storeu_si512(v + i, value(_mm512_loadu_si512(k + i)));
  if (i < n) {
    const M mk = tail_lanes(n, i);
    _mm512_mask_storeu_epi64(v + i, mk, value(_mm512_maskz_loadu_epi64(mk, k + i)));
  }
}

}  // namespace wide

}  // namespace kel::vsort

KEL_TARGET_END

namespace kel::vsort {

bool keys_available() { return targets::level() >= 1; }

// AVX-512 where the processor has it, else AVX2 (the callers test keys_available()).
void sort_keys(uint64_t* k, size_t n) { targets::level() >= 2 ? wide::sort_keys(k, n) : narrow::sort_keys(k, n); }
Found to_total_keys(const double* v, size_t n, uint64_t* k) {
  return targets::level() >= 2 ? wide::to_total_keys(v, n, k) : narrow::to_total_keys(v, n, k);
}
void to_plain_keys(const double* v, size_t n, uint64_t* k) {
  targets::level() >= 2 ? wide::to_plain_keys(v, n, k) : narrow::to_plain_keys(v, n, k);
}
Found scan(const double* v, size_t n) { return targets::level() >= 2 ? wide::scan(v, n) : narrow::scan(v, n); }
void from_keys(const uint64_t* k, size_t n, double* v) {
  targets::level() >= 2 ? wide::from_keys(k, n, v) : narrow::from_keys(k, n, v);
}

}  // namespace kel::vsort
