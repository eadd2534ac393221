// Cultural state: parameters, initial cultures, copy rule, field step, field test, groups.
#include "dynamics/culture.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>

#include "dynamics/census.h"
#include "kovra/checkpoint.h"
#include "dynamics/copy_rule.h"
#include "dynamics/initial.h"
#include "dynamics/variants.h"
#include "kovra/error.h"
#include "kovra/files.h"
#include "kovra/func_tk.h"
#include "kovra/kovra.h"
#include "kovra/observe.h"
#include "kovra/scan.h"

uint32_t features = 0;
uint32_t traits = 0;
double B = 0.0;
std::vector<int64_t> colores;
TraitStore<uint8_t> x8;
TraitStore<uint16_t> x16;
TraitStore<int32_t> x32;
int traitBytes = 4;
std::vector<int32_t> fea;
std::vector<int64_t> tmp;
int32_t nc = 0;
int32_t nv = 0;
int32_t contachequeo = 0;
int64_t activocampo = 0;
int32_t change = 0;
int64_t copies = 0;
int64_t lastCopy = 0;
int64_t drifts = 0;
int endedFrozen = 0;

namespace {

constexpr uint32_t maxFeatures = 10000;   // the most features a culture may have
constexpr uint32_t maxTraits = 2147483647;  // trait values are signed 32-bit

// The lowest-numbered agent seen so far with culture row, by open addressing: a slot holds
// one more than that agent (0: empty), and the table is at most half full.
template <class T, class Table>
int64_t firstWith(Table& table, const T* row, int64_t i) {
  const int64_t F = features;
  std::size_t s = table.home(cultureHashOf(row, F));
  while (table.get(s) != 0 && !sameCulture(cultureAs<T>(static_cast<int64_t>(table.get(s) - 1)), row, F))
    s = table.next(s);
  if (table.get(s) == 0) table.set(s, static_cast<uint64_t>(i + 1));
  return static_cast<int64_t>(table.get(s) - 1);
}

// 32-bit slots, two to an entry of colores: the sizes are counted there only once the labels
// are known, so grouping needs no memory of its own. 2 (nn + 1) slots, at most half full.
struct SizesTable {
  std::size_t slots = 2 * (static_cast<std::size_t>(nn) + 1);
  std::size_t home(uint64_t h) const {
    __extension__ using Wide = unsigned __int128;
    return static_cast<std::size_t>((static_cast<Wide>(h) * slots) >> 64);
  }
  std::size_t next(std::size_t s) const { return s + 1 == slots ? 0 : s + 1; }
  uint64_t get(std::size_t s) const {
    return (static_cast<uint64_t>(colores[s / 2]) >> (32 * (s % 2))) & 0xFFFFFFFFull;
  }
  void set(std::size_t s, uint64_t v) {
    const unsigned shift = 32 * (s % 2);
    const uint64_t word = static_cast<uint64_t>(colores[s / 2]) & ~(0xFFFFFFFFull << shift);
    colores[s / 2] = static_cast<int64_t>(word | (v << shift));
  }
};

// 64-bit slots in a table of their own, for populations beyond 32-bit slots.
struct WideTable {
  std::vector<uint64_t> slot = std::vector<uint64_t>(std::bit_ceil(static_cast<std::size_t>(2 * nn) | 1), 0);
  std::size_t home(uint64_t h) const { return static_cast<std::size_t>(h) & (slot.size() - 1); }
  std::size_t next(std::size_t s) const { return (s + 1) & (slot.size() - 1); }
  uint64_t get(std::size_t s) const { return slot[s]; }
  void set(std::size_t s, uint64_t v) { slot[s] = v; }
};

template <class Table>
void groupCultures(Table table, int64_t* first) {
  withTraits([&]<class T>(std::type_identity<T>) {
    for (int64_t i = 0; i < nn; ++i) first[i] = firstWith(table, cultureAs<T>(i), i);
  });
}

// Bytes a trait takes in a store that holds `ranks` ranks per feature.
int widthFor(int64_t ranks) { return ranks <= traitLimit8 ? 1 : ranks <= traitLimit16 ? 2 : 4; }

// Sizes the store of `bytes` bytes a trait for every agent, spare entries included, and
// empties the others.
void sizeStore(int bytes) {
  const auto entries = static_cast<std::size_t>(nn * static_cast<int64_t>(features));
  x8 = TraitStore<uint8_t>();
  x16 = TraitStore<uint16_t>();
  x32 = TraitStore<int32_t>();
  traitBytes = bytes;
  withTraits([&]<class T>(std::type_identity<T>) { traitStore<T>().assign(entries + kTraitSlack<T>, 0); });
}

// Moves the cultures into the store of `bytes` bytes a trait, which holds every rank.
template <class Wide>
void narrowFrom(int bytes) {
  TraitStore<Wide> wide = std::move(traitStore<Wide>());
  sizeStore(bytes);
  withTraits([&]<class T>(std::type_identity<T>) {
    T* to = traitStore<T>().data();
    for (std::size_t i = 0; i + kTraitSlack<Wide> < wide.size(); ++i) to[i] = static_cast<T>(wide[i]);
  });
}

// Once the census has ranked the traits: the narrowest store that holds every rank.
void narrowTraits() {
  int32_t most = 0;
  for (int32_t f = 0; f < static_cast<int32_t>(features); ++f) most = std::max(most, censusSize(f));
  const int bytes = widthFor(most);
  if (bytes >= traitBytes) return;
  if (traitBytes == 4)
    narrowFrom<int32_t>(bytes);
  else
    narrowFrom<uint16_t>(bytes);
}

// The cultures before the first step, as trait values: uniform draws below Traits, Poisson draws
// of mean Traits, or the values of a cultures file. One number of the stream per drawn trait,
// agent by agent and feature by feature.
void initialCultures(const std::vector<int32_t>& given) {
  const int64_t entries = nn * static_cast<int64_t>(features);
  if (variant.initial == InitialKind::uniform) {
    const int32_t highest = static_cast<int32_t>(traits - 1);
    withTraits([&]<class T>(std::type_identity<T>) {
      T* row = traitStore<T>().data();
      for (int64_t i = 0; i < entries; ++i) row[i] = static_cast<T>(int_unif(0, highest));
    });
    return;
  }
  int32_t* row = x32.data();  // the store holds 32-bit traits until the census has ranked them
  if (variant.initial == InitialKind::file) {
    std::copy(given.begin(), given.end(), row);
    return;
  }
  const PoissonTable table(static_cast<double>(traits));
  for (int64_t i = 0; i < entries; ++i) {
    row[i] = table.draw(upcomingDraws()[0]);
    skipDraws(1);
  }
}

// The variants in force, when any is not the default, so that the output says which model made it:
// the field with the external culture's traits, the drift rate, where the cultures came from.
void printVariant() {
  if (plainSteps() && variant.initial == InitialKind::uniform) return;
  std::printf("# Model Variant\n");
  if (variant.field == FieldKind::external) {
    std::string traitList;
    for (const int32_t v : externalField) {
      if (!traitList.empty()) traitList += ',';
      traitList += std::to_string(v);
    }
    std::printf("#\tField: external %s\n", traitList.c_str());
  } else if (variant.field == FieldKind::local) {
    std::printf("#\tField: local\n");
  }
  if (variant.noise > 0) {
    // The fewest significant digits that read back as the rate.
    char text[40] = "";
    for (int digits = 1; digits <= 17; ++digits) {
      std::snprintf(text, sizeof text, "%.*g", digits, variant.noise);
      if (std::strtod(text, nullptr) == variant.noise) break;
    }
    std::printf("#\tNoise: %s\n", text);
  }
  if (variant.initial == InitialKind::poisson) std::printf("#\tInitial: poisson\n");
  if (variant.initial == InitialKind::file) std::printf("#\tInitial: file %s\n", shown(variant.initialFile).c_str());
}

}  // namespace

