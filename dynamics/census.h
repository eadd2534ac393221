// Trait census: per feature, how many agents hold each trait, and the field's mode.
#pragma once

#include <cstdint>
#include <vector>

extern std::vector<int32_t> copimoda;

// The census of a feature holds a record for every trait that some agent held in it at
// the start, and for no other. Cultures and the mode carry a trait as its rank among those
// traits in ascending order, so a record is found by index and the ranks compare exactly as
// the trait values do.

// Sizes moda and copimoda for `features` features, every entry 0.
void allocateMode();

// Trait values that get a record in every feature although no agent may hold them at the
// start: every value below Traits (which drift may give), and one value per feature (the
// external field's culture).
struct CensusExtras {
  bool everyTrait = false;
  const std::vector<int32_t>* perFeature = nullptr;
};

// Builds every feature's census from x (and the extras), replaces every trait in x by its rank
// and flags every feature. Allocation failures end through error 2.
void buildCensus(const CensusExtras& extras = {});

// The rank of the trait value in feature f, or -1 when it has no record.
int32_t rankOfValue(int32_t value, int32_t f);
// The census of a population without features: no records, no flags.
void emptyCensus();

// The census's tables, read and updated inline by every copy.
namespace census_detail {
extern std::vector<int64_t> offset;       // first record of feature f; offset[features] closes the last
extern std::vector<int64_t> count;        // agents holding each record's trait
extern std::vector<int32_t> flagged;      // features whose flag is set, in the order they were set
// Per feature, the highest trait among the largest counts as the counts stand, kept up as they
// change; unknown (to be found by a scan) once the leader itself lost an agent.
extern std::vector<int32_t> leader;
extern std::vector<uint8_t> leaderStale;
}  // namespace census_detail

// One agent more with rank q in feature f. The record exists.
inline void incre(int32_t q, int32_t f) {
  using namespace census_detail;
  int64_t* c = count.data() + offset[f];
  ++c[q];
  // Only a strictly larger count, or an equal one of a higher trait, takes the lead.
  const int32_t b = leader[f];
  if (leaderStale[f] == 0 && (c[q] > c[b] || (c[q] == c[b] && q > b))) leader[f] = q;
}

// One agent less with rank q in feature f. The record exists.
inline void decre(int32_t q, int32_t f) {
  using namespace census_detail;
  --count[offset[f] + q];
  if (q == leader[f]) leaderStale[f] = 1;
}

// Marks feature f as changed since its mode was last computed (copimoda[f] = 1).
inline void flagFeature(int32_t f) {
  if (copimoda[f] == 1) return;
  copimoda[f] = 1;
  census_detail::flagged.push_back(f);
}

// Recomputes moda[f] for every flagged feature: the highest trait among the largest counts.
// The mirrors of the mode in 8 and 16 bits (fieldAs) follow it.
void moda_t();

// Copies moda into its mirrors, after moda was set from elsewhere.
void refreshFieldMirrors();

// Clears every flag that moda_t has served.
void clearFlags();

// Count of the record with rank q in feature f, and the number of records of feature f.
int64_t censusCount(int32_t q, int32_t f);
int32_t censusSize(int32_t f);

// The trait value of rank q in feature f.
int32_t traitOfRank(int32_t q, int32_t f);

// Prints feature f's records from the highest trait down: "\t%i,%i" each, then " Feature=%i\n".
void printList(int32_t f);

class StateWriter;
class StateReader;
// The census's changing state, for checkpoints. loadCensus reads the counts and flags back
// once the cultures (every rank within its feature's records), moda and copimoda are, and is
// true only when they fit them: the counts are those of the cultures, the flags are listed
// once each, and every mode is a record, that of the census as it stands where unflagged.
void saveCensus(StateWriter& w);
bool loadCensus(StateReader& r);
