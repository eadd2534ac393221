// Whole outputs of culture_nolattice: standard output, standard error and status of each run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/headers.h"
#include "support/run_program.h"
#include "harness/straight_stream.h"

namespace {

const std::string program = KOVRA_BIN_DIR "/culture_nolattice";
const std::string name = "culture_nolattice";

ProgramRun run(const std::vector<std::string>& args) { return runProgram(program, args, name); }

// Every header line of a complete command line.
std::string headers(const std::string& sim, const std::string& tran, const std::string& size,
                    const std::string& F, const std::string& q, const std::string& b) {
  return timeHeader(sim, tran) + sizeHeader(size) + cultureHeader(F, q, b) + staticHeader;
}

const std::string fullSyntax = "Syntax error:\tculture_nolattice simT tranT size Features Traits B\n";

// The initial cultures of a seeded run: int_unif(0, q - 1), agent by agent, feature by feature,
// from the straightforward stream.
std::vector<std::vector<int>> initialCultures(uint64_t seed, int agents, int F, int q) {
  StraightStream stream(static_cast<int64_t>(seed));
  std::vector<std::vector<int>> rows(agents, std::vector<int>(F));
  for (auto& r : rows)
    for (auto& v : r) v = stream.int_unif(0, q - 1);
  return rows;
}

TEST(NolatticeProgram, NoArguments) {
  expectRun(run({}), "Error: culture_nolattice simTime tranTime spaceParams dynParams\n", "", 1);
}

TEST(NolatticeProgram, CommandLineErrors) {
  const std::string time10 = timeHeader("10", "0");
  const std::string usage = "Error: culture_nolattice simTime tranTime spaceParams dynParams\n";
  const std::string dynError = "Error reading dynamic parameters\n" + fullSyntax;
  const RunCase cases[] = {
      {"two arguments", {"10", "0"}, usage, "", 1},
      {"simT", {"abc", "0", "4", "3", "10", "0.1"}, "Error: First argument doesn't looks like a time\n", "", 1},
      {"tranT", {"10", "-x", "4", "3", "10", "0.1"}, "Error: Second argument doesn't looks like a time\n", "", 1},
      {"size", {"10", "0", "abc", "3", "10", "0.1"},
       time10 + "Error: 3-th arguments doesn't look like a system size\nError reading space parameters\n" +
           "Syntax error:\tculture_nolattice simT tranT size dynParams\n",
       "", 1},
      {"Features missing", {"10", "0", "4"}, time10 + sizeHeader("4") + dynError, "", 1},
      {"Features", {"10", "0", "4", "many", "10", "0.1"},
       time10 + sizeHeader("4") + "Error: 4-th arguments doesn't look like number of features\n" + dynError, "", 1},
      {"Features above 10000", {"10", "0", "4", "10001", "10", "0.1"},
       time10 + sizeHeader("4") + "Error: 4-th arguments doesn't look like number of features\n" + dynError, "", 1},
      {"Traits", {"10", "0", "4", "3", "0", "0.1"},
       time10 + sizeHeader("4") + "Error: 5-th arguments doesn't look like number of traits\n" + dynError, "", 1},
      {"B", {"10", "0", "4", "3", "10", "nan"},
       time10 + sizeHeader("4") + "Error: 6-th arguments doesn't look like a probability\n" + dynError, "", 1},
      {"too many", {"10", "0", "4", "3", "10", "0.1", "7"},
       headers("10", "0", "4", "3", "10", "0.100000") + "Error: To many parameters\n" + fullSyntax, "", 1},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.what);
    expectRun(run(c.args), c.out, c.err, c.status);
    // A leading seed option is taken out before the arguments are counted.
    expectRun(program, name, c);
  }
}

TEST(NolatticeProgram, FatalErrors) {
  const std::string error2 = "Error 2: No enougth memory\n";
  const RunCase cases[] = {
      // No agent: every header, then error 7 once the (empty) neighbour lists are built.
      {"no agent", {"10", "0", "0", "3", "10", "0.1"}, headers("10", "0", "0", "3", "10", "0.100000"),
       "Error 7: There is no nodes in the lattice\n", 7},
      // A negative size is printed, then the cultural state cannot be allocated.
      {"negative size", {"10", "0", "-5", "3", "10", "0.1"},
       timeHeader("10", "0") + sizeHeader("-5") + cultureHeader("3", "10", "0.100000"), error2, 2},
      // Features times agents beyond any memory.
      {"cultures beyond memory", {"10", "0", "4611686018427387904", "10000", "10", "0.1"},
       timeHeader("10", "0") + sizeHeader("4611686018427387904") + cultureHeader("10000", "10", "0.100000"), error2, 2},
      // 10^12 agents of one feature: what every agent keeps to the end comes to 36 TB.
      {"per-agent state beyond memory", {"1", "0", "1000000000000", "1", "2", "0.5"},
       timeHeader("1", "0") + sizeHeader("1000000000000") + cultureHeader("1", "2", "0.500000"), error2, 2},
  };
  for (const RunCase& c : cases) expectRun(program, name, c);
}

