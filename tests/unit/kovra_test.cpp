// Run driver: the command line through the module slots, and the time loop.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "dynamics/culture.h"
#include "kovra/func_tk.h"
#include "support/headers.h"
#include "kovra/huge_pages.h"
#include "kovra/kovra.h"
#include "support/support.h"

namespace {

struct ArgsRead {
  int result;
  std::string out;
};

// readArgs on exactly these arguments (the first is the program name).
ArgsRead read(std::vector<std::string> strings) {
  std::vector<char*> argv = argvOf(strings);
  ArgsRead r;
  ::testing::internal::CaptureStdout();
  r.result = readArgs(static_cast<int>(strings.size()), argv.data());
  r.out = ::testing::internal::GetCapturedStdout();
  return r;
}

const std::string spaceHeader4 = sizeHeader("4");
const std::string dynHeader = cultureHeader("3", "10", "0.100000");
const std::string fullSyntax = "Syntax error:\tprog simT tranT size Features Traits B\n";

TEST(DriverArguments, Diagnostics) {
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    std::string out;  // the lines as the driver and the modules print them
  };
  const std::vector<Case> cases = {
      {"name only", {"prog"}, "Error: prog simTime tranTime spaceParams dynParams\n"},
      {"two arguments", {"prog", "10", "0"}, "Error: prog simTime tranTime spaceParams dynParams\n"},
      {"first time", {"prog", "abc", "0", "4", "3", "10", "0.1"},
       "Error: First argument doesn't looks like a time\n"},
      {"first time empty", {"prog", "", "0", "4", "3", "10", "0.1"},
       "Error: First argument doesn't looks like a time\n"},
      // Both times are read before the header is printed.
      {"second time", {"prog", "10", "abc", "4", "3", "10", "0.1"},
       "Error: Second argument doesn't looks like a time\n"},
      {"size", {"prog", "10", "0", "abc", "3", "10", "0.1"},
       timeHeader("10", "0") + "Error: 3-th arguments doesn't look like a system size\n" +
           "Error reading space parameters\nSyntax error:\tprog simT tranT size dynParams\n"},
      {"dynamics arguments missing", {"prog", "10", "0", "4"},
       timeHeader("10", "0") + spaceHeader4 + "Error reading dynamic parameters\n" + fullSyntax},
      {"dynamics arguments short", {"prog", "10", "0", "4", "3", "10"},
       timeHeader("10", "0") + spaceHeader4 + "Error reading dynamic parameters\n" + fullSyntax},
      {"traits", {"prog", "10", "0", "4", "3", "zero", "0.1"},
       timeHeader("10", "0") + spaceHeader4 +
           "Error: 5-th arguments doesn't look like number of traits\n" +
           "Error reading dynamic parameters\n" + fullSyntax},
      {"probability", {"prog", "10", "0", "4", "3", "10", "2"},
       timeHeader("10", "0") + spaceHeader4 + "Error: 6-th arguments doesn't look like a probability\n" +
           "Error reading dynamic parameters\n" + fullSyntax},
      {"too many", {"prog", "10", "0", "4", "3", "10", "0.1", "extra"},
       timeHeader("10", "0") + spaceHeader4 + dynHeader + staticHeader +
           "Error: To many parameters\n" + fullSyntax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_rand_seed(1);
    const ArgsRead r = read(c.argv);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(DriverArguments, EmptyVectorIsTooFewArguments) {
  char* argv[] = {nullptr};
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(readArgs(0, argv), 0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("Error: ", 0), 0u) << out;
  EXPECT_NE(out.find(" simTime tranTime spaceParams dynParams\n"), std::string::npos) << out;
  EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
}

TEST(DriverArguments, LongProgramNameIsKeptWhole) {
  const std::string name(3000, 'n');
  const ArgsRead r = read({name, "10", "0", "4", "3", "10", "0.1", "extra"});
  EXPECT_EQ(r.result, 0);
  const std::string tail = "Error: To many parameters\nSyntax error:\t" + name + " simT tranT size Features Traits B\n";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

TEST(DriverArguments, CompleteLine) {
  struct Case {
    const char* sim;
    const char* tran;
    int64_t tSim, tTrans;    // the signed counters
    const char* simShown;    // the header prints the unsigned value
    const char* tranShown;
  };
  const Case cases[] = {
      {"10", "5", 10, 5, "10", "5"},
      {"12abc", " +7", 12, 7, "12", "7"},  // "%llu" stops at the first other character
      {"-1", "0", -1, 0, "18446744073709551615", "0"},  // negation modulo 2^64
      {"9223372036854775808", "18446744073709551615", INT64_MIN, -1, "9223372036854775808",
       "18446744073709551615"},
      {"99999999999999999999", "0", -1, 0, "18446744073709551615", "0"},  // saturates
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sim);
    set_rand_seed(1);
    const ArgsRead r = read({"prog", c.sim, c.tran, "4", "3", "10", "0.1"});
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.out, timeHeader(c.simShown, c.tranShown) + spaceHeader4 + dynHeader + staticHeader);
    EXPECT_EQ(t_sim, c.tSim);
    EXPECT_EQ(t_trans, c.tTrans);
    EXPECT_EQ(nn, 4);
    EXPECT_EQ(dynamicNetwork, 0);
  }
}

struct LoopRun {
  int dynamicCalls;     // counted through the network update that follows every call
  uint64_t draws;       // numbers drawn by the loop
  std::vector<std::string> results;  // result lines printed
  bool resultLast;      // the result line came after the last step
};

// Three identical agents and B = 1: every call of dynamic is a field step of two numbers and
// nothing can change. The network update is switched on to count the calls of dynamic.
LoopRun runWith(const std::string& sim, const std::string& tran, int32_t checkCounter) {
  set_rand_seed(1);
  const ArgsRead r = read({"prog", sim, tran, "3", "2", "1", "1"});
  EXPECT_EQ(r.result, 1);
  allocate_lattice();
  setNeighbourhood();
  contachequeo = checkCounter;
  dynamicNetwork = 1;
  const uint64_t before = drawCount();
  ::testing::internal::CaptureStdout();
  runLoop();
  const std::string out = ::testing::internal::GetCapturedStdout();
  dynamicNetwork = 0;
  LoopRun run{0, drawCount() - before, {}, false};
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line == "ESTO NO DEBE APARECER NUNCA") {
      ++run.dynamicCalls;
      run.resultLast = false;
    } else {
      run.results.push_back(line);
      run.resultLast = true;
    }
  }
  return run;
}