std::vector<int32_t> externalField;

std::span<const programs::Parameter> dynParameters() { return programs::cultureDynamics; }

int readCultureParameters(int argc, char** argv, int paramCntr, std::string& errorStr,
                          int32_t checkStart) {
  errorStr += programs::namesOf(programs::cultureDynamics);
  if (paramCntr + 3 >= argc) return -1;
  if (!scanUnsigned(argv[paramCntr + 1], features) || features > maxFeatures) {
    std::printf("Error: %d-th arguments doesn't look like number of features\n", paramCntr + 1);
    return -1;
  }
  if (!scanUnsigned(argv[paramCntr + 2], traits) || traits == 0 || traits > maxTraits) {
    std::printf("Error: %d-th arguments doesn't look like number of traits\n", paramCntr + 2);
    return -1;
  }
  // The range test alone would let NaN through.
  if (!scanDouble(argv[paramCntr + 3], B) || std::isnan(B) || B < 0 || B > 1) {
    std::printf("Error: %d-th arguments doesn't look like a probability\n", paramCntr + 3);
    return -1;
  }
  if (const std::string refusal = checkModelAgainstCultures(); !refusal.empty()) {
    std::printf("%s\n", refusal.c_str());
    return refusedParameters;
  }
  // A cultures file is read whole, and refused, before the run prints more.
  std::vector<int32_t> given;
  if (variant.initial == InitialKind::file)
    if (const std::string refusal = readInitialCultures(variant.initialFile, nn, features, given); !refusal.empty()) {
      std::printf("%s\n", refusal.c_str());
      return refusedParameters;
    }
  std::printf("# Intercation Params\n");
  std::printf("#\tFeatures: %u\n#\tTraits:  %u\n#\tCampo:  %lf\n", features, traits, B);

  allocateCulturalState();
  initialCultures(given);
  // The external field is drawn right after the cultures, one trait per feature, unless given.
  externalField.clear();
  if (variant.field == FieldKind::external) {
    externalField = variant.fieldCulture;
    if (externalField.empty())
      for (uint32_t f = 0; f < features; ++f) externalField.push_back(int_unif(0, static_cast<int32_t>(traits - 1)));
  }
  buildFirstMode();
  printVariant();
  variantSteps = !plainSteps();
  contachequeo = checkStart;
  return paramCntr + 3;
}

