// Whole runs of culture_deltarandom: standard output, standard error and exit status.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/headers.h"
#include "support/run_program.h"

namespace {

const std::string program = KOVRA_BIN_DIR "/culture_deltarandom";
const std::string name = "culture_deltarandom";

const std::string syntaxNetwork = "Syntax error:\tculture_deltarandom simT tranT nn k p J/D";
const std::string syntaxFull = syntaxNetwork + " Features Traits B";
const std::string error10 = "Error 10: It was not possible to create the lattice\n";

// Everything printed before setNeighbourhood for the dynamics arguments 1 2 0.5.
std::string headers(const std::string& size, const std::string& k, const std::string& p, bool joined) {
  return timeHeader("10", "0") + networkHeader(size, k, p, joined) + cultureHeader("1", "2", "0.500000") +
         staticHeader;
}

std::string totals(int64_t S, int64_t A, int64_t b, const std::string& fraction) {
  return "#\t\tNo. Links simetricos:  " + std::to_string(S) + "\n#\t\tNo. Links asimetricos: " + std::to_string(A) +
         "\n#\t\tNo. Links " + std::to_string(b) + "\n# \t\tFrac. Lynks asimetricos " + fraction + "\n";
}

std::string repeated(const std::string& line, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += line;
  return text;
}

void check(const RunCase& c) { expectRun(program, name, c); }

std::string networkError(int index, const std::string& what) {
  return timeHeader("10", "0") + "Error: " + std::to_string(index) + "-th arguments doesn't look like " + what +
         "\nError reading space parameters\n" + syntaxNetwork + " dynParams\n";
}

TEST(CultureDeltarandomProgram, CommandLineErrors) {
  const RunCase cases[] = {
      {"size", {"10", "0", "abc", "4", "0.3", "D", "1", "2", "0.5"}, networkError(3, "the system size"), "", 1},
      {"negative size", {"10", "0", "-5", "4", "0.3", "D", "1", "2", "0.5"}, networkError(3, "the system size"), "", 1},
      {"k below 1", {"10", "0", "5", "0.5", "0.3", "D", "1", "2", "0.5"}, networkError(4, "a number of links"), "", 1},
      {"k nan", {"10", "0", "5", "nan", "0.3", "D", "1", "2", "0.5"}, networkError(4, "a number of links"), "", 1},
      {"k inf", {"10", "0", "5", "inf", "0.3", "D", "1", "2", "0.5"}, networkError(4, "a number of links"), "", 1},
      {"p above 1", {"10", "0", "5", "4", "2", "D", "1", "2", "0.5"}, networkError(5, "a probability"), "", 1},
      {"p nan", {"10", "0", "5", "4", "nan", "D", "1", "2", "0.5"}, networkError(5, "a probability"), "", 1},
      {"p inf", {"10", "0", "5", "4", "inf", "D", "1", "2", "0.5"}, networkError(5, "a probability"), "", 1},
      {"graph character", {"10", "0", "5", "4", "0.3", "x", "1", "2", "0.5"}, networkError(6, "J/D character"), "", 1},
      // The line stops before the graph character: no message of the module's own.
      {"missing graph character", {"10", "0", "5", "4", "0.3"},
       timeHeader("10", "0") + "Error reading space parameters\n" + syntaxNetwork + " dynParams\n", "", 1},
      // One argument too many: all headers, then the complete syntax line.
      {"too many", {"10", "0", "5", "4", "0.3", "D", "1", "2", "0.5", "7"},
       timeHeader("10", "0") + networkHeader("5", "4.000000", "0.300000", false) + cultureHeader("1", "2", "0.500000") +
           "# Static Network\nError: To many parameters\n" + syntaxFull + "\n",
       "", 1},
  };
  for (const RunCase& c : cases) check(c);
}

TEST(CultureDeltarandomProgram, BuildFailuresAndFatalErrors) {
  // 1 - 0/0 in single precision, as "%g" renders it on this platform (nan or -nan by sign).
  volatile float zero = 0.0f;
  const float notANumber = 1.0f - zero / zero;
  char nanText[16];
  std::snprintf(nanText, sizeof nanText, "%g", static_cast<double>(notANumber));

  const RunCase cases[] = {
      // A single node is both ends of every candidate: 1000 rejections, one attempt even with
      // "J", since one node reaches every node.
      {"one node", {"10", "0", "1", "4", "0.3", "D", "1", "2", "0.5"},
       headers("1", "4.000000", "0.300000", false) + "FALLA: 1000\n", error10, 10},
      {"one node joined", {"10", "0", "1", "4", "0.3", "J", "1", "2", "0.5"},
       headers("1", "4.000000", "0.300000", true) + "FALLA: 1000\n", error10, 10},
      // No node: nothing to place, the totals with the fraction 0/0, then the driver's error 7.
      {"no node", {"10", "0", "0", "4", "0.3", "J", "1", "2", "0.5"},
       headers("0", "4.000000", "0.300000", true) + "FALLA: 0\n" + totals(0, 0, 0, nanText),
       "Error 7: There is no nodes in the lattice\n", 7},
      // b = 4 and S = 4 (2.25 pairs truncated); shares of 2 put every draw on node 0 or 1, the
      // pair 0-1 fills them, and the second pair can never be placed; node 2 never gets a link,
      // so each of the 1000 attempts is disconnected.
      {"fractional k joined", {"10", "0", "3", "1.5", "0", "J", "1", "2", "0.5"},
       headers("3", "1.500000", "0.000000", true) + repeated("FALLA: 1000\n", 1000), error10, 10},
      // Ten pairs on seven nodes of capacity 3 leave one node with one free end on each side:
      // the last link would be a self-link.
      {"odd total without one-way share", {"10", "0", "7", "3", "0", "D", "1", "2", "0.5"},
       headers("7", "3.000000", "0.000000", false) + "FALLA: 1000\n", error10, 10},
      // X = 10 * 2^62 does not fit 64 bits; X = 2^62 fits but 4 lists of 2^60 slots cannot
      // exist. Both end before the first attempt.
      {"totals too large", {"10", "0", "10", "4611686018427387904", "0.3", "J", "1", "2", "0.5"},
       headers("10", "4611686018427387904.000000", "0.300000", true), "Error 2: No enougth memory\n", 2},
      {"lists too large", {"10", "0", "4", "1152921504606846976", "0.3", "D", "1", "2", "0.5"},
       headers("4", "1152921504606846976.000000", "0.300000", false), "Error 2: No enougth memory\n", 2},
  };
  for (const RunCase& c : cases) check(c);
}

TEST(CultureDeltarandomProgram, OneTraitStopsAtTheFirstCheck) {
  // nn 3, k 2, p 0: the only network is the three reciprocal pairs (b = S = 6), connected.
  // With one trait every culture is the same, the check of the first step stops the run, and
  // the single group of 3 gives 1.000000 and 0.000000.
  const RunCase c = {"one trait", {"10", "0", "3", "2", "0", "j", "3", "1", "0.5"},
                     timeHeader("10", "0") + networkHeader("3", "2.000000", "0.000000", true) +
                         cultureHeader("3", "1", "0.500000") + "# Static Network\nFALLA: 0\n" +
                         totals(6, 0, 6, "0") + "3\t0.500\t1\t1.000000\t0.000000\n",
                     "", 0};
  check(c);
}

TEST(CultureDeltarandomProgram, FractionalKJoinedNeverConnects) {
  // nn 100, k 2.5: nodes 84 to 99 never get a link, so every attempt is disconnected; each
  // attempt either placed all 250 links or gave up.
  const ProgramRun r = runProgram(program, seeded({"10", "0", "100", "2.5", "0.3", "J", "1", "2", "0.5"}), name);
  EXPECT_EQ(r.status, 10);
  EXPECT_EQ(r.err, error10);
  const std::string head = headers("100", "2.500000", "0.300000", true);
  ASSERT_EQ(r.out.substr(0, head.size()), head);
  std::istringstream rest(r.out.substr(head.size()));
  int attempts = 0;
  for (std::string line; std::getline(rest, line); ++attempts)
    EXPECT_TRUE(line == "FALLA: 0" || line == "FALLA: 1000") << line;
  EXPECT_EQ(attempts, 1000);
}

TEST(CultureDeltarandomProgram, HelpAndVersion) {
  const ProgramRun version = runProgram(program, {"--version"}, name);
  EXPECT_EQ(version.out, "culture_deltarandom 0.1.0\n");
  EXPECT_EQ(version.status, 0);
  const ProgramRun help = runProgram(program, {"--help"}, name);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.substr(0, help.out.find('\n') + 1),
            "Usage: culture_deltarandom [options] simT tranT nn k p J/D Features Traits B\n");
  for (const char* line : {"\n  nn         number of nodes", "\n  k          link ends per node",
                           "\n  p          share of the link ends", "\n  J/D        J: rebuild"})
    EXPECT_NE(help.out.find(line), std::string::npos) << line;
  // Every option has its own line in the option list, with the name of its value.
  for (const char* option : {"--seed N", "--trace FILE", "--trace-every N", "--trace-log K", "--groups FILE",
                             "--picture FILE", "--frames DIR", "--help", "--version"})
    EXPECT_NE(help.out.find(std::string("\n  ") + option + " "), std::string::npos) << option;
}

}  // namespace
