// Traced runs of the three programs against the straightforward model: the same output, and
// the trace's count of feature copies the model's; with the field met on every step, the
// network programs' check ends the run once the field can change no agent, and what they
// print is what the model's full-length run prints.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "model/plain_model.h"
#include "programs/observation_files.h"
#include "support/run_program.h"

namespace {

using Args = std::vector<std::string>;

plain::Program modelOf(Culture program) {
  switch (program) {
    case Culture::nolattice:
      return plain::Program::nolattice;
    case Culture::smallworld:
      return plain::Program::smallworld;
    case Culture::deltarandom:
      return plain::Program::deltarandom;
  }
  return plain::Program::nolattice;
}

// Runs the program with --trace and the model on the same command line and seed: output,
// errors and status must agree. Returns the trace's rows.
std::vector<TraceRow> expectSameTracedRun(Culture program, const Args& args, int64_t seed, const Args& options,
                                          plain::Result& model) {
  Scratch files;
  Args traced = {"--trace", files.path("t.tsv")};
  traced.insert(traced.end(), options.begin(), options.end());
  const ProgramRun run = runObserved(program, traced, args, seed);
  model = plain::runProgram(modelOf(program), args, seed, programName(program));
  EXPECT_EQ(run.out, model.out);
  EXPECT_EQ(run.err, model.err);
  EXPECT_EQ(run.status, model.status);
  if (run.status != 0) return {};
  return readTrace(files.path("t.tsv"));
}

struct Line {
  Culture program;
  Args args;
};

std::vector<Line> randomLines(std::mt19937_64& pick, int perProgram) {
  auto num = [&](uint64_t lo, uint64_t hi) { return std::to_string(lo + pick() % (hi - lo + 1)); };
  auto of = [&](const std::vector<std::string>& v) { return v[pick() % v.size()]; };
  const std::vector<std::string> fields = {"0", "0.05", "0.3", "0.5", "0.9", "1"};
  // Mostly cultures that can copy: two features or more, two traits or more.
  auto features = [&]() { return pick() % 5 == 0 ? num(0, 1) : num(2, 4); };
  auto traits = [&]() { return pick() % 5 == 0 ? "1" : num(2, 5); };
  std::vector<Line> lines;
  for (int i = 0; i < perProgram; ++i) {
    const std::string simT = pick() % 10 == 0 ? "0" : num(1, 3000), tranT = pick() % 3 == 0 ? "0" : num(1, 400);
    lines.push_back({Culture::nolattice, {simT, tranT, num(1, 30), features(), traits(), of(fields)}});
    const auto dimension = static_cast<int>(pick() % 4);
    const std::string side = dimension == 3 ? num(1, 4) : dimension == 2 ? num(1, 8) : num(1, 30);
    lines.push_back({Culture::smallworld,
                     {simT, tranT, side, std::to_string(dimension), num(1, 3), of({"0", "0.1", "0.5"}), of({"P", "O"}),
                      features(), traits(), of(fields)}});
    lines.push_back({Culture::deltarandom,
                     {simT, tranT, num(8, 40), of({"1", "2", "3", "1.5"}), of({"0", "0.5", "1"}), of({"D", "J"}),
                      features(), traits(), of(fields)}});
  }
  return lines;
}

// Every copy the run made, transient included, is counted on the trace's last row.
TEST(ModelObservation, CopiesAreTheModelsCopies) {
  std::mt19937_64 pick(8080);
  std::vector<Line> lines = randomLines(pick, 25);
  const std::vector<Line> chosen = {
      {Culture::smallworld, {"1000000000000", "0", "3", "2", "1", "0.5", "P", "2", "1", "0.5"}},  // frozen at once
      {Culture::smallworld, {"5", "1000000000000", "3", "2", "1", "0.5", "O", "2", "1", "0.5"}},  // ends the transient
      {Culture::nolattice, {"0", "0", "6", "2", "3", "0.3"}},                                      // no step
      {Culture::nolattice, {"0", "500", "6", "2", "3", "0.3"}},                                    // only a transient
      {Culture::nolattice, {"10000003", "0", "3", "2", "1", "0.5"}},                               // the first check
      {Culture::deltarandom, {"3000", "200", "30", "2", "0.5", "D", "3", "2", "0"}},
  };
  lines.insert(lines.end(), chosen.begin(), chosen.end());
  int compared = 0, copying = 0;
  int64_t seed = 3100;
  for (const Line& l : lines) {
    ++seed;
    SCOPED_TRACE(programName(l.program) + " " + describe(seed, {}, l.args));
    plain::Result model;
    const std::vector<TraceRow> rows = expectSameTracedRun(l.program, l.args, seed, {}, model);
    if (model.status != 0) continue;
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().copies, model.copies);
    ++compared;
    copying += model.copies > 0;
  }
  // Most of these runs build and copy: a comparison of zeros alone would prove little.
  EXPECT_GT(compared, 55);
  EXPECT_GT(copying, 35);
}

// B = 1: every step meets the field and no partner is ever met. On these small lattices and
// networks the field has settled every agent long before the check at step 4000002 (4000001
// steps after the first one), while some links still join agents that agree on part of their
// cultures; that check ends the run (frozen), and the model, which waits for the links as
// well, runs to the end and prints the same.
TEST(ModelObservation, FieldOnEveryStepEndsTheRunAtTheCheck) {
  struct Case {
    const char* what;
    Culture program;
    Args args;
    int64_t lastStep;
    const char* end;
  };
  const Case cases[] = {
      {"lattice", Culture::smallworld, {"4500000", "0", "4", "2", "1", "0.1", "P", "2", "3", "1"}, 4000002, "frozen"},
      {"network", Culture::deltarandom, {"4500000", "0", "16", "2", "0.5", "D", "2", "3", "1"}, 4000002, "frozen"},
      // The check ends the transient; the five measured steps follow it.
      {"lattice, in the transient", Culture::smallworld, {"5", "4500000", "4", "2", "1", "0.1", "P", "2", "3", "1"},
       4000007, "limit"},
      // Nothing measured: an end at the check would take the result line with it (the
      // statistics after the transient would see t = 1), so the transient runs its length.
      {"lattice, only a transient", Culture::smallworld, {"0", "4500000", "4", "2", "1", "0.1", "P", "2", "3", "1"},
       4500000, "limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + describe(3, {}, c.args));
    plain::Result model;
    const std::vector<TraceRow> rows = expectSameTracedRun(c.program, c.args, 3, {}, model);
    ASSERT_EQ(model.status, 0);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().step, c.lastStep);
    EXPECT_EQ(rows.back().end, c.end);
    EXPECT_EQ(rows.back().copies, model.copies);
    // Links that could still change agents: the check did not wait for them.
    EXPECT_NE(rows.back().activeLinks, "0");
    EXPECT_EQ(rows.back().fieldActive, "0");
  }
}

}  // namespace