const std::string consensus = "2\t1.000\t1\t0.666667\t0.000000";  // 3 agents, one group: 2 / 3
const std::string unlabelled = "2\t1.000\t1\t0.000000\t0.000000";

TEST(DriverLoop, CallsOfDynamicAndStatistics) {
  struct Case {
    const char* what;
    const char* sim;
    const char* tran;
    int32_t checkCounter;  // 10000000 makes the first call check and stop
    int calls;             // worked out from the loop
    std::vector<std::string> results;
  };
  const std::vector<Case> cases = {
      // dynamic at -5 .. -1 and 1 .. 10; statistics at 0 .. 10 prints once, at 10.
      {"simT 10 tranT 5", "10", "5", 0, 15, {consensus}},
      {"no transient", "3", "0", 0, 3, {consensus}},
      // statistics runs once, at t = 0 = t_sim, before any labelling.
      {"simT 0", "0", "5", 0, 5, {unlabelled}},
      {"nothing to run", "0", "0", 0, 0, {unlabelled}},
      // Early end in the first transient step: the transient ends, statistics sees t = 1.
      {"early end in the transient, simT 0", "0", "5", 10000000, 1, {}},
      // ... and the measured phase still runs from t = 1.
      {"early end in the transient, simT 3", "3", "5", 10000000, 4, {consensus}},
      // The check falls in call 8, at t = 3: dynamic ran 5 + 3 times.
      {"early end in the measured phase", "10", "5", 10000000 - 7, 8, {consensus}},
      // Counts of 2^63 or more: that phase runs no step.
      {"simT 2^63", "9223372036854775808", "5", 0, 5, {}},
      {"tranT 2^63", "4", "9223372036854775808", 0, 4, {consensus}},
      {"tranT 2^64 - 1", "2", "-1", 0, 2, {consensus}},
      // The largest signed simT, ended by the first check: no step past it.
      {"simT 2^63 - 1", "9223372036854775807", "0", 10000000, 1, {consensus}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LoopRun run = runWith(c.sim, c.tran, c.checkCounter);
    EXPECT_EQ(run.dynamicCalls, c.calls);
    EXPECT_EQ(run.draws, 2u * static_cast<uint64_t>(c.calls));
    EXPECT_EQ(run.results, c.results);
    if (!c.results.empty()) {
      EXPECT_TRUE(run.resultLast);
    }
  }
}

TEST(DriverLoop, TransientRunsInFullWhenSimTimeDoesNotFit) {
  // simT 2^64 - 3 reads as -3: the measured phase runs no step, while the transient of 5
  // steps fits the counters and runs at t = -5 .. -1, passing t = t_sim = -3 on the way.
  const LoopRun run = runWith("18446744073709551613", "5", 0);
  EXPECT_EQ(run.dynamicCalls, 5);
  EXPECT_TRUE(run.results.empty());
}

TEST(DriverLoop, NetworkUpdateFollowsTheFlagReadBeforeTheLoop) {
  // With the flag clear, as the static module leaves it, the update never runs.
  set_rand_seed(1);
  ASSERT_EQ(read({"prog", "6", "2", "3", "2", "1", "1"}).result, 1);
  allocate_lattice();
  setNeighbourhood();
  contachequeo = 0;
  ::testing::internal::CaptureStdout();
  runLoop();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), consensus + "\n");
}

}  // namespace