void allocateCulturalState() {
  const int64_t F = features;
  // What a run holds for every agent up to its first step: its culture (in a store wide
  // enough for every trait value), its group size and label, and its node record, which the
  // driver allocates next.
  // Poisson draws and a file may hold values at or above Traits.
  const int bytes = variant.initial == InitialKind::uniform ? widthFor(traits) : 4;
  requireMemory(nn, static_cast<std::size_t>(bytes) * static_cast<std::size_t>(F) + 2 * sizeof(int64_t) + sizeof(t_node));
  sizeStore(bytes);
  allocateMode();
  forgetObservedState();
  fea.assign(F + 1, 0);
  drifts = 0;
  colores.assign(static_cast<std::size_t>(nn) + 1, 0);
  tmp.assign(static_cast<std::size_t>(nn) + 1, 0);
  // Both stay zero until the groups are first found, after the network is built.
  releaseZeroPages(colores.data(), colores.size() * sizeof(int64_t));
  releaseZeroPages(tmp.data(), tmp.size() * sizeof(int64_t));
}

void buildFirstMode() {
  // Without features there is no census, and nothing of an earlier one (in a process that
  // sets up more than one population) may stay flagged.
  CensusExtras extras;
  extras.everyTrait = variant.noise > 0;  // a drift may give any trait below Traits
  if (!externalField.empty()) extras.perFeature = &externalField;
  if (features != 0)
    buildCensus(extras);
  else
    emptyCensus();
  narrowTraits();
  if (externalField.empty()) {
    moda_t();
  } else {
    // The external field stands in the place of the mode, as ranks, and is never recomputed.
    for (uint32_t f = 0; f < features; ++f)
      moda[f] = rankOfValue(externalField[f], static_cast<int32_t>(f));
    refreshFieldMirrors();
  }
  clearFlags();
  nc = 0;
  nv = 0;
  activocampo = 0;
}

int64_t overlap(int64_t n, int64_t m) {
  return withTraits([&]<class T>(std::type_identity<T>) { return overlapOf(cultureAs<T>(n), cultureAs<T>(m)); });
}

int32_t traitOf(int64_t n, int64_t f) {
  return withTraits([&]<class T>(std::type_identity<T>) { return static_cast<int32_t>(cultureAs<T>(n)[f]); });
}

