// The model's variants, each chosen by a leading option: which field the agents meet, cultural
// drift, and where the initial cultures come from. Every default is the plain model, whose
// steps and draws stay exactly what they are without the options.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kovra/kovra.h"

// The field an agent meets with probability B.
enum class FieldKind : uint8_t {
  mode,      // the population's mode, feature by feature
  external,  // a fixed culture that never changes
  local,     // the mode of the agent's own neighbours' cultures
};

// Where the initial cultures come from.
enum class InitialKind : uint8_t {
  uniform,  // every trait drawn uniformly below Traits
  poisson,  // every trait drawn from a Poisson distribution of mean Traits
  file,     // read from a cultures file
};

struct ModelVariant {
  FieldKind field = FieldKind::mode;
  std::vector<int32_t> fieldCulture;  // the external field's traits as given; empty: drawn
  double noise = 0.0;                 // chance of a drift after each step
  InitialKind initial = InitialKind::uniform;
  std::string initialFile;  // the cultures file of InitialKind::file
};
extern ModelVariant variant;

// isModelOption, takeModelOption and checkModelOptions read the options (kovra.h).
// Checks the options against Features and Traits, once those are read.
std::string checkModelAgainstCultures();

// Whether the steps are the plain model's: the population's mode as the field, no drift.
inline bool plainSteps() { return variant.field == FieldKind::mode && variant.noise == 0.0; }
// !plainSteps() as the set-up found it, which every step reads: one flag, set by
// readCultureParameters.
extern bool variantSteps;
