// Trait census: per-feature count arrays over the traits present at the start, and the mode.
#include "dynamics/census.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "kovra/checkpoint.h"
#include "dynamics/culture.h"
#include "dynamics/variants.h"
#include "kovra/error.h"
#include "kovra/kovra.h"

std::vector<int32_t> moda;
std::vector<int32_t> copimoda;

namespace {
// The mode in the narrow types, with the spare entries that the 16-byte loads of a
// comparison may reach; only the one of the store in use is read.
std::vector<uint8_t> moda8;
std::vector<uint16_t> moda16;
}  // namespace

template <>
const uint8_t* fieldAs<uint8_t>() {
  return moda8.data();
}
template <>
const uint16_t* fieldAs<uint16_t>() {
  return moda16.data();
}
template <>
const int32_t* fieldAs<int32_t>() {
  return moda.data();
}

namespace census_detail {

std::vector<int64_t> offset;
std::vector<int64_t> count;
std::vector<int32_t> flagged;
std::vector<int32_t> leader;
std::vector<uint8_t> leaderStale;

}  // namespace census_detail

using namespace census_detail;

namespace {

std::vector<int32_t> valueOf;     // trait value of each record, ascending within a feature

inline int64_t* countsOf(int32_t f) { return count.data() + offset[f]; }

// The highest trait among the largest counts of feature f, from the highest trait down.
int32_t largestOf(int32_t f) {
  const int64_t* c = countsOf(f);
  int32_t best = censusSize(f) - 1;
  int64_t top = c[best];
  for (int32_t q = censusSize(f) - 2; q >= 0; --q) {
    const int64_t v = c[q];
    best = v > top ? q : best;
    top = v > top ? v : top;
  }
  return best;
}

// Ranks of column f when the traits are few enough to mark them all: rankOf has an entry for
// every value present.
template <class T>
void rankByTable(T* x, int32_t f, std::vector<int32_t>& rankOf, const CensusExtras& extras) {
  const int64_t F = features;
  std::fill(rankOf.begin(), rankOf.end(), -1);
  for (int64_t i = 0; i < nn; ++i) rankOf[x[i * F + f]] = 0;
  if (extras.everyTrait) std::fill(rankOf.begin(), rankOf.begin() + traits, 0);
  if (extras.perFeature != nullptr) rankOf[(*extras.perFeature)[f]] = 0;
  int32_t r = 0;
  for (std::size_t v = 0; v < rankOf.size(); ++v)
    if (rankOf[v] == 0) {
      rankOf[v] = r++;
      valueOf.push_back(static_cast<int32_t>(v));
    }
  for (int64_t i = 0; i < nn; ++i) x[i * F + f] = static_cast<T>(rankOf[x[i * F + f]]);
}

// Ranks of column f by sorting it, when the traits far outnumber the agents.
template <class T>
void rankBySorting(T* x, int32_t f, std::vector<int32_t>& column, const CensusExtras& extras) {
  const int64_t F = features;
  column.resize(static_cast<std::size_t>(nn));
  for (int64_t i = 0; i < nn; ++i) column[i] = x[i * F + f];
  if (extras.perFeature != nullptr) column.push_back((*extras.perFeature)[f]);
  std::sort(column.begin(), column.end());
  column.erase(std::unique(column.begin(), column.end()), column.end());
  valueOf.insert(valueOf.end(), column.begin(), column.end());
  for (int64_t i = 0; i < nn; ++i) {
    const auto it = std::lower_bound(column.begin(), column.end(), static_cast<int32_t>(x[i * F + f]));
    x[i * F + f] = static_cast<T>(it - column.begin());
  }
}

// One more than the highest trait of the cultures and the extras: the size of a table of them.
template <class T>
int64_t valuesBelow(const T* x, const CensusExtras& extras) {
  int64_t most = traits;  // every uniform draw is below Traits
  if (variant.initial != InitialKind::uniform) {
    const int64_t entries = nn * static_cast<int64_t>(features);
    for (int64_t i = 0; i < entries; ++i) most = std::max<int64_t>(most, static_cast<int64_t>(x[i]) + 1);
  }
  if (extras.perFeature != nullptr)
    for (const int32_t v : *extras.perFeature) most = std::max<int64_t>(most, static_cast<int64_t>(v) + 1);
  return most;
}

}  // namespace

void allocateMode() {
  moda.assign(static_cast<std::size_t>(features) + 1, 0);
  copimoda.assign(static_cast<std::size_t>(features) + 1, 0);
  moda8.assign(static_cast<std::size_t>(features) + kTraitSlack<uint8_t>, 0);
  moda16.assign(static_cast<std::size_t>(features) + kTraitSlack<uint16_t>, 0);
}

void buildCensus(const CensusExtras& extras) {
  const int64_t F = features;
  offset.assign(static_cast<std::size_t>(F) + 1, 0);
  valueOf.clear();
  flagged.clear();
  withTraits([&]<class T>(std::type_identity<T>) {
    T* x = traitStore<T>().data();
    const int64_t values = valuesBelow(x, extras);
    // Every value below Traits needs the table.
    const bool byTable = values <= 2 * nn + 1024 || extras.everyTrait;
    if (byTable) requireMemory(values, sizeof(int32_t));
    std::vector<int32_t> scratch(static_cast<std::size_t>(byTable ? values : nn));
    for (int64_t f = 0; f < F; ++f) {
      offset[f] = static_cast<int64_t>(valueOf.size());
      if (byTable)
        rankByTable(x, static_cast<int32_t>(f), scratch, extras);
      else
        rankBySorting(x, static_cast<int32_t>(f), scratch, extras);
    }
    offset[F] = static_cast<int64_t>(valueOf.size());
    count.assign(valueOf.size(), 0);
    for (int64_t i = 0; i < nn; ++i)
      for (int64_t f = 0; f < F; ++f) ++count[offset[f] + x[i * F + f]];
  });
  leader.assign(static_cast<std::size_t>(F), 0);
  leaderStale.assign(static_cast<std::size_t>(F), 1);
  for (int64_t f = 0; f < F; ++f) flagFeature(static_cast<int32_t>(f));
}