void setTrait(int64_t n, int64_t f, int32_t value) {
  withTraits([&]<class T>(std::type_identity<T>) { cultureAs<T>(n)[f] = static_cast<T>(value); });
}

template <class T>
void copyFeature(T* row, const T* s, uint64_t agree, int32_t o, double u) {
  const int32_t F = static_cast<int32_t>(features);
  const int32_t d = F - o;
  if (F <= 64) {
    uint64_t differ = ~agree & (F == 64 ? ~0ull : (1ull << F) - 1);
    for (int32_t k = 0; k < d; ++k) {
      fea[k] = std::countr_zero(differ);
      differ &= differ - 1;
    }
  } else {
    // Every feature is written and only the differing ones are kept: no branch to mispredict.
    int32_t k = 0;
    for (int32_t f = 0; f < F; ++f) {
      fea[k] = f;
      k += row[f] != s[f];
    }
  }
  change = static_cast<int32_t>(pickIndex(u, d));
  const int32_t g = fea[change];
  if (recordChanges) noteChange<T>(row - traitStore<T>().data());
  incre(s[g], g);
  decre(row[g], g);
  row[g] = s[g];
  flagFeature(g);
  ++copies;
  lastCopy = stepsRun + 1;  // the step under way: the run loop counts it when the step is done
}

template <class T>
void interact(int64_t n, const T* s) {
  skipDraws(copyRule(cultureAs<T>(n), s, upcomingDraws()));
}

void meetAgent(int64_t n, int64_t m) {
  withTraits([&]<class T>(std::type_identity<T>) { interact(n, cultureAs<T>(m)); });
}

template <class T>
void fieldStep(int64_t n) {
  if (features != 0) interact(n, fieldAs<T>());
  moda_t();
  clearFlags();
}

template <class T>
void externalFieldStep(int64_t n) {
  if (features != 0) interact(n, fieldAs<T>());
  clearFlags();
}

template <class T>
void drift() {
  const double* w = upcomingDraws();
  if (!(w[0] < variant.noise)) {
    skipDraws(1);
    return;
  }
  const int64_t n = pickIndex(w[1], nn);
  const auto f = static_cast<int32_t>(pickIndex(w[2], features));
  // Every trait below Traits has a record, and no record lies below them: the rank of such a
  // trait is the trait itself.
  const auto q = static_cast<int32_t>(pickIndex(w[3], traits));
  skipDraws(4);
  if (features == 0) return;
  T* row = cultureAs<T>(n);
  const auto old = static_cast<int32_t>(row[f]);
  if (old == q) return;
  if (recordChanges) noteChange<T>(row - traitStore<T>().data());
  incre(q, f);
  decre(old, f);
  row[f] = static_cast<T>(q);
  flagFeature(f);
  ++drifts;
}

void fieldStep(int64_t n) {
  withTraits([&]<class T>(std::type_identity<T>) { fieldStep<T>(n); });
}

#define KOVRA_TRAIT_FUNCTIONS(T)                                                   \
  template void copyFeature<T>(T*, const T*, uint64_t, int32_t, double);          \
  template void interact<T>(int64_t, const T*);                                   \
  template void fieldStep<T>(int64_t);                                            \
  template void externalFieldStep<T>(int64_t);                                    \
  template void drift<T>();
KOVRA_TRAIT_FUNCTIONS(uint8_t)
KOVRA_TRAIT_FUNCTIONS(uint16_t)
KOVRA_TRAIT_FUNCTIONS(int32_t)
#undef KOVRA_TRAIT_FUNCTIONS

void disponiblecampo() {
  activocampo = 0;
  if (B <= 0 || nn <= 0) {
    nc = -1;
    return;
  }
  const int64_t F = features;
  withTraits([&]<class T>(std::type_identity<T>) {
    for (int64_t i = 0; i < nn; ++i) {
      const T* row = cultureAs<T>(i);
      int64_t a = 0;
      for (int64_t f = 0; f < F; ++f) a += row[f] == moda[f];
      if (a > 0 && a < F) ++activocampo;
    }
  });
  if (activocampo == 0) nc = -1;
}

