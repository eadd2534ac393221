// Cultures compared, copied and hashed: a culture is F traits of type T in a row.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// A culture is padded when kTraitSlack spare entries (16 bytes) follow it, so that a 16-byte
// load at any of its traits stays inside its block. Every culture is padded (the rows of the
// stores, the field's 8- and 16-bit mirrors, the culture table's keys, the views' saved
// cultures) except the field's 32-bit culture, moda. So the comparisons read 8- and 16-bit
// cultures 16 bytes at a time past their end and 32-bit ones within it; the copy and the hash
// take padded cultures only.
template <class T>
constexpr int64_t kTraitSlack = 16 / sizeof(T);

// 16 bytes of 1 then 16 of 0: the 16 bytes from 16 - r have 1 in their first r bytes only.
alignas(16) inline constexpr uint8_t kFirstLanes[32] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

#if defined(__SSE2__)
// All ones in the lanes of the traits (of type T) that the loads va and vb hold equal.
template <class T>
[[gnu::always_inline]] inline __m128i equalTraits(__m128i va, __m128i vb) {
  if constexpr (sizeof(T) == 1)
    return _mm_cmpeq_epi8(va, vb);
  else if constexpr (sizeof(T) == 2)
    return _mm_cmpeq_epi16(va, vb);
  else
    return _mm_cmpeq_epi32(va, vb);
}

// The same for the 16 bytes at a and at b.
template <class T>
[[gnu::always_inline]] inline __m128i equalLanes(const T* a, const T* b) {
  return equalTraits<T>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
}

// 0xFF in the first `bytes` bytes (0 to 16), 0 in the others.
[[gnu::always_inline]] inline __m128i keepBytes(int64_t bytes) {
  return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kFirstLanes + 16 - bytes)), _mm_set1_epi8(1));
}
#endif

#if defined(__SSE2__)
namespace culture_compare_detail {
// One 16-byte load of narrow traits compared, eq all ones where equal: the agreeing traits
// whose first byte firstBytes keeps are added to sums and, WithMask, the first `lanes` of
// them to mask as bits from f on.
template <bool WithMask, class T>
[[gnu::always_inline]] inline void addLoad(__m128i& sums, uint64_t& mask, __m128i eq, __m128i firstBytes,
                                           int32_t lanes, int32_t f) {
  sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_and_si128(eq, firstBytes), _mm_setzero_si128()));
  if constexpr (WithMask) {
    // One bit per lane: 16-bit lanes packed to a byte each first.
    const __m128i perLane = sizeof(T) == 1 ? eq : _mm_packs_epi16(eq, _mm_setzero_si128());
    const auto bits = static_cast<uint32_t>(_mm_movemask_epi8(perLane));
    mask |= (bits & ((uint64_t{1} << lanes) - 1)) << f;
  }
}

// Whether the first `bytes` (0 to 16) of the 16 bytes at a and at b are equal.
template <class T>
[[gnu::always_inline]] inline bool sameBytes(const T* a, const T* b, int64_t bytes) {
  const int want = (1 << static_cast<int>(bytes)) - 1;
  return (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)))) &
          want) == want;
}
}  // namespace culture_compare_detail
#endif

