// The model variants (--field, --field-culture, --noise) of every program against the
// straightforward model: whole outputs on many seeds and sizes, and the absorbing-state check
// of each field against runs that go their full length.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "model/plain_model.h"
#include "model/same_run.h"
#include "support/run_program.h"
#include "support/scratch.h"

namespace {

using plain::Program;
using plain::Variant;

Variant field(const std::string& kind, double noise = 0, std::vector<int32_t> culture = {}) {
  Variant v;
  v.field = kind;
  v.noise = noise;
  v.fieldCulture = std::move(culture);
  return v;
}

// The variants every program is run under; the local field is the network programs' only.
std::vector<Variant> variantsFor(Program program) {
  std::vector<Variant> all = {
      field("external"),            field("external", 0, {1, 0, 2}), field("mode", 0.01),
      field("mode", 1),             field("external", 0.3),          field("mode", 0.0001),
  };
  Variant poisson = field("mode");
  poisson.initial = "poisson";
  all.push_back(poisson);
  poisson.noise = 0.02;
  all.push_back(poisson);
  poisson = field("external");
  poisson.initial = "poisson";
  all.push_back(poisson);
  if (program != Program::nolattice) {
    all.push_back(field("local"));
    all.push_back(field("local", 0.05));
    poisson.field = "local";
    all.push_back(poisson);
  }
  return all;
}

// The number of agents of a command line, as the program reads it.
int64_t agentsOf(Program program, const std::vector<std::string>& args) {
  switch (program) {
    case Program::smallworld: {
      int64_t n = 1;
      for (int d = 0; d < std::stoi(args[3]); ++d) n *= std::stoll(args[2]);
      return n;
    }
    case Program::deltarandom:
    case Program::nolattice:
      return std::stoll(args[2]);
    case Program::network:
      return 8;
  }
  return 0;
}

// A cultures file of nn agents and F features, with traits from 0 to 9: some at or above
// Traits, which a file may hold.
std::string culturesFile(int64_t nn, int features, unsigned seed) {
  std::mt19937 pick(seed);
  std::string text = "agent";
  for (int f = 0; f < features; ++f) text += "\tf" + std::to_string(f);
  text += "\n";
  for (int64_t n = 0; n < nn; ++n) {
    text += std::to_string(n);
    for (int f = 0; f < features; ++f) text += "\t" + std::to_string(pick() % 10);
    text += "\n";
  }
  return text;
}

// A ring of eight with chords, a self-link and a repeated link, and a node without links.
const std::string ringFile = "0 1\n1 2\n2 3\n3 4\n4 5\n5 6\n6 7\n7 0\n0 4\n2 2\n3 4\n";

struct Line {
  Program program;
  std::vector<std::string> args;  // FILE stands for the ring file
};

// Command lines of every program: sizes, boundaries, B from 0 to 1, and no features.
const std::vector<Line> lines = {
    {Program::smallworld, {"20000", "0", "5", "2", "1", "0", "P", "3", "3", "0.3"}},
    {Program::smallworld, {"20000", "50", "4", "2", "1", "0.2", "O", "3", "4", "0.6"}},
    {Program::smallworld, {"8000", "0", "7", "1", "2", "0", "P", "3", "3", "1"}},
    {Program::smallworld, {"6000", "0", "3", "3", "1", "0.5", "P", "3", "2", "0"}},
    {Program::smallworld, {"3000", "0", "4", "2", "1", "0", "O", "0", "3", "0.3"}},
    {Program::smallworld, {"4000", "0", "13", "2", "8", "0.1", "P", "3", "4", "0.5"}},  // 44 neighbours: the table
    {Program::smallworld, {"3000", "0", "5", "2", "1", "0", "P", "17", "3", "0.5"}},  // features beyond a vector
    {Program::deltarandom, {"20000", "0", "30", "4", "0.3", "D", "3", "3", "0.3"}},
    {Program::deltarandom, {"20000", "0", "20", "2.5", "0.5", "J", "3", "5", "0.5"}},
    {Program::nolattice, {"20000", "0", "25", "3", "3", "0.3"}},
    {Program::nolattice, {"10000", "10", "12", "3", "4", "1"}},
    {Program::network, {"20000", "0", "FILE", "undirected", "3", "3", "0.4"}},
    {Program::network, {"20000", "0", "FILE", "directed", "3", "3", "0.4"}},
};

// Every program under every variant prints what the plain model computes with the same draws.
TEST(ModelVariantRuns, EveryProgramUnderEveryVariant) {
  Scratch dir("model_variants");
  writeText(dir.path("ring.tsv"), ringFile);
  int64_t seed = 5100;
  for (const Line& line : lines) {
    std::vector<std::string> args = line.args;
    for (std::string& a : args)
      if (a == "FILE") a = dir.path("ring.tsv");
    for (const Variant& v : variantsFor(line.program)) {
      // The given culture of three traits is refused where it does not fit.
      for (int k = 0; k < 3; ++k) expectSameRun(line.program, args, seed++, v);
    }
    // Started from a file, under each field.
    const std::string file = dir.path("cultures.tsv");
    writeText(file, culturesFile(agentsOf(line.program, args), std::stoi(args[args.size() - 3]),
                                 static_cast<unsigned>(seed)));
    for (const std::string kind : {"mode", "external", "local"}) {
      if (kind == "local" && line.program == Program::nolattice) continue;
      Variant v = field(kind);
      v.initialFile = file;
      expectSameRun(line.program, args, seed++, v);
    }
  }
}

// A run that the check ends early prints what the same run prints when it goes its full
// length: the check ends only runs in which nothing can change any more. Small populations
// that freeze before the second check, at step 4000002, under the external and the local
// field; B = 1 meets only the field.
TEST(ModelVariantRuns, TheCheckEndsOnlyFrozenRuns) {
  const std::vector<Line> frozen = {
      {Program::smallworld, {"4000005", "0", "3", "2", "1", "0", "P", "3", "3", "0.3"}},
      {Program::smallworld, {"4000005", "0", "3", "2", "1", "0", "O", "2", "3", "1"}},
      {Program::deltarandom, {"4000005", "0", "8", "2", "0.5", "D", "3", "2", "0.2"}},
      {Program::nolattice, {"4000005", "0", "6", "3", "3", "0.2"}},
  };
  int64_t seed = 5400;
  for (const Line& line : frozen)
    for (const std::string kind : {"external", "local"}) {
      if (kind == "local" && line.program == Program::nolattice) continue;
      SCOPED_TRACE(kind);
      Variant v = field(kind);
      const plain::Result checked = plain::runProgram(line.program, line.args, seed, "p", v);
      v.fullLength = true;
      const plain::Result full = plain::runProgram(line.program, line.args, seed, "p", v);
      EXPECT_EQ(checked.out, full.out);
      // Frozen: the rest of the full-length run copied nothing.
      EXPECT_EQ(checked.copies, full.copies);
      expectSameRun(line.program, line.args, seed, field(kind));
      ++seed;
    }
}

}  // namespace