void findGroups(int64_t* first) {
  if (static_cast<uint64_t>(nn) < UINT32_MAX && colores.size() > static_cast<std::size_t>(nn)) {
    std::fill(colores.begin(), colores.begin() + nn + 1, 0);
    groupCultures(SizesTable{}, first);
  } else {
    groupCultures(WideTable{}, first);
  }
  std::fill(colores.begin(), colores.end(), 0);
}

void sortLabels() { std::sort(tmp.begin(), tmp.begin() + nn + 1); }

// The pictures colour the smaller groups by this value, so it keeps a formula of its own,
// trait by trait as ranks, whatever the width of the store: the culture table's hash may
// change with the store's layout or for speed, the colours of a picture may not.
uint64_t cultureHash(int64_t n) {
  return withTraits([&]<class T>(std::type_identity<T>) {
    const T* row = cultureAs<T>(n);
    uint64_t h = 0x243F6A8885A308D3ull;
    for (int64_t f = 0; f < static_cast<int64_t>(features); ++f) {
      h ^= static_cast<uint32_t>(row[f]);
      h *= 0x9E3779B97F4A7C15ull;
      h ^= h >> 29;
    }
    return h;
  });
}

void cultureGroups(std::vector<int64_t>& first, std::vector<int64_t>& size) {
  first.assign(static_cast<std::size_t>(nn), 0);
  size.assign(static_cast<std::size_t>(nn), 0);
  if (nn <= 0) return;
  findGroups(first.data());
  for (const int64_t f : first) ++size[static_cast<std::size_t>(f)];
}

// Everything of the cultural state that a run changes. The sizes come from the set-up, which a
// resumed run replays before it reads them back.
namespace {

// Cultures hold ranks below the largest census of a feature: in one or two bytes when those
// fit, which makes a checkpoint of a million agents four times smaller.
bool badRank = false;  // a checkpoint held a rank that the store in use cannot hold

template <class Narrow>
void putNarrow(StateWriter& w) {
  withTraits([&]<class T>(std::type_identity<T>) {
    const T* from = traitStore<T>().data();
    std::vector<Narrow> narrow(from, from + nn * static_cast<int64_t>(features));
    w.putVector(narrow);
  });
}

template <class Narrow>
bool getNarrow(StateReader& r) {
  std::vector<Narrow> narrow;
  if (!r.getVector(narrow, static_cast<std::size_t>(nn * static_cast<int64_t>(features)))) return false;
  // Ranks the store cannot hold are out of range and refused below; they are kept as -1.
  const int64_t most = traitBytes == 1 ? 255 : traitBytes == 2 ? 65535 : INT32_MAX;
  withTraits([&]<class T>(std::type_identity<T>) {
    T* to = traitStore<T>().data();
    for (std::size_t i = 0; i < narrow.size(); ++i) {
      const auto v = static_cast<int64_t>(narrow[i]);
      badRank = badRank || v < 0 || v > most;
      to[i] = static_cast<T>(v);
    }
  });
  return true;
}

// Labels and group sizes hold zeros until the groups are first labelled: then one flag.
void putMaybeZero(StateWriter& w, const std::vector<int64_t>& v) {
  const bool zero = std::all_of(v.begin(), v.end(), [](int64_t e) { return e == 0; });
  w.put<uint8_t>(zero ? 1 : 0);
  if (!zero) w.putVector(v);
}

bool getMaybeZero(StateReader& r, std::vector<int64_t>& v) {
  uint8_t zero = 0;
  if (!r.get(zero) || zero > 1) return false;
  if (zero == 1) {
    std::fill(v.begin(), v.end(), 0);
    return true;
  }
  // Zeros are always written as the flag.
  return r.getVector(v, v.size()) && std::any_of(v.begin(), v.end(), [](int64_t e) { return e != 0; });
}

// Every rank below its feature's records: ranks index the census.
bool ranksInRange() {
  const int64_t F = features;
  std::vector<int64_t> records(static_cast<std::size_t>(F));
  for (int64_t f = 0; f < F; ++f) records[static_cast<std::size_t>(f)] = censusSize(static_cast<int32_t>(f));
  return withTraits([&]<class T>(std::type_identity<T>) {
    for (int64_t i = 0; i < nn; ++i) {
      const T* row = cultureAs<T>(i);
      for (int64_t f = 0; f < F; ++f) {
        const auto q = static_cast<int64_t>(row[f]);
        if (q < 0 || q >= records[static_cast<std::size_t>(f)]) return false;
      }
    }
    return true;
  });
}

// The group sizes as a labelling leaves them, or zeros: every size within the population, the
// unused last entry 0, and all of them adding up to at most nn. A run of simT 0 prints them as
// they stand after its transient, in which no checkpoint follows a labelling (the only one
// there ends the transient): zeros.
bool groupSizesFit() {
  if (colores[static_cast<std::size_t>(nn)] != 0) return false;
  int64_t sum = 0;
  for (int64_t i = 0; i < nn; ++i) {
    const int64_t s = colores[static_cast<std::size_t>(i)];
    if (s < 0 || s > nn - sum) return false;
    sum += s;
  }
  return sum == 0 || t_sim != 0;
}

// The values the steps give the shared state, each within what they can make. copies is
// checked with the steps run, which the observation state holds.
bool sharedStateFits() {
  const int64_t F = features;
  // fea holds features, in its first F entries only; change is a place in it.
  if (fea[static_cast<std::size_t>(F)] != 0) return false;
  for (int64_t k = 0; k < F; ++k)
    if (fea[static_cast<std::size_t>(k)] < 0 || fea[static_cast<std::size_t>(k)] >= F) return false;
  if (change < 0 || change >= std::max<int64_t>(F, 1)) return false;
  // Labels are agents or group numbers, both below nn.
  for (const int64_t label : tmp)
    if (label < 0 || label >= nn) return false;
  // The test flags go from 0 to -1 once; the run ends frozen only after the field test failed.
  const bool flags = (nc == 0 || nc == -1) && (nv == 0 || nv == -1) && (endedFrozen == 0 || endedFrozen == 1) &&
                     (endedFrozen == 0 || nc == -1);
  return flags && groupSizesFit() && activocampo >= 0 && activocampo <= nn;
}

uint8_t rankBytes() {
  int32_t most = 0;
  for (int32_t f = 0; f < static_cast<int32_t>(features); ++f) most = std::max(most, censusSize(f));
  return most <= 256 ? 1 : most <= 65536 ? 2 : 4;
}

}  // namespace

