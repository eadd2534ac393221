// Cultural state shared by both dynamics variants: parameters, cultures, field and checks.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "dynamics/culture_compare.h"
#include "kovra/huge_pages.h"
#include "kovra/kovra.h"

// features, traits, B and colores are declared with the run variables.

// The cultures, as ranks, in the narrowest of three stores whose type holds every rank
// present: row i of `features` traits at i * features, then kTraitSlack spare entries, so
// that a 16-byte load at any trait of a row stays inside the store. The width is chosen once
// the census has ranked the traits, and the steps are compiled once per width.
template <class T>
using TraitStore = std::vector<T, HugePageAllocator<T>>;
extern TraitStore<uint8_t> x8;
extern TraitStore<uint16_t> x16;
extern TraitStore<int32_t> x32;
extern int traitBytes;          // 1, 2 or 4: the store in use (the others are empty)
extern int64_t traitLimit8;     // most ranks per feature a store of 8 bits takes: 256
extern int64_t traitLimit16;    // the same for 16 bits: 65536

template <class T>
TraitStore<T>& traitStore();
template <>
inline TraitStore<uint8_t>& traitStore<uint8_t>() { return x8; }
template <>
inline TraitStore<uint16_t>& traitStore<uint16_t>() { return x16; }
template <>
inline TraitStore<int32_t>& traitStore<int32_t>() { return x32; }

// Agent n's culture in the store of type T (the store in use).
template <class T>
inline T* cultureAs(int64_t n) {
  return traitStore<T>().data() + n * static_cast<int64_t>(features);
}

// Calls visit(std::type_identity<T>{}) with T the type of the store in use, so that a loop
// over the cultures is compiled once per width and tests none.
template <class Visit>
decltype(auto) withTraits(Visit&& visit) {
  if (traitBytes == 1) return visit(std::type_identity<uint8_t>{});
  if (traitBytes == 2) return visit(std::type_identity<uint16_t>{});
  return visit(std::type_identity<int32_t>{});
}

// Trait f of agent n, read and written whatever the width (for set-up, checks and tests).
int32_t traitOf(int64_t n, int64_t f);
void setTrait(int64_t n, int64_t f, int32_t value);

// The field's culture in the type of the store in use (moda, mirrored by moda_t).
template <class T>
const T* fieldAs();

// The external field's culture as trait values, drawn or given; empty under any other field.
extern std::vector<int32_t> externalField;
extern std::vector<int32_t> moda;      // the field's culture, features + 1 entries (the census keeps it)
extern std::vector<int32_t> copimoda;  // 1 where the census changed since the last mode refresh
extern std::vector<int32_t> fea;       // features on which agent and source differ
extern std::vector<int64_t> tmp;       // group labels, nn + 1 entries
extern int32_t nc;                     // field test flag: -1 once no agent can follow the field
extern int32_t nv;                     // partner test flag: -1 once no partner can change anything
extern int32_t contachequeo;           // steps towards the next absorbing-state check
extern int64_t activocampo;            // agents the field could change at the last check
extern int32_t change;                 // position in fea drawn at the last copy

// Reads Features, Traits and B, prints their header, allocates the state, draws the initial
// cultures, builds the census and the first mode. The check counter starts at checkStart.
int readCultureParameters(int argc, char** argv, int paramCntr, std::string& errorStr,
                          int32_t checkStart);

// Sizes the cultural state for nn agents of `features` features, every entry 0. Sizes that
// cannot be allocated end through error 2.
void allocateCulturalState();

// Builds the census from the cultures in x (which then hold ranks) and the first mode, and
// clears the flags and test counters, as initialisation leaves them.
void buildFirstMode();

// Number of features on which agents n and m agree.
int64_t overlap(int64_t n, int64_t m);

// Number of features on which the cultures a and b agree.
template <class T>
inline int64_t overlapOf(const T* a, const T* b) {
  return agreement(a, b, features);
}

// The copy that a meeting makes: fills fea with the features on which row and s differ
// (agree holds the agreeing ones when features <= 64; o counts them), draws change from u and
// copies s's trait of feature fea[change] into row, census and flags included.
template <class T>
void copyFeature(T* row, const T* s, uint64_t agree, int32_t o, double u);

