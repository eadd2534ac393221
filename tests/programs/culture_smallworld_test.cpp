// Whole runs of culture_smallworld: standard output, standard error and exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/headers.h"
#include "support/run_program.h"

namespace {

const std::string program = KOVRA_BIN_DIR "/culture_smallworld";
const std::string name = "culture_smallworld";

const std::string syntaxLattice = "Syntax error:\tculture_smallworld simT tranT side dim kDegree P (O)pen/(P)eriodic";
const std::string syntaxFull = syntaxLattice + " Features Traits B";

void check(const RunCase& c) { expectRun(program, name, c); }

std::string latticeError(int index, const std::string& what) {
  return timeHeader("10", "0") + "Error: " + std::to_string(index) + "-th arguments doesn't look like " + what +
         "\nError reading space parameters\n" + syntaxLattice + " dynParams\n";
}

TEST(CultureSmallworldProgram, CommandLineErrors) {
  const RunCase cases[] = {
      {"side", {"10", "0", "abc", "2", "1", "0", "P", "3", "3", "0.1"}, latticeError(3, "a side length"), "", 1},
      {"dim", {"10", "0", "5", "-", "1", "0", "P", "3", "3", "0.1"}, latticeError(4, "a dimension"), "", 1},
      {"kDegree", {"10", "0", "5", "2", "one", "0", "P", "3", "3", "0.1"}, latticeError(5, "number of neibour"), "", 1},
      {"kDegree 0", {"10", "0", "5", "2", "0", "0", "P", "3", "3", "0.1"}, latticeError(5, "number of neibour"), "", 1},
      {"p above 1", {"10", "0", "5", "2", "1", "1.5", "P", "3", "3", "0.1"}, latticeError(6, "a probability"), "", 1},
      {"p nan", {"10", "0", "5", "2", "1", "nan", "P", "3", "3", "0.1"}, latticeError(6, "a probability"), "", 1},
      {"p inf", {"10", "0", "5", "2", "1", "inf", "P", "3", "3", "0.1"}, latticeError(6, "a probability"), "", 1},
      {"boundary", {"10", "0", "5", "2", "1", "0", "x", "3", "3", "0.1"}, latticeError(7, "a boundary cond."), "", 1},
      // The lattice arguments cut short: the space module returns -1 without a message.
      {"too few lattice arguments",
       {"10", "0", "5"},
       timeHeader("10", "0") + "Error reading space parameters\n" + syntaxLattice + " dynParams\n",
       "",
       1},
      {"too few arguments", {"10", "0"}, "Error: culture_smallworld simTime tranTime spaceParams dynParams\n", "", 1},
      // The dynamics arguments missing: the lattice header is printed, the syntax line is whole.
      {"no dynamics arguments",
       {"10", "0", "5", "2", "1", "0", "O"},
       timeHeader("10", "0") + latticeHeader("5^2", "1", "0.000000", 'O') + "Error reading dynamic parameters\n" +
           syntaxFull + "\n",
       "",
       1},
      {"too many arguments",
       {"10", "0", "5", "2", "1", "0", "P", "3", "3", "0.1", "7"},
       timeHeader("10", "0") + latticeHeader("5^2", "1", "0.000000", 'P') + cultureHeader("3", "3", "0.100000") +
           "# Static Network\nError: To many parameters\n" + syntaxFull + "\n",
       "",
       1},
  };
  for (const RunCase& c : cases) check(c);
}

TEST(CultureSmallworldProgram, FatalErrors) {
  const RunCase cases[] = {
      // No sites: every header, then error 7 once the (empty) lists are built.
      {"side 0",
       {"10", "0", "0", "2", "1", "0", "P", "3", "3", "0.1"},
       timeHeader("10", "0") + latticeHeader("0^2", "1", "0.000000", 'P') + cultureHeader("3", "3", "0.100000") +
           staticHeader,
       "Error 7: There is no nodes in the lattice\n",
       7},
      // 2^64 sites do not fit: error 2 right after the spatial header.
      {"side^dim overflow",
       {"10", "0", "2", "64", "1", "0", "P", "3", "3", "0.1"},
       timeHeader("10", "0") + latticeHeader("2^64", "1", "0.000000", 'P'),
       "Error 2: No enougth memory\n",
       2},
      // Lists of 10^12 entries (a complete graph of 10^6 nodes, dim 0), and of 2 * 10^6 nodes
      // each linked to all others (more shells asked for than exist): error 2 before building.
      {"complete graph beyond memory",
       {"1", "0", "1000000", "0", "1", "0", "O", "1", "2", "0"},
       timeHeader("1", "0") + latticeHeader("1000000^0", "1", "0.000000", 'O') + cultureHeader("1", "2", "0.000000") +
           staticHeader,
       "Error 2: No enougth memory\n",
       2},
      {"every shell beyond memory",
       {"1", "0", "2000000", "1", "3000000", "0", "P", "1", "2", "0"},
       timeHeader("1", "0") + latticeHeader("2000000^1", "3000000", "0.000000", 'P') +
           cultureHeader("1", "2", "0.000000") + staticHeader,
       "Error 2: No enougth memory\n",
       2},
  };
  for (const RunCase& c : cases) check(c);
}

// With one trait every agent holds the same culture: the check in the very first step finds
// neither the field nor any link able to change anything and ends the run, which a run of
// 10^12 steps would otherwise never reach. The nine agents form one group: 9/9 and 0.
TEST(CultureSmallworldProgram, OneTraitStopsAtTheFirstCheck) {
  const std::string result = "2\t0.500\t1\t1.000000\t0.000000\n";
  const RunCase cases[] = {
      {"stop in the measured phase; boundary given as a word",
       {"1000000000000", "0", "3", "2", "1", "0.5", "periodic", "2", "1", "0.5"},
       timeHeader("1000000000000", "0") + latticeHeader("3^2", "1", "0.500000", 'P') +
           cultureHeader("2", "1", "0.500000") + staticHeader + result,
       "Warning: boundary \"periodic\" is read as \"p\"; \"eriodic\" is ignored\n",
       0},
      // A stop in the transient shortens the transient only: the five measured steps run and
      // the last one labels and reports.
      {"stop in the transient",
       {"5", "1000000000000", "3", "2", "1", "0.5", "o", "2", "1", "0.5"},
       timeHeader("5", "1000000000000") + latticeHeader("3^2", "1", "0.500000", 'O') +
           cultureHeader("2", "1", "0.500000") + staticHeader + result,
       "",
       0},
      // With simT 0 the stop moves t to 0 inside the transient; the statistics call after it
      // sees t = 1 and no measured step follows, so no result line is printed.
      {"simT 0, stop in the transient",
       {"0", "1000000000000", "3", "2", "1", "0.5", "P", "2", "1", "0.5"},
       timeHeader("0", "1000000000000") + latticeHeader("3^2", "1", "0.500000", 'P') +
           cultureHeader("2", "1", "0.500000") + staticHeader,
       "",
       0},
  };
  for (const RunCase& c : cases) check(c);
}

// simT 0: no measured step and no labelling; the one statistics call sees only zeros.
TEST(CultureSmallworldProgram, NoMeasuredStep) {
  check({"simT 0",
         {"0", "0", "4", "1", "2", "0.2", "P", "3", "2", "0"},
         timeHeader("0", "0") + latticeHeader("4^1", "2", "0.200000", 'P') + cultureHeader("3", "2", "0.000000") +
             "# Static Network\n3\t0.000\t2\t0.000000\t0.000000\n",
         "",
         0});
}

TEST(CultureSmallworldProgram, HelpAndVersion) {
  const ProgramRun help = runProgram(program, {"--help"}, name);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("Usage: culture_smallworld [options] simT tranT side dim kDegree p boundary "
                           "Features Traits B\n",
                           0),
            0u);
  for (const char* line :
       {"\n  side       sites along each axis: unsigned decimal, 0 to 4294967295; side^dim above "
        "9223372036854775807 ends with error 2, side 0 with error 7\n",
        "\n  dim        number of axes: unsigned decimal, 0 to 4294967295 (dim 0: side sites, all linked)\n",
        "\n  kDegree    distance shells around site 0 that every site links within: unsigned decimal, 1 to "
        "4294967295\n",
        "\n  p          probability that each link end met by the rewiring pass is moved: decimal, 0 to 1\n",
        "\n  boundary   O (open) or P (periodic); only the first character counts, o and p also do\n"})
    EXPECT_NE(help.out.find(line), std::string::npos) << line;
  // Every option has its own line in the option list, with the name of its value.
  for (const char* option : {"--seed N", "--trace FILE", "--trace-every N", "--trace-log K", "--groups FILE",
                             "--picture FILE", "--frames DIR", "--help", "--version"})
    EXPECT_NE(help.out.find(std::string("\n  ") + option + " "), std::string::npos) << option;

  const ProgramRun version = runProgram(program, {"--version"}, name);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.err, "");
  // "culture_smallworld" and a version of three numbers, as in 1.2.3.
  const std::string prefix = "culture_smallworld ";
  ASSERT_EQ(version.out.rfind(prefix, 0), 0u) << version.out;
  ASSERT_EQ(version.out.back(), '\n');
  const std::string number = version.out.substr(prefix.size(), version.out.size() - prefix.size() - 1);
  EXPECT_EQ(number.find_first_not_of("0123456789."), std::string::npos) << number;
  EXPECT_EQ(std::count(number.begin(), number.end(), '.'), 2) << number;
}

}  // namespace
