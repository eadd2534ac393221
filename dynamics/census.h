// Trait census: per feature, how many agents hold each trait, and the field's mode.
#pragma once

#include <cstdint>

// The census of a feature holds a record for every trait that some agent held in it at
// the start, and for no other. Cultures and the mode carry a trait as its rank among those
// traits in ascending order, so a record is found by index and the ranks compare exactly as
// the trait values do.

// Sizes moda and copimoda for `features` features, every entry 0.
void allocateMode();

// Builds every feature's census from x, replaces every trait in x by its rank and flags
// every feature. Allocation failures end through error 2.
void buildCensus();

// One agent more or less with rank q in feature f. The record exists.
void incre(int32_t q, int32_t f);
void decre(int32_t q, int32_t f);

// Marks feature f as changed since its mode was last computed (copimoda[f] = 1).
void flagFeature(int32_t f);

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
// The census's changing state, for checkpoints.
void saveCensus(StateWriter& w);
bool loadCensus(StateReader& r);