// The agreement count behind agreementMask and agreement: the number of f < F with
// a[f] == b[f] and, WithMask (F <= 64 only), bit f of mask set for each.
template <bool WithMask, class T>
[[gnu::always_inline]] inline int32_t countAgreements(const T* a, const T* b, int32_t F, uint64_t& mask) {
  uint64_t m = 0;
  int32_t o = 0;
  int32_t f = 0;
#if defined(__SSE2__)
  if constexpr (sizeof(T) == 4) {
    // Within the culture: 4 lanes, then 2, then 1. Lanes count their agreements as -1 each,
    // which spares a bit count.
    __m128i lanes = _mm_setzero_si128();
    for (; f + 4 <= F; f += 4) {
      const __m128i eq = equalLanes(a + f, b + f);
      lanes = _mm_sub_epi32(lanes, eq);
      if constexpr (WithMask) m |= static_cast<uint64_t>(_mm_movemask_ps(_mm_castsi128_ps(eq))) << f;
    }
    if (F - f >= 2) {
      // The upper two lanes load as zero on both sides and agree: the mask drops them and the
      // count takes them back.
      const __m128i eq = _mm_cmpeq_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + f)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + f)));
      lanes = _mm_sub_epi32(lanes, eq);
      if constexpr (WithMask) m |= static_cast<uint64_t>(_mm_movemask_ps(_mm_castsi128_ps(eq)) & 3) << f;
      o = -2;
      f += 2;
    }
    lanes = _mm_add_epi32(lanes, _mm_shuffle_epi32(lanes, 0x4E));
    lanes = _mm_add_epi32(lanes, _mm_shuffle_epi32(lanes, 0xB1));
    o += _mm_cvtsi128_si32(lanes);
  } else {
    // 16 bytes at a time, each agreeing trait counting 1 in its first byte. The last load may
    // reach up to 15 bytes past the culture: its lanes past it are dropped.
    constexpr int32_t W = 16 / sizeof(T);  // lanes per load
    __m128i sums = _mm_setzero_si128();
    const __m128i everyLane = sizeof(T) == 1 ? _mm_set1_epi8(1) : _mm_set1_epi16(1);
    namespace d = culture_compare_detail;
    for (; f + W <= F; f += W) d::addLoad<WithMask, T>(sums, m, equalLanes(a + f, b + f), everyLane, W, f);
    if (f < F) {
      const int32_t r = F - f;  // lanes of the culture in the last load
      const auto* first = kFirstLanes + 16 - r * static_cast<int32_t>(sizeof(T));
      __m128i firstLanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first));
      // The first byte of each of its 16-bit lanes (folded away for a fixed F).
      if constexpr (sizeof(T) == 2) firstLanes = _mm_srli_epi16(firstLanes, 8);
      d::addLoad<WithMask, T>(sums, m, equalLanes(a + f, b + f), firstLanes, r, f);
      f = F;
    }
    o = _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums));
  }
#endif
  for (; f < F; ++f) {
    const bool same = a[f] == b[f];
    if constexpr (WithMask) m |= static_cast<uint64_t>(same) << f;
    o += same;
  }
  if constexpr (WithMask) mask = m;
  return o;
}

// Bit f of the result set where a[f] == b[f], for F <= 64; the number of such f in agreed.
template <class T>
[[gnu::always_inline]] inline uint64_t agreementMask(const T* a, const T* b, int32_t F, int32_t& agreed) {
  uint64_t mask = 0;
  agreed = countAgreements<true>(a, b, F, mask);
  return mask;
}

// Number of features, of F, on which the cultures a and b agree.
template <class T>
[[gnu::always_inline]] inline int64_t agreement(const T* a, const T* b, int64_t F) {
  uint64_t unused = 0;
  return countAgreements<false>(a, b, static_cast<int32_t>(F), unused);
}

// Whether the cultures a and b of F traits are equal; inline, as a call to memcmp costs more
// than the comparison of a few traits.
template <class T>
[[gnu::always_inline]] inline bool sameCulture(const T* a, const T* b, int64_t F) {
  int64_t f = 0;
#if defined(__SSE2__)
  namespace d = culture_compare_detail;
  constexpr int64_t W = 16 / sizeof(T);
  // Most narrow cultures fit in one load.
  if constexpr (sizeof(T) < 4)
    if (F <= W) return d::sameBytes(a, b, F * static_cast<int64_t>(sizeof(T)));
  for (; f + W <= F; f += W)
    if (!d::sameBytes(a + f, b + f, 16)) return false;
  // The rest of a narrow culture in one load past its end.
  if constexpr (sizeof(T) < 4)
    return f == F || d::sameBytes(a + f, b + f, (F - f) * static_cast<int64_t>(sizeof(T)));
#endif
  for (; f < F; ++f)
    if (a[f] != b[f]) return false;
  return true;
}