TEST(NolatticeProgram, MalformedSeed) {
  const std::vector<std::vector<std::string>> cases = {
      {"--seed", "abc", "10", "0", "4", "3", "10", "0.1"},
      {"--seed", "12abc", "10", "0", "4", "3", "10", "0.1"},
      {"--seed", "99999999999999999999", "10", "0", "4", "3", "10", "0.1"},
      {"--seed=", "10", "0", "4", "3", "10", "0.1"},
      {"--seed= 5", "10", "0", "4", "3", "10", "0.1"},
      {"--seed"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    const ProgramRun r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    // One diagnostic line naming the option, and nothing of a run.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_NE(r.out.find("--seed"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('#'), std::string::npos) << r.out;
  }
}

TEST(NolatticeProgram, OptionsOnlyBeforeSimT) {
  // After simT, --seed is the second positional argument, which is no time.
  expectRun(run({"10", "--seed", "5", "4", "3", "10", "0.1"}),
            "Error: Second argument doesn't looks like a time\n", "", 1);
}

TEST(NolatticeProgram, HelpAndVersion) {
  const ProgramRun help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  for (const char* argument : {"simT", "tranT", "size", "Features", "Traits", "B", "--seed"})
    EXPECT_NE(help.out.find(argument), std::string::npos) << argument;
  EXPECT_EQ(help.out.find("# Temporal Parameters"), std::string::npos);  // no run
  // The usage names the positional arguments in their order.
  const std::size_t usage = help.out.find("simT tranT size Features Traits B");
  EXPECT_NE(usage, std::string::npos) << help.out;
  // Every option has its own line in the option list, with the name of its value.
  for (const char* option : {"--seed N", "--trace FILE", "--trace-every N", "--trace-log K", "--groups FILE",
                             "--picture FILE", "--frames DIR", "--help", "--version"})
    EXPECT_NE(help.out.find(std::string("\n  ") + option + " "), std::string::npos) << option;

  const ProgramRun version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 1) << version.out;
  EXPECT_GT(version.out.size(), 1u);

  // Taken before the positional arguments, even after a seed.
  EXPECT_EQ(run({"--seed", "4", "--help"}).out, help.out);
}

TEST(NolatticeProgram, SameSeedSameOutput) {
  const std::vector<std::string> args = {"--seed", "42", "3000", "100", "30", "3", "3", "0.2"};
  const ProgramRun first = run(args);
  const ProgramRun second = run(args);
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(second.out, first.out);
  EXPECT_EQ(second.err, first.err);
  EXPECT_EQ(run({"--seed=42", "3000", "100", "30", "3", "3", "0.2"}).out, first.out);
  // The output is the headers and one result line.
  const std::string head = headers("3000", "100", "30", "3", "3", "0.200000");
  ASSERT_EQ(first.out.substr(0, head.size()), head);
  EXPECT_EQ(std::count(first.out.begin() + static_cast<std::ptrdiff_t>(head.size()), first.out.end(), '\n'), 1);
}

TEST(NolatticeProgram, OneTraitIsConsensus) {
  // Every agent holds trait 0 everywhere: one group of 10, recorded as 9; 9 / 10 and 0.
  // The seed plays no part, so the process-identifier seed gives the same output.
  const std::string out =
      headers("50", "10", "10", "3", "1", "0.500000") + "3\t0.500\t1\t0.900000\t0.000000\n";
  expectRun(run({"--seed", "9", "50", "10", "10", "3", "1", "0.5"}), out, "", 0);
  expectRun(run({"50", "10", "10", "3", "1", "0.5"}), out, "", 0);
  // simT 0: statistics at t = 0 sees no labelling.
  expectRun(run({"0", "10", "10", "3", "1", "0.5"}),
            headers("0", "10", "10", "3", "1", "0.500000") + "3\t0.500\t1\t0.000000\t0.000000\n", "", 0);
}

// Twenty agents, two features of two traits, B = 1: every step meets the field, whose mode
// never moves (a copy only adds to the mode's counts). Every agent that agrees with the mode
// in one feature copies the other sooner or later; agents opposite to it in both features
// never change. The end: a group at the mode and a group of the initial opposites.
//
// Seed 4 gives the cultures 00 10 11 10 11 00 00 01 10 11 00 00 00 00 01 11 01 00 01 00:
// feature 0 holds trait 1 in 7 agents, feature 1 in 8, so the mode is 00 and the opposites
// are the four agents at 11. The groups are 16 and 4 agents, recorded as 15 and 3, and the
// result line is F 2, B 1.000, 2 traits, 15 / 20 = 0.75 and 3 / 20 = 0.15 (as a float,
// 0.150000006, printed with six decimals).
const std::string fieldOnlyResult = "2\t1.000\t2\t0.750000\t0.150000\n";

