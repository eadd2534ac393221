// Copy rule of one meeting, inline because every step runs it.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "culture.h"
#include "func_tk.h"

// Bit f of the result set where a[f] == b[f], for F <= 64; the number of such f in agreed.
inline uint64_t agreementMask(const int32_t* a, const int32_t* b, int32_t F, int32_t& agreed) {
  uint64_t m = 0;
  int32_t o = 0;
  int32_t f = 0;
#if defined(__SSE2__)
  // Lanes count their agreements as -1 each, which spares a bit count.
  __m128i lanes = _mm_setzero_si128();
  for (; f + 4 <= F; f += 4) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + f));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + f));
    const __m128i eq = _mm_cmpeq_epi32(va, vb);
    lanes = _mm_sub_epi32(lanes, eq);
    m |= static_cast<uint64_t>(_mm_movemask_ps(_mm_castsi128_ps(eq))) << f;
  }
  if (F - f >= 2) {
    // Two lanes more; the upper two are zero on both sides and count as agreeing, so the
    // mask drops them and the count takes them back.
    const __m128i va = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + f));
    const __m128i vb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + f));
    const __m128i eq = _mm_cmpeq_epi32(va, vb);
    lanes = _mm_sub_epi32(lanes, eq);
    m |= static_cast<uint64_t>(_mm_movemask_ps(_mm_castsi128_ps(eq)) & 3) << f;
    o = -2;
    f += 2;
  }
  lanes = _mm_add_epi32(lanes, _mm_shuffle_epi32(lanes, 0x4E));
  lanes = _mm_add_epi32(lanes, _mm_shuffle_epi32(lanes, 0xB1));
  o += _mm_cvtsi128_si32(lanes);
#endif
  for (; f < F; ++f) {
    const bool same = a[f] == b[f];
    m |= static_cast<uint64_t>(same) << f;
    o += same;
  }
  agreed = o;
  return m;
}

// The meeting of copyRule for Fixed features, or for any number when Fixed is 0.
template <int32_t Fixed>
inline int copyRuleFor(int32_t* row, const int32_t* s, const double* w) {
  const int32_t F = Fixed != 0 ? Fixed : static_cast<int32_t>(features);
  int32_t o = 0;
  uint64_t agree = 0;
  if (F <= 64) {
    agree = agreementMask(row, s, F, o);
  } else {
    for (int32_t f = 0; f < F; ++f) o += row[f] == s[f];
  }
  // Some but not all features agree: 1 <= o <= F - 1.
  if (static_cast<uint32_t>(o - 1) >= static_cast<uint32_t>(F - 1)) return 0;
  // int_unif(1, F): u * F + 1 lies in [1, F + 1), no range check needed.
  if (static_cast<int32_t>(w[0] * static_cast<double>(F) + 1.0) > o) return 1;
  copyFeature(row, s, agree, o, w[1]);
  return 2;
}

// The agent with culture row meets the culture s; w holds the coming numbers of the stream.
// Returns how many of them the meeting draws: 0 without partial agreement, 1 when the
// agreement draw refuses the copy, 2 with a copy (then made, with the census updated).
// The common small feature counts get a rule with the count built in.
inline int copyRule(int32_t* row, const int32_t* s, const double* w) {
  switch (features) {
    case 2: return copyRuleFor<2>(row, s, w);
    case 3: return copyRuleFor<3>(row, s, w);
    case 4: return copyRuleFor<4>(row, s, w);
    case 5: return copyRuleFor<5>(row, s, w);
    case 6: return copyRuleFor<6>(row, s, w);
    case 7: return copyRuleFor<7>(row, s, w);
    case 8: return copyRuleFor<8>(row, s, w);
    case 9: return copyRuleFor<9>(row, s, w);
    case 10: return copyRuleFor<10>(row, s, w);
    case 11: return copyRuleFor<11>(row, s, w);
    case 12: return copyRuleFor<12>(row, s, w);
    case 16: return copyRuleFor<16>(row, s, w);
    case 20: return copyRuleFor<20>(row, s, w);
    default: return copyRuleFor<0>(row, s, w);
  }
}