// Copies the padded culture `from` of F traits to the padded `to`. A culture of up to 16 bytes
// is merged into one 16-byte load and store; the bytes past it keep what they held.
template <class T>
[[gnu::always_inline]] inline void copyCulture(T* to, const T* from, int64_t F) {
#if defined(__SSE2__)
  if (F <= static_cast<int64_t>(16 / sizeof(T))) {
    const __m128i keep = keepBytes(F * static_cast<int64_t>(sizeof(T)));
    auto* dst = reinterpret_cast<__m128i*>(to);
    const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    _mm_storeu_si128(dst, _mm_or_si128(_mm_and_si128(keep, src), _mm_andnot_si128(keep, _mm_loadu_si128(dst))));
    return;
  }
#endif
  std::copy(from, from + F, to);
}

// The hash of the tables of cultures: the culture's bytes, 16 at a time, in two interleaved
// chains (one per half) so that the multiplications overlap, the last block zero-padded. A
// culture hashes differently in stores of different widths; a table holds one width only.
namespace culture_hash_detail {
struct Chains {
  uint64_t h0, h1;
};
[[gnu::always_inline]] inline Chains start(int64_t F) {
  return {0x243F6A8885A308D3ull ^ static_cast<uint64_t>(F), 0x13198A2E03707344ull};
}
[[gnu::always_inline]] inline void block(Chains& c, uint64_t low, uint64_t high) {
  c.h0 = (c.h0 ^ low) * 0x9E3779B97F4A7C15ull;
  c.h1 = (c.h1 ^ high) * 0xC2B2AE3D27D4EB4Full;
}
// A multiplication carries low bits upwards only: the high bits are folded down, as the
// table takes its slot from the low ones.
[[gnu::always_inline]] inline uint64_t finish(Chains c) {
  uint64_t h = c.h0 ^ (c.h1 >> 31) ^ (c.h1 << 33);
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  return h ^ (h >> 33);
}
#if defined(__SSE2__)
[[gnu::always_inline]] inline void block(Chains& c, __m128i bytes) {
  block(c, static_cast<uint64_t>(_mm_cvtsi128_si64(bytes)),
        static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(bytes, bytes))));
}
#endif
}  // namespace culture_hash_detail

// The hash of the padded culture row of F traits: equal cultures, equal hashes.
template <class T>
[[gnu::always_inline]] inline uint64_t cultureHashOf(const T* row, int64_t F) {
  namespace d = culture_hash_detail;
  const auto bytes = static_cast<std::size_t>(F) * sizeof(T);
  const auto* b = reinterpret_cast<const unsigned char*>(row);
  d::Chains c = d::start(F);
  std::size_t i = 0;
  for (; i + 16 <= bytes; i += 16) {
    uint64_t w[2];
    std::memcpy(w, b + i, sizeof w);
    d::block(c, w[0], w[1]);
  }
  if (i < bytes) {
#if defined(__SSE2__)
    // Read whole, into the spare entries, and the bytes past the culture zeroed.
    d::block(c, _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)),
                              keepBytes(static_cast<int64_t>(bytes - i))));
#else
    uint64_t w[2] = {0, 0};
    std::memcpy(w, b + i, bytes - i);
    d::block(c, w[0], w[1]);
#endif
  }
  return d::finish(c);
}

#if defined(__SSE2__)
// cultureHashOf of a culture of F traits (1 or more) in at most 16 bytes, from its 16-byte
// load with the bytes past it zeroed: the views hash a short culture from the load they
// compare it with.
[[gnu::always_inline]] inline uint64_t cultureHashOfLoad(__m128i row, int64_t F) {
  namespace d = culture_hash_detail;
  d::Chains c = d::start(F);
  d::block(c, row);
  return d::finish(c);
}
#endif