TEST(NolatticeProgram, FieldOnlyRunReachesTSimFirst) {
  // The cultures worked with above, as the straightforward stream draws them.
  const auto rows = initialCultures(4, 20, 2, 2);
  std::string cultures;
  for (const auto& r : rows) cultures += std::to_string(r[0]) + std::to_string(r[1]) + " ";
  ASSERT_EQ(cultures, "00 10 11 10 11 00 00 01 10 11 00 00 00 00 01 11 01 00 01 00 ");
  // 20000 steps: an agent that can still copy stays unconverted with probability
  // (39/40)^20000; t_sim comes long before the first check.
  expectRun(run({"--seed", "4", "20000", "0", "20", "2", "2", "1"}),
            headers("20000", "0", "20", "2", "2", "1.000000") + fieldOnlyResult, "", 0);
}

TEST(NolatticeProgram, FieldOnlyRunStopsAtTheFirstCheck) {
  // The same population with no end in sight: at call 10000001 the field can change no agent
  // and B = 1 rules out partners, so the run stops there with the same groups.
  expectRun(run({"--seed", "4", "9223372036854775807", "0", "20", "2", "2", "1"}),
            headers("9223372036854775807", "0", "20", "2", "2", "1.000000") + fieldOnlyResult, "", 0);
}

TEST(NolatticeProgram, PartnerOnlyRunWithOneFeature) {
  // B = 0 and one feature: two agents agree in all features or in none, so nothing changes.
  // The groups are the agents sharing an initial trait, each recording its size minus 1.
  // Seed 11 draws the traits 1 2 0 2 1 0 0 0 0 2 1 0: six agents at 0, three at 1, three
  // at 2. The largest groups record 5 and 2: 5 / 12 = 0.4166667 and 2 / 12 = 0.1666667.
  const auto rows = initialCultures(11, 12, 1, 3);
  std::string traits;
  for (const auto& r : rows) traits += std::to_string(r[0]) + " ";
  ASSERT_EQ(traits, "1 2 0 2 1 0 0 0 0 2 1 0 ");
  expectRun(run({"--seed", "11", "5000", "0", "12", "1", "3", "0"}),
            headers("5000", "0", "12", "1", "3", "0.000000") + "1\t0.000\t3\t0.416667\t0.166667\n", "", 0);
}

TEST(NolatticeProgram, EarlyStopInTheTransientPrintsNoResult) {
  // One trait: the check at call 10000001 stops the run inside the transient. With simT 0
  // the statistics call after the transient sees t = 1 and there is no measured step.
  expectRun(run({"--seed", "2", "0", "20000000", "3", "2", "1", "0"}),
            headers("0", "20000000", "3", "2", "1", "0.000000"), "", 0);
}

TEST(NolatticeProgram, TimesOfTwoToTheSixtyThree) {
  // "%llu" reads -1 as 2^64 - 1; the measured phase cannot be counted and runs no step, so
  // no statistics call sees t = t_sim.
  expectRun(run({"--seed", "2", "-1", "3", "3", "2", "1", "0.5"}),
            headers("18446744073709551615", "3", "3", "2", "1", "0.500000"), "", 0);
  // A transient of 2^63 runs no step; the measured phase runs as usual.
  expectRun(run({"--seed", "2", "5", "9223372036854775808", "3", "2", "1", "0.5"}),
            headers("5", "9223372036854775808", "3", "2", "1", "0.500000") + "2\t0.500\t1\t0.666667\t0.000000\n",
            "", 0);
}

}  // namespace

// An argument read only in part gets one warning line on standard error, naming it, what was
// read and what was ignored; standard output and the status are those of the plain values.
TEST(NolatticeProgram, ArgumentsReadInPartAreWarnedAbout) {
  struct Case {
    const char* what;
    std::vector<std::string> args, plain;
    std::string err;
  };
  const Case cases[] = {
      {"an exponent after a count", {"1e3", "0", "10", "3", "3", "0.1"}, {"1", "0", "10", "3", "3", "0.1"},
       "Warning: simT \"1e3\" is read as \"1\"; \"e3\" is ignored\n"},
      {"letters after a decimal", {"100", "0", "10", "3", "3", "0.1x"}, {"100", "0", "10", "3", "3", "0.1"},
       "Warning: B \"0.1x\" is read as \"0.1\"; \"x\" is ignored\n"},
      {"two, in argument order", {"100", "5.5", "10", "3", "3q", "0.5"}, {"100", "5", "10", "3", "3", "0.5"},
       "Warning: tranT \"5.5\" is read as \"5\"; \".5\" is ignored\n"
       "Warning: Traits \"3q\" is read as \"3\"; \"q\" is ignored\n"},
      {"a line break and a tab kept on one line", {"100", "0", "10\n\t", "3", "3", "0.1"}, {"100", "0", "10", "3", "3", "0.1"},
       "Warning: size \"10\\n\\t\" is read as \"10\"; \"\\n\\t\" is ignored\n"},
      {"leading blanks are read", {"100", "0", " 10", "3", "3", "0.1"}, {"100", "0", "10", "3", "3", "0.1"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProgramRun plain = run(seeded(c.plain));
    const ProgramRun partial = run(seeded(c.args));
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(partial.err, c.err);
    EXPECT_EQ(partial.status, plain.status);
    EXPECT_EQ(partial.out, plain.out);
  }
  // A refused command line is not warned about: its diagnostic is all.
  EXPECT_EQ(run(seeded({"1e3", "0", "10", "3", "0", "0.1"})).err, "");
}
