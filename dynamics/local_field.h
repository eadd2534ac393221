// The local field: the mode of an agent's own neighbours' cultures, feature by feature.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dynamics/census.h"
#include "dynamics/culture.h"
#include "kovra/func_tk.h"
#include "kovra/kovra.h"

namespace local_field_detail {
extern std::vector<int32_t> tally;  // per rank: the neighbours holding it, while a feature is counted
extern std::vector<int32_t> tied;   // the most common ranks of the feature counted last, ascending
}  // namespace local_field_detail

// The neighbours of agent n are its out-neighbours in the table, the partners its steps draw:
// a repeated link counts as often as it is listed, a self-link not at all. Leaves the most
// common ranks of feature f among them in tied, ascending; false when n has no neighbour.
template <class T, class Index>
bool modalRanks(const LinkTable<Index>& g, int64_t n, int32_t f) {
  using namespace local_field_detail;
  const auto from = static_cast<int64_t>(g.start[n]), end = static_cast<int64_t>(g.start[n + 1]);
  if (tally.size() < static_cast<std::size_t>(censusSize(f))) tally.resize(static_cast<std::size_t>(censusSize(f)), 0);
  tied.clear();
  int32_t best = 0;
  const int64_t F = features;
  const T* rows = traitStore<T>().data();
  for (int64_t e = from; e < end; ++e) {
    const auto m = static_cast<int64_t>(g.to[e]);
    if (m == n) continue;
    const auto r = static_cast<int32_t>(rows[m * F + f]);
    const int32_t c = ++tally[static_cast<std::size_t>(r)];
    // Each rank reaches each count once, so tied holds every rank at most once.
    if (c > best) {
      best = c;
      tied.clear();
    }
    if (c == best) tied.push_back(r);
  }
  for (int64_t e = from; e < end; ++e) tally[static_cast<std::size_t>(rows[static_cast<int64_t>(g.to[e]) * F + f])] = 0;
  std::sort(tied.begin(), tied.end());
  return best > 0;
}

// The most common values among v[0 .. k), ascending, into tied (at most k entries); returns
// their number. Pairwise counts: for the few neighbours of a lattice or a sparse network this
// costs less than any table.
template <class T>
inline int mostCommonOf(const T* v, int k, T* tied) {
  int best = 0, count = 0;
  for (int i = 0; i < k; ++i) {
    int c = 0;
    for (int j = 0; j < k; ++j) c += v[j] == v[i];
    if (c < best) continue;
    if (c > best) {
      best = c;
      count = 0;
    }
    bool seen = false;
    for (int u = 0; u < count; ++u) seen = seen || tied[u] == v[i];
    if (!seen) tied[count++] = v[i];
  }
  std::sort(tied, tied + count);
  return count;
}

// The tied trait taken, by one number of the stream when count > 1: its place among them.
inline int pickTied(std::size_t count) {
  if (count <= 1) return 0;
  const auto pick = static_cast<int>(pickIndex(upcomingDraws()[0], static_cast<int64_t>(count)));
  skipDraws(1);
  return pick;
}

// Neighbours beyond this count take the table of modalRanks instead of pairwise counts.
constexpr int kPairwiseNeighbours = 32;

#if defined(__SSE2__)
// One-byte traits of up to 16 features, every feature at once in the lanes of a vector (a row
// is readable 16 bytes on, see kTraitSlack). Per lane, neighbour i's count is the number of
// neighbours that share its trait; a lane is tied when more neighbours than the top count reach
// it, i.e. when two traits share the top count. Leaves the top trait of every untied lane in
// top and returns the tied lanes as bits.
inline uint32_t untiedModesOf(const uint8_t* const* rows, int k, uint8_t* top) {
  __m128i v[kPairwiseNeighbours], count[kPairwiseNeighbours];
  for (int j = 0; j < k; ++j) v[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[j]));
  __m128i best = _mm_setzero_si128();
  for (int i = 0; i < k; ++i) {
    __m128i c = _mm_setzero_si128();
    for (int j = 0; j < k; ++j) c = _mm_sub_epi8(c, _mm_cmpeq_epi8(v[i], v[j]));  // each match adds 1
    count[i] = c;
    best = _mm_max_epu8(best, c);
  }
  __m128i atTop = _mm_setzero_si128(), value = _mm_setzero_si128();
  for (int i = 0; i < k; ++i) {
    const __m128i is = _mm_cmpeq_epi8(count[i], best);
    atTop = _mm_sub_epi8(atTop, is);
    value = _mm_or_si128(_mm_and_si128(is, v[i]), _mm_andnot_si128(is, value));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(top), value);
  // Counts are at most 32: the signed comparison is exact.
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(atTop, best)));
}
#endif