int32_t rankOfValue(int32_t value, int32_t f) {
  const auto first = valueOf.begin() + offset[f], last = valueOf.begin() + offset[f + 1];
  const auto it = std::lower_bound(first, last, value);
  return it != last && *it == value ? static_cast<int32_t>(it - first) : -1;
}

void moda_t() {
  for (const int32_t f : flagged) {
    if (censusSize(f) == 0) continue;  // no agent at all: the mode keeps its value
    if (leaderStale[f] != 0) {
      leader[f] = largestOf(f);
      leaderStale[f] = 0;
    }
    const int32_t best = leader[f];
    moda[f] = best;
    moda8[f] = static_cast<uint8_t>(best);
    moda16[f] = static_cast<uint16_t>(best);
  }
}

void refreshFieldMirrors() {
  for (std::size_t f = 0; f < static_cast<std::size_t>(features); ++f) {
    moda8[f] = static_cast<uint8_t>(moda[f]);
    moda16[f] = static_cast<uint16_t>(moda[f]);
  }
}

void emptyCensus() {
  offset.assign(1, 0);
  valueOf.clear();
  count.clear();
  flagged.clear();
  leader.clear();
  leaderStale.clear();
}

void clearFlags() {
  for (const int32_t f : flagged) copimoda[f] = 0;
  flagged.clear();
}

int64_t censusCount(int32_t q, int32_t f) { return countsOf(f)[q]; }

int32_t censusSize(int32_t f) { return static_cast<int32_t>(offset[f + 1] - offset[f]); }

int32_t traitOfRank(int32_t q, int32_t f) { return valueOf[offset[f] + q]; }

void printList(int32_t f) {
  for (int32_t q = censusSize(f) - 1; q >= 0; --q)
    std::printf("\t%i,%i", traitOfRank(q, f), static_cast<int>(censusCount(q, f)));
  std::printf(" Feature=%i\n", f);
}

// The counts and the flags change during a run; the records themselves (offset, valueOf) are
// made by the set-up, which a resumed run replays.
void saveCensus(StateWriter& w) {
  w.putVector(count);
  w.putVector(flagged);
}

namespace {

// Whether the counts are those of the cultures, agent by agent. Every agent's record is taken
// down by one in modular arithmetic (a count read back may be anything) and every count must
// then be 0; they are put back as they were. No second table: the counts may take more memory
// than the cultures.
bool countsAreTheCultures() {
  const int64_t F = features;
  auto add = [](int64_t& c, uint64_t d) { c = static_cast<int64_t>(static_cast<uint64_t>(c) + d); };
  withTraits([&]<class T>(std::type_identity<T>) {
    for (int64_t i = 0; i < nn; ++i) {
      const T* row = cultureAs<T>(i);
      for (int64_t f = 0; f < F; ++f) add(count[offset[f] + row[f]], ~uint64_t{0});
    }
  });
  if (std::any_of(count.begin(), count.end(), [](int64_t c) { return c != 0; })) return false;
  withTraits([&]<class T>(std::type_identity<T>) {
    for (int64_t i = 0; i < nn; ++i) {
      const T* row = cultureAs<T>(i);
      for (int64_t f = 0; f < F; ++f) add(count[offset[f] + row[f]], 1);
    }
  });
  return true;
}

// Whether the flags are those a run sets: 0 or 1, one entry in flagged for every feature whose
// flag is 1 and none else, and the unused last entry 0. A listed feature is marked 2 while the
// list is gone through, which finds the repeated ones.
bool flagsAreListed() {
  const auto F = static_cast<int32_t>(features);
  if (copimoda[static_cast<std::size_t>(F)] != 0) return false;
  for (int32_t f = 0; f < F; ++f)
    if (copimoda[f] != 0 && copimoda[f] != 1) return false;
  bool listed = true;
  for (const int32_t f : flagged) {
    if (f < 0 || f >= F || copimoda[f] != 1) {
      listed = false;
      break;
    }
    copimoda[f] = 2;
  }
  for (int32_t f = 0; f < F; ++f) {
    listed = listed && (copimoda[f] == 0 || copimoda[f] == 2);
    if (copimoda[f] == 2) copimoda[f] = 1;
  }
  return listed;
}

}  // namespace

bool loadCensus(StateReader& r) {
  const std::size_t records = count.size();
  if (!r.getVector(count, records) || !r.getVectorUpTo(flagged, static_cast<std::size_t>(features) + 1)) return false;
  if (!countsAreTheCultures() || !flagsAreListed()) return false;
  // The mode changes only when the flags are served: a feature without its flag has the mode of
  // its census as it stands, and a flagged one the mode of an earlier census, some record.
  const auto F = static_cast<int32_t>(features);
  if (moda[static_cast<std::size_t>(F)] != 0) return false;
  // The external field is its own culture; under the local field the mode is not kept up.
  for (int32_t f = 0; f < F; ++f) {
    const int32_t m = moda[f];
    const bool kept = variant.field == FieldKind::external ? m == rankOfValue(externalField[f], f)
                      : variant.field == FieldKind::local  ? true
                                                           : copimoda[f] != 0 || m == largestOf(f);
    if (censusSize(f) == 0 ? m != 0 : m < 0 || m >= censusSize(f) || !kept) return false;
  }
  std::fill(leaderStale.begin(), leaderStale.end(), 1);  // the counts changed under the leaders
  return true;
}
