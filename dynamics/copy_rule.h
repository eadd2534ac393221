// Copy rule of one meeting, inline because every step runs it.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dynamics/culture.h"
#include "kovra/func_tk.h"

// Bit f of the result set where a[f] == b[f], for F <= 64; the number of such f in agreed.
[[gnu::always_inline]] inline uint64_t agreementMask(const int32_t* a, const int32_t* b, int32_t F, int32_t& agreed) {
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

#if defined(__SSE2__)
// 16 bytes of 1 then 16 of 0: a load at 16 - r has 1 in its first r byte lanes only.
alignas(16) inline constexpr uint8_t kFirstLanes8[32] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
// The same for 16-bit lanes: a load at 8 - r has 1 in its first r lanes only.
alignas(16) inline constexpr uint16_t kFirstLanes16[16] = {1, 1, 1, 1, 1, 1, 1, 1};

// The narrow rows are compared 16 bytes at a time: a row's last load may reach up to 15
// bytes past it, into the next row or the store's spare entries, and those lanes are dropped.
template <class T>
[[gnu::always_inline]] inline uint64_t agreementMaskNarrow(const T* a, const T* b, int32_t F, int32_t& agreed) {
  constexpr int32_t W = 16 / sizeof(T);  // lanes per load
  uint64_t m = 0;
  __m128i lanes = _mm_setzero_si128();  // agreeing lanes count 1 each
  for (int32_t f = 0; f < F; f += W) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + f));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + f));
    const int32_t r = F - f < W ? F - f : W;  // lanes of this row
    uint64_t bits;
    __m128i valid;
    if constexpr (sizeof(T) == 1) {
      const __m128i eq = _mm_cmpeq_epi8(va, vb);
      bits = static_cast<uint32_t>(_mm_movemask_epi8(eq));
      valid = _mm_and_si128(eq, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFirstLanes8 + 16 - r)));
    } else {
      const __m128i eq = _mm_cmpeq_epi16(va, vb);
      bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(eq, _mm_setzero_si128())));
      valid = _mm_and_si128(eq, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFirstLanes16 + 8 - r)));
    }
    lanes = _mm_add_epi64(lanes, _mm_sad_epu8(valid, _mm_setzero_si128()));
    m |= (bits & ((uint64_t{1} << r) - 1)) << f;
  }
  agreed = static_cast<int32_t>(_mm_cvtsi128_si32(lanes) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(lanes, lanes)));
  return m;
}

[[gnu::always_inline]] inline uint64_t agreementMask(const uint8_t* a, const uint8_t* b, int32_t F, int32_t& agreed) {
  return agreementMaskNarrow(a, b, F, agreed);
}
[[gnu::always_inline]] inline uint64_t agreementMask(const uint16_t* a, const uint16_t* b, int32_t F, int32_t& agreed) {
  return agreementMaskNarrow(a, b, F, agreed);
}
#else
template <class T>
inline uint64_t agreementMask(const T* a, const T* b, int32_t F, int32_t& agreed) {
  uint64_t m = 0;
  int32_t o = 0;
  for (int32_t f = 0; f < F; ++f) {
    const bool same = a[f] == b[f];
    m |= static_cast<uint64_t>(same) << f;
    o += same;
  }
  agreed = o;
  return m;
}
#endif

// The meeting of copyRule for Fixed features, or for any number when Fixed is 0.
template <int32_t Fixed, class T>
[[gnu::always_inline]] inline int copyRuleFor(T* row, const T* s, const double* w) {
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
  copyFeature<T>(row, s, agree, o, w[1]);
  return 2;
}

// The agent with culture row meets the culture s; w holds the coming numbers of the stream.
// Returns how many of them the meeting draws: 0 without partial agreement, 1 when the
// agreement draw refuses the copy, 2 with a copy (then made, with the census updated).
// The common small feature counts get a rule with the count built in.
template <class T>
inline int copyRule(T* row, const T* s, const double* w) {
  switch (features) {
    case 2: return copyRuleFor<2, T>(row, s, w);
    case 3: return copyRuleFor<3, T>(row, s, w);
    case 4: return copyRuleFor<4, T>(row, s, w);
    case 5: return copyRuleFor<5, T>(row, s, w);
    case 6: return copyRuleFor<6, T>(row, s, w);
    case 7: return copyRuleFor<7, T>(row, s, w);
    case 8: return copyRuleFor<8, T>(row, s, w);
    case 9: return copyRuleFor<9, T>(row, s, w);
    case 10: return copyRuleFor<10, T>(row, s, w);
    case 11: return copyRuleFor<11, T>(row, s, w);
    case 12: return copyRuleFor<12, T>(row, s, w);
    case 16: return copyRuleFor<16, T>(row, s, w);
    case 20: return copyRuleFor<20, T>(row, s, w);
    default: return copyRuleFor<0, T>(row, s, w);
  }
}