// The local field of agent n into field (features entries): per feature the most common trait
// among its neighbours; a tie is broken by one number of the stream, uniformly among the tied
// traits in ascending order, features in order. False, drawing nothing, when n has no neighbour.
template <class T, class Index>
bool localFieldOf(const LinkTable<Index>& g, int64_t n, T* field) {
  using local_field_detail::tied;
  const auto from = static_cast<int64_t>(g.start[n]), end = static_cast<int64_t>(g.start[n + 1]);
  const T* rows[kPairwiseNeighbours];
  int k = 0;
  for (int64_t e = from; e < end && k <= kPairwiseNeighbours; ++e) {
    const auto m = static_cast<int64_t>(g.to[e]);
    if (m == n) continue;
    if (k < kPairwiseNeighbours) rows[k] = cultureAs<T>(m);
    ++k;
  }
  if (k == 0) return false;
  const auto F = static_cast<int32_t>(features);
  if (k <= kPairwiseNeighbours) {
    T v[kPairwiseNeighbours], most[kPairwiseNeighbours];
    uint32_t tiedLanes = ~0u;  // features left to the pairwise counts below
#if defined(__SSE2__)
    uint8_t top[16];
    if constexpr (std::is_same_v<T, uint8_t>)
      if (F <= 16) tiedLanes = untiedModesOf(rows, k, top);
#endif
    for (int32_t f = 0; f < F; ++f) {
#if defined(__SSE2__)
      if constexpr (std::is_same_v<T, uint8_t>)
        if (F <= 16 && (tiedLanes >> f & 1u) == 0) {
          field[f] = top[f];
          continue;
        }
#endif
      for (int j = 0; j < k; ++j) v[j] = rows[j][f];
      field[f] = most[pickTied(static_cast<std::size_t>(mostCommonOf(v, k, most)))];
    }
    return true;
  }
  for (int32_t f = 0; f < F; ++f) {
    modalRanks<T>(g, n, f);
    field[f] = static_cast<T>(tied[static_cast<std::size_t>(pickTied(tied.size()))]);
  }
  return true;
}

// What agent n can do against its local field, over every way its ties can be broken.
struct LocalStanding {
  bool neighbours = false;  // n has a neighbour
  bool same = false;        // some local field of n equals n's culture
  bool active = false;      // some local field of n agrees with n on some features but not all
};

template <class T, class Index>
LocalStanding localStanding(const LinkTable<Index>& g, int64_t n) {
  using local_field_detail::tied;
  LocalStanding s;
  const auto F = static_cast<int32_t>(features);
  const T* row = cultureAs<T>(n);
  // Features on which n can agree with its field, can differ from it, and can do both.
  int32_t agree = 0, differ = 0, both = 0;
  for (int32_t f = 0; f < F; ++f) {
    if (!modalRanks<T>(g, n, f)) return s;
    const bool a = std::binary_search(tied.begin(), tied.end(), static_cast<int32_t>(row[f]));
    const bool d = tied.size() > 1 || !a;
    agree += a;
    differ += d;
    both += a && d;
  }
  s.neighbours = F > 0 || g.start[n + 1] > g.start[n];
  s.same = s.neighbours && agree == F;
  // One feature to agree on and another to differ on: impossible only when both are one feature.
  s.active = agree >= 1 && differ >= 1 && !(agree == 1 && differ == 1 && both == 1);
  return s;
}

// The absorbing-state test of the local field: activocampo counts the agents active against
// their local field, and nc is -1 when none is, or when the field is never met (B <= 0).
void localFieldTest();

// The agents equal to their own local field, and active against it (both over the ways the ties
// can be broken), as the trace's field columns show them under the local field.
void localFieldShares(int64_t& same, int64_t& active);