void saveDynamics(StateWriter& w) {
  const uint8_t bytes = rankBytes();
  w.put(bytes);
  if (bytes == 1)
    putNarrow<uint8_t>(w);
  else if (bytes == 2)
    putNarrow<uint16_t>(w);
  else
    putNarrow<int32_t>(w);
  w.putVector(moda);
  w.putVector(copimoda);
  w.putVector(fea);
  putMaybeZero(w, colores);
  putMaybeZero(w, tmp);
  for (const int32_t v : {nc, nv, contachequeo, change}) w.put(v);
  w.put(activocampo);
  w.put(copies);
  w.put(endedFrozen);
  saveCensus(w);
  saveVariantState(w);
}

// A checkpoint's file may have been written by hand with a checksum made to match: every value
// is checked against what a run could have made before any step reads it.
bool loadDynamics(StateReader& r) {
  uint8_t bytes = 0;
  if (!r.get(bytes) || bytes != rankBytes()) return false;
  badRank = false;
  const bool cultures = bytes == 1 ? getNarrow<uint8_t>(r) : bytes == 2 ? getNarrow<uint16_t>(r) : getNarrow<int32_t>(r);
  const bool read = cultures && r.getVector(moda, moda.size()) &&
                    r.getVector(copimoda, copimoda.size()) && r.getVector(fea, fea.size()) &&
                    getMaybeZero(r, colores) && getMaybeZero(r, tmp) && r.get(nc) &&
                    r.get(nv) && r.get(contachequeo) && r.get(change) && r.get(activocampo) && r.get(copies) &&
                    r.get(endedFrozen);
  // The census is checked against the cultures, so their ranks first.
  if (!read || badRank || !ranksInRange() || !loadCensus(r) || !loadVariantState(r) || !sharedStateFits())
    return false;
  refreshFieldMirrors();
  forgetObservedState();
  return true;
}