// The pages a zero range gives back: whole pages of the kernel's size only, so that nothing
// outside the range is cleared, for the 4, 16 and 64 KiB pages of the kernels this runs on.
TEST(DriverMemory, ZeroPagesReleasedAreWholePagesInsideTheRange) {
  struct Case {
    std::uintptr_t start;
    std::size_t bytes, page;
    std::uintptr_t from, to;  // from == to: none
  };
  constexpr std::uintptr_t k = 1024;
  const Case cases[] = {
      {64 * k, 64 * k, 4 * k, 64 * k, 128 * k},       // aligned to the page: all of it
      {64 * k, 64 * k, 64 * k, 64 * k, 128 * k},      // one 64 KiB page exactly
      {4 * k, 124 * k, 64 * k, 64 * k, 128 * k},      // 4 KiB-aligned start: only the 64 KiB page inside
      {4 * k, 100 * k, 64 * k, 64 * k, 64 * k},       // none whole: a 4 KiB rounding would clear 16 KiB past the end
      {1, 48 * k, 16 * k, 16 * k, 48 * k},            // start rounded up, end rounded down
      {20 * k, 10 * k, 16 * k, 32 * k, 32 * k},       // a range inside one page
      {0, 0, 4 * k, 0, 0},                            // empty
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.start << "+" << c.bytes << " in pages of " << c.page);
    const PageSpan span = wholePagesWithin(reinterpret_cast<const void*>(c.start), c.bytes, c.page);
    EXPECT_EQ(span.from, c.from);
    EXPECT_EQ(span.to, c.to);
    if (span.to > span.from) {
      EXPECT_GE(span.from, c.start);
      EXPECT_LE(span.to, c.start + c.bytes);
    }
  }
}
