// The local field: the mode of an agent's own neighbours' cultures, feature by feature.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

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

// The local field of agent n into field (features entries): per feature the most common trait
// among its neighbours; a tie is broken by one number of the stream, uniformly among the tied
// traits in ascending order, features in order. False, drawing nothing, when n has no neighbour.
template <class T, class Index>
bool localFieldOf(const LinkTable<Index>& g, int64_t n, T* field) {
  using local_field_detail::tied;
  for (int32_t f = 0; f < static_cast<int32_t>(features); ++f) {
    if (!modalRanks<T>(g, n, f)) return false;
    std::size_t k = 0;
    if (tied.size() > 1) {
      k = static_cast<std::size_t>(pickIndex(upcomingDraws()[0], static_cast<int64_t>(tied.size())));
      skipDraws(1);
    }
    field[f] = static_cast<T>(tied[k]);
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