// A field step for agent n: compare with the mode, maybe copy, refresh the flagged modes.
template <class T>
void fieldStep(int64_t n);
void fieldStep(int64_t n);  // the same in the width in use

// Agent n meets the culture s (a row of the store in use, or the field's) and, with
// probability of their agreement, copies one feature.
template <class T>
void interact(int64_t n, const T* s);
// Agent n meets agent m the same way.
void meetAgent(int64_t n, int64_t m);

// The field test: counts activocampo, sets nc = -1 when the field can change no agent.
void disponiblecampo();

// The check at the end of a step, for endOfStep and endOfVariantStep below.
template <bool CanFreeze, bool Afresh, class FieldTest, class PartnerTest>
[[gnu::always_inline]] inline bool endOfStepWith(int32_t checkEvery, FieldTest fieldFrozen, PartnerTest partnersFrozen) {
  if (contachequeo > checkEvery) {
    if constexpr (CanFreeze) {
      if constexpr (Afresh) {
        nc = 0;
        nv = 0;
      }
      fieldFrozen();
      partnersFrozen();
      // With B = 1 every step meets the field and no partner is ever met: once the field can
      // change no agent, nothing can change, whatever the links could still do. Not with simT
      // 0, where an end in the transient would take the result line with it.
      if (nc == -1 && (nv == -1 || (B >= 1 && t_sim != 0))) {
        t = t_sim;
        endedFrozen = 1;
      }
    }
    contachequeo = 0;
  } else {
    ++contachequeo;
  }
  return t == t_sim;
}

// The end of every step: once the counter passes checkEvery, the field test and
// partnersFrozen (which sets nv = -1 when no partner can change an agent) run, and the run
// ends (t = t_sim, endedFrozen = 1) when nothing can change any more; otherwise the counter
// moves on. True when the step is the run's last, whose groups the caller then labels.
// Inline: it runs in every step, and partnersFrozen is a plain function known at the call.
template <class PartnerTest>
[[gnu::always_inline]] inline bool endOfStep(int32_t checkEvery, PartnerTest partnersFrozen) {
  return endOfStepWith<true, false>(checkEvery, disponiblecampo, partnersFrozen);
}

// The end of a step of a model variant: as endOfStep, with fieldFrozen as the field test and
// both tests made afresh at every check, since the field a variant meets may become active
// again. A run with drift (CanFreeze false) has no absorbing state: it runs no test and never
// ends early, its check counter counting on as in the plain steps.
template <bool CanFreeze, class FieldTest, class PartnerTest>
inline bool endOfVariantStep(int32_t checkEvery, FieldTest fieldFrozen, PartnerTest partnersFrozen) {
  return endOfStepWith<CanFreeze, true>(checkEvery, fieldFrozen, partnersFrozen);
}

// A field step under the external field: the agent meets the fixed culture, which stays.
template <class T>
void externalFieldStep(int64_t n);

// The drift after a step: with probability r (the number drawn below r), an agent, one of its
// features and a trait below Traits are drawn, and the agent takes the trait. Four numbers of
// the stream when it happens, one when not.
template <class T>
void drift();
extern int64_t drifts;  // traits that drift changed, for the observations' caches

// Set once the trace follows the changes between its rows: copyFeature then calls
// noteChange(offset) before it changes the agent whose row starts at that offset of the
// store in use.
extern bool recordChanges;
template <class T>
void noteChange(int64_t offset);

// Forgets what the trace has seen, for a population set up afresh.
void forgetObservedState();


// first[i] = lowest-numbered agent whose culture equals agent i's, for every agent i. Uses
// colores as its table and leaves every entry of colores at 0, ready for counting sizes.
void findGroups(int64_t* first);

// Sorts tmp[0 .. nn] into ascending order.
void sortLabels();

class StateWriter;
class StateReader;
// The state of the step that the dynamics variant keeps beyond the shared one, for checkpoints.
void saveVariantState(StateWriter& w);
bool loadVariantState(StateReader& r);
