// Cultural state shared by both dynamics variants: parameters, cultures, field and checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "huge_pages.h"
#include "kovra.h"

// features, traits, B and colores are declared with the run variables.
extern std::vector<int32_t, HugePageAllocator<int32_t>> x;  // nn rows of features traits (as ranks), row i at i * features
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

// Agent n's culture.
inline int32_t* cultureOf(int64_t n) { return x.data() + n * static_cast<int64_t>(features); }

// Number of features on which agents n and m agree.
int64_t overlap(int64_t n, int64_t m);

// The copy that a meeting makes: fills fea with the features on which row and s differ
// (agree holds the agreeing ones when features <= 64; o counts them), draws change from u and
// copies s's trait of feature fea[change] into row, census and flags included.
void copyFeature(int32_t* row, const int32_t* s, uint64_t agree, int32_t o, double u);

// A field step for agent n: compare with the mode, maybe copy, refresh the flagged modes.
void fieldStep(int64_t n);

// Agent n meets the culture s and, with probability of their agreement, copies one feature.
void interact(int64_t n, const int32_t* s);

// The field test: counts activocampo, sets nc = -1 when the field can change no agent.
void disponiblecampo();

// The end of every step: once the counter passes checkEvery, the field test and
// partnersFrozen (which sets nv = -1 when no partner can change an agent) run, and the run
// ends (t = t_sim, endedFrozen = 1) when nothing can change any more; otherwise the counter
// moves on. True
// when the step is the run's last, whose groups the caller then labels. Inline: it runs in
// every step, and partnersFrozen is a plain function known at the call.
template <class PartnerTest>
inline bool endOfStep(int32_t checkEvery, PartnerTest partnersFrozen) {
  if (contachequeo > checkEvery) {
    disponiblecampo();
    partnersFrozen();
    // With B = 1 every step meets the field and no partner is ever met: once the field can
    // change no agent, nothing can change, whatever the links could still do. Not with simT 0,
    // where an end in the transient would take the result line with it.
    if (nc == -1 && (nv == -1 || (B >= 1 && t_sim != 0))) {
      t = t_sim;
      endedFrozen = 1;
    }
    contachequeo = 0;
  } else {
    ++contachequeo;
  }
  return t == t_sim;
}

// Set once the trace follows the changes between its rows: copyFeature then calls
// noteChange(row) before it changes the agent whose culture is row.
extern bool recordChanges;
void noteChange(const int32_t* row);

// Forgets what the trace has seen, for a population set up afresh.
void forgetObservedState();

// True when partners are the agents' out-neighbours (the network variant), false when any
// agent can meet any other (the unstructured population).
bool partnersFromLinks();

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
