// Initial cultures beyond uniform draws: the Poisson table against probabilities computed here
// on their own, and the cultures file read back, refused line by line, and round-tripped
// through a program's --cultures file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "dynamics/initial.h"
#include "model/plain_initial.h"
#include "support/run_program.h"
#include "support/scratch.h"

namespace {

// ----- Poisson draws ----------------------------------------------------------------------------

const double means[] = {1, 3, 10, 1000, 1u << 30};

// The Poisson cumulative probabilities P(X <= 0), P(X <= 1), ... up to where they reach 1,
// summed from P(X = 0) = e^-mean in long double: a different route from the table's walk out
// of the mode. Means up to a few thousand, where e^-mean is still a long double.
std::vector<long double> cumulativeOf(double mean) {
  std::vector<long double> c;
  // Underflows to 0 for a very large mean such as 2^30. The loop below then takes no step and the
  // result is an empty vector, so callers must keep to moderate means.
  long double p = std::exp(-static_cast<long double>(mean));
  long double sum = 0;
  // Rounding can hold the sum just short of the target; p > 0 still ends the loop then, because
  // the terms shrink until they underflow to 0.
  for (int k = 0; sum < 1.0L - 1e-18L && p > 0; ++k) {
    sum += p;
    c.push_back(sum);
    // Recurrence P(X = k + 1) = P(X = k) * mean / (k + 1), which needs no factorials. For mean 3
    // the terms run 0.0498, 0.1494, 0.2240, and their running sums are the entries of c.
    p = p * mean / (k + 1);
  }
  return c;
}

TEST(PoissonTable, HandCheckedDraws) {
  // Mean 1: P(X <= 0) = e^-1 = 0.367879..., P(X <= 1) = 2/e = 0.735758...,
  // P(X <= 2) = 2.5/e = 0.919698...; mean 3: e^-3 = 0.049787..., 4 e^-3 = 0.199148...,
  // 8.5 e^-3 = 0.423190...
  struct Case {
    double mean, u;
    int32_t k;
  };
  // The u values come in pairs that straddle a cumulative probability at four decimals. With mean
  // 1, 0.3678 lies below 0.367879 and draws 0, while 0.3679 lies above it and draws 1. The draw is
  // thus the least k whose cumulative probability exceeds u.
  const Case cases[] = {
      {1, 0.0, 0},    {1, 0.3678, 0}, {1, 0.3679, 1}, {1, 0.7357, 1}, {1, 0.7358, 2},
      {1, 0.9196, 2}, {1, 0.9197, 3}, {3, 0.0, 0},    {3, 0.0497, 0}, {3, 0.0498, 1},
      {3, 0.1991, 1}, {3, 0.1992, 2}, {3, 0.4231, 2}, {3, 0.4232, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mean " + std::to_string(c.mean) + ", u " + std::to_string(c.u));
    EXPECT_EQ(PoissonTable(c.mean).draw(c.u), c.k);
  }
}

TEST(PoissonTable, StepsWhereTheCumulativeProbabilityDoes) {
  // On both sides of every P(X <= k) that leaves room, the draw is k and then k + 1.
  constexpr long double gap = 1e-10L;
  // The 2^30 of `means` has no place here: cumulativeOf would return an empty vector for it and
  // there would be no step to check.
  for (const double mean : {1.0, 3.0, 10.0, 1000.0}) {
    const PoissonTable table(mean);
    const std::vector<long double> c = cumulativeOf(mean);
    int checked = 0;
    for (std::size_t k = 0; k + 1 < c.size(); ++k) {
      // Probabilities of k and k + 1 themselves, which are the widths of their intervals of u.
      const long double pk = k == 0 ? c[0] : c[k] - c[k - 1];
      const long double next = c[k + 1] - c[k];
      // c[k] - gap must still fall in the interval of k, and c[k] + gap in that of k + 1. An
      // interval narrower than a few gaps would put the probe in a neighbour's interval or too
      // near its edge, so the thin tails are skipped.
      if (pk < 4 * gap || next < 4 * gap) continue;
      SCOPED_TRACE("mean " + std::to_string(mean) + ", k " + std::to_string(k));
      EXPECT_EQ(table.draw(static_cast<double>(c[k] - gap)), static_cast<int32_t>(k));
      EXPECT_EQ(table.draw(static_cast<double>(c[k] + gap)), static_cast<int32_t>(k + 1));
      ++checked;
    }
    // Keeps the test from passing with every k skipped. Mean 1 checks k = 0 to 11: P(X = 12) is
    // about 7.7e-10, above the limit of 4e-10, and P(X = 13) is about 5.9e-11, below it.
    EXPECT_GT(checked, 5) << "mean " << mean;
  }
}

TEST(PoissonTable, GridOfDrawsHasTheMeanAsMeanAndVariance) {
  // u = (i + 0.5) / N samples the distribution evenly: the draws' mean and variance are the
  // Poisson mean's to within the grid's resolution.
  constexpr int N = 1 << 20;
  for (const double mean : means) {
    SCOPED_TRACE("mean " + std::to_string(mean));
    const PoissonTable table(mean);
    long double sum = 0, squares = 0;
    // Starting from the draw at u = 0 brings the lower end into the order check as well.
    int32_t previous = table.draw(0.0);
    bool monotonic = true;
    for (int i = 0; i < N; ++i) {
      const int32_t k = table.draw((i + 0.5) / N);
      // u grows with i, so a table that inverts the cumulative probability can repeat a value but
      // cannot go back.
      if (k < previous) monotonic = false;
      previous = k;
      // Deviations from the known mean keep the sums small. At mean 2^30 the raw squares would be
      // near 2^60 each, and 2^20 of them would outgrow a long double's digits, while typical
      // deviations are near the standard deviation of 2^15.
      const long double d = static_cast<long double>(k) - mean;
      sum += d;
      squares += d * d;
    }
    const long double average = sum / N;
    // The mean square is taken about the exact mean, so the square of the small offset `average`
    // is subtracted to give the variance about the grid's own mean.
    const long double variance = squares / N - average * average;
    EXPECT_TRUE(monotonic);
    // The allowance follows the standard deviation: about 33 at mean 2^30, where that deviation is
    // 32768, and 0.0011 at mean 1. The variance below is compared as a ratio for the same reason.
    EXPECT_NEAR(static_cast<double>(average), 0.0, 1e-3 * std::sqrt(mean) + 1e-4);
    EXPECT_NEAR(static_cast<double>(variance / mean), 1.0, 2e-3);
  }
}

TEST(PoissonTable, MedianOfAWholeMeanIsTheMean) {
  // The median of a Poisson law of whole mean m is m (it lies in [m - ln 2, m + 1/3)): the
  // draw of u = 1/2 for every mean, up to the largest, which no long double check reaches.
  for (const double mean : {1.0, 2.0, 3.0, 10.0, 1000.0, 123456.0, double(1u << 30)}) {
    SCOPED_TRACE("mean " + std::to_string(mean));
    // Mean 1 shows why: P(X <= 0) = 0.3679 is below 1/2 and P(X <= 1) = 0.7358 above it, so the
    // draw is 1. The largest mean, 2^30, still fits int32_t.
    EXPECT_EQ(PoissonTable(mean).draw(0.5), static_cast<int32_t>(mean));
  }
}

TEST(PoissonTable, EndsOfTheUnitInterval) {
  // The largest double below 1, which is 1 - 2^-53.
  const double belowOne = std::nextafter(1.0, 0.0);
  for (const double mean : means) {
    SCOPED_TRACE("mean " + std::to_string(mean));
    const PoissonTable table(mean);
    // Half-width allowed for the table: twelve standard deviations plus a constant that matters
    // for small means. Mean 1 gives 53, mean 1000 about 420, so draws there must stay within about
    // 580 to 1420.
    const double reach = 12 * std::sqrt(mean) + 41;
    // u = 0 gives the least value the table holds, u just below 1 the greatest it reaches:
    // both within the covered range, and far out in the tails.
    const int32_t least = table.draw(0.0);
    const int32_t most = table.draw(belowOne);
    EXPECT_GE(least, std::max(0.0, mean - reach));
    EXPECT_LE(most, mean + reach);
    // Values cannot go below 0, so the bound is clipped. Mean 10 would give 10 - 22, hence the
    // draw must be exactly 0; mean 1000 must reach down to 778 or less.
    EXPECT_LE(least, std::max(0.0, mean - 7 * std::sqrt(mean))) << "u = 0 in the lower tail";
    EXPECT_GT(most, mean + 7 * std::sqrt(mean)) << "u below 1 in the upper tail";
    // u = 1 and beyond (never drawn) stay on the last entry.
    EXPECT_GE(table.draw(1.0), most);
    EXPECT_LE(table.draw(1.0), mean + reach);
    // Arguments past the end must give one fixed entry, not a read beyond the table.
    EXPECT_EQ(table.draw(2.0), table.draw(1.0));
  }
  // The small means start at 0, and u below 1 lands where the tail left falls under 2^-53.
  for (const double mean : {1.0, 3.0, 10.0}) {
    SCOPED_TRACE("mean " + std::to_string(mean));
    const std::vector<long double> c = cumulativeOf(mean);
    // Counts the cumulative probabilities not above belowOne, which leaves k at the value the
    // inverse should draw, or at c.size() when none exceeds it.
    std::size_t k = 0;
    while (k < c.size() && c[k] <= static_cast<long double>(belowOne)) ++k;
    EXPECT_EQ(PoissonTable(mean).draw(0.0), 0);
    // Two steps of slack: this far out the terms are about as small as a double's spacing near 1,
    // so rounding alone can move the crossing.
    EXPECT_NEAR(PoissonTable(mean).draw(belowOne), static_cast<double>(k), 2.0);
  }
}

TEST(PoissonTable, AgreesWithThePlainSequentialSearch) {
  constexpr int N = 20000;
  for (const double mean : {1.0, 2.0, 3.0, 7.0, 10.0, 64.0, 100.0, 255.0, 700.0}) {
    const PoissonTable table(mean);
    int differ = 0;
    for (int i = 0; i < N; ++i) {
      // Stream-like numbers spread over [0, 1), with a denser grid in both tails.
      const double grid = (i + 0.25) / N;
      // Squaring crowds the points towards 0, and the factor 1e-3 keeps them within the last
      // thousandth at either end. The smallest is about 1.6e-13, large enough that 1 minus it
      // stays below 1.
      for (const double u : {grid, grid * grid * 1e-3, 1.0 - grid * grid * 1e-3}) {
        // `differ` counts mismatches alone, because && skips the increment when the draws agree.
        // Three are printed in full and the rest are just counted, so a broken table does not
        // flood the log.
        if (table.draw(u) != plain::poissonDraw(mean, u) && ++differ <= 3)
          ADD_FAILURE() << "mean " << mean << ", u " << u << ": " << table.draw(u) << " against "
                        << plain::poissonDraw(mean, u);
      }
    }
    EXPECT_EQ(differ, 0) << "mean " << mean;
  }
}

// ----- The cultures file ------------------------------------------------------------------------

struct Accepted {
  const char* what;
  std::string text;
  // The size of the run, handed to the reader for comparison with the file.
  int64_t nn, features;
  // Agent after agent, features in order: feature f of agent a is at a * features + f. In the
  // first case agent 0 holds 3, 4 and agent 1 holds 0, 2.
  std::vector<int32_t> values;
};

TEST(InitialCultures, ReadsTraitValuesAgentByAgent) {
  const Accepted cases[] = {
      {"one-dimensional header", "agent\tf0\tf1\n0\t3\t4\n1\t0\t2\n", 2, 2, {3, 4, 0, 2}},
      {"grid header, coordinates ignored", "agent\tx\ty\tf0\n0\t0\t0\t7\n1\tany\t-1\t5\n", 2, 1, {7, 5}},
      {"no final line feed", "agent\tf0\n0\t1\n1\t2", 2, 1, {1, 2}},
      {"blank lines at the end", "agent\tf0\n0\t1\n\n  \n\t\n", 1, 1, {1}},
      {"values at and above Traits, leading zeros", "agent\tf0\tf1\n0\t2147483647\t007\n", 1, 2, {2147483647, 7}},
      {"no agents", "agent\tf0\n", 0, 1, {}},
      {"no features", "agent\n0\n1\n2\n", 3, 0, {}},
  };
  Scratch scratch("initial");
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.what);
    writeText(scratch.path("c.tsv"), c.text);
    // A leftover value shows that reading replaces the vector's contents instead of adding to
    // them; the cases with no values must come back empty.
    std::vector<int32_t> values = {99};
    // An empty string is the reader's report of success; otherwise it returns the error text.
    EXPECT_EQ(readInitialCultures(scratch.path("c.tsv"), c.nn, c.features, values), "");
    EXPECT_EQ(values, c.values);
    std::vector<int32_t> plainValues;
    EXPECT_TRUE(plain::readCultures(scratch.path("c.tsv"), c.nn, c.features, plainValues));
    EXPECT_EQ(plainValues, c.values);
  }
}

// One malformed file and the message it must produce. The text mostly has a single fault, so the
// line and wording expected are unambiguous.
struct Refused {
  const char* what;
  std::string text;
  int64_t nn, features;
  std::string line;  // after "Error: --initial-file: c.tsv:"
};

TEST(InitialCultures, RefusesEveryFaultWithItsLine) {
  const Refused cases[] = {
      {"empty file", "", 1, 1, "1: empty; the file starts with the --cultures header, agent[\\tx\\ty]\\tf0\\t..."},
      {"not the header", "node\tf0\n0\t1\n", 1, 1,
       "1: \"node\\x09f0\" is not the --cultures header, agent[\\tx\\ty]\\tf0\\t..."},
      {"features out of order", "agent\tf1\tf0\n", 0, 2,
       "1: \"agent\\x09f1\\x09f0\" is not the --cultures header, agent[\\tx\\ty]\\tf0\\t..."},
      {"header with a carriage return", "agent\tf0\r\n0\t1\r\n", 1, 1,
       "1: \"agent\\x09f0\\x0d\" is not the --cultures header, agent[\\tx\\ty]\\tf0\\t..."},
      {"only x of the coordinates", "agent\tx\tf0\n", 0, 1,
       "1: \"agent\\x09x\\x09f0\" is not the --cultures header, agent[\\tx\\ty]\\tf0\\t..."},
      {"more features", "agent\tf0\tf1\tf2\n0\t1\t1\t1\n", 1, 2, "1: has 3 features, the run has 2"},
      {"fewer features", "agent\tx\ty\tf0\n0\t0\t0\t1\n", 1, 2, "1: has 1 features, the run has 2"},
      {"too few fields", "agent\tf0\tf1\n0\t1\t2\n1\t3\n", 2, 2, "3: 2 fields; a row of this file has 3 (agent and 2 traits)"},
      {"too many fields", "agent\tx\ty\tf0\n0\t0\t0\t1\t2\n", 1, 1,
       "2: 5 fields; a row of this file has 4 (agent, x, y and 1 traits)"},
      {"trailing tab", "agent\tf0\n0\t1\t\n", 1, 1, "2: 3 fields; a row of this file has 2 (agent and 1 traits)"},
      {"coordinates missing", "agent\tx\ty\tf0\n0\t1\n", 1, 1,
       "2: 2 fields; a row of this file has 4 (agent, x, y and 1 traits)"},
      {"agents out of order", "agent\tf0\n0\t1\n2\t1\n1\t1\n", 3, 1,
       "3: \"2\" where agent 1 belongs; the rows are agents 0, 1, 2, ... in order"},
      {"agents from 1", "agent\tf0\n1\t1\n", 1, 1, "2: \"1\" where agent 0 belongs; the rows are agents 0, 1, 2, ... in order"},
      {"agent not a number", "agent\tf0\n#0\t1\n", 1, 1,
       "2: \"#0\" where agent 0 belongs; the rows are agents 0, 1, 2, ... in order"},
      {"negative trait", "agent\tf0\tf1\n0\t1\t-1\n", 1, 2,
       "2: f1: \"-1\" is not a trait value (a whole number from 0 to 2147483647)"},
      {"decimal point", "agent\tf0\n0\t1.0\n", 1, 1, "2: f0: \"1.0\" is not a trait value (a whole number from 0 to 2147483647)"},
      {"empty trait", "agent\tf0\tf1\n0\t\t1\n", 1, 2, "2: f0: \"\" is not a trait value (a whole number from 0 to 2147483647)"},
      {"blank inside a trait", "agent\tf0\n0\t 1\n", 1, 1, "2: f0: \" 1\" is not a trait value (a whole number from 0 to 2147483647)"},
      {"control byte", "agent\tf0\n0\t1\x01\n", 1, 1,
       "2: f0: \"1\\x01\" is not a trait value (a whole number from 0 to 2147483647)"},
      {"row with a carriage return", "agent\tf0\n0\t1\r\n", 1, 1,
       "2: f0: \"1\\x0d\" is not a trait value (a whole number from 0 to 2147483647)"},
      {"trait beyond 32 bits", "agent\tf0\n0\t2147483648\n", 1, 1, "2: f0: trait value 2147483648 is larger than 2147483647"},
      {"huge trait", "agent\tf0\n0\t99999999999999999999999\n", 1, 1,
       "2: f0: trait value 99999999999999999999999 is larger than 2147483647"},
      {"too few rows", "agent\tf0\n0\t1\n1\t1\n2\t1\n3\t1\n4\t1\n", 9, 1, "7: has 5 agents, the run has 9"},
      {"too few rows, blank end", "agent\tf0\n0\t1\n\n\n", 2, 1, "3: has 1 agents, the run has 2"},
      {"header only", "agent\tf0\n", 1, 1, "2: has 0 agents, the run has 1"},
      {"too many rows", "agent\tf0\n0\t1\n1\t1\n2\t1\n", 2, 1, "4: more than 2 agents, the run has 2"},
      {"blank line between rows", "agent\tf0\n0\t1\n\n1\t1\n", 2, 1,
       "3: a blank line before the last row; blank lines may only end the file"},
      {"blank line after the header", "agent\tf0\n \n0\t1\n", 1, 1,
       "2: a blank line before the last row; blank lines may only end the file"},
  };
  Scratch scratch("initial");
  const std::string path = scratch.path("c.tsv");
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.what);
    writeText(path, c.text);
    std::vector<int32_t> values;
    EXPECT_EQ(readInitialCultures(path, c.nn, c.features, values), "Error: --initial-file: " + path + ":" + c.line);
    // The plain reader gives just yes or no, so it is held to the same verdict but not to the
    // wording.
    EXPECT_FALSE(plain::readCultures(path, c.nn, c.features, values));
    // Faults can come after good rows, as when agent 2 follows agent 0; the rows already read must
    // not reach the caller.
    EXPECT_TRUE(values.empty());
  }
}

TEST(InitialCultures, NamesTheFileOnOneLine) {
  Scratch scratch("initial");
  // A line feed and a backslash are both legal in a file name here. Printed raw, the first would
  // split the message in two; doubling the second keeps a real backslash distinct from an escape.
  const std::string path = scratch.path("a\nb\\c.tsv");
  writeText(path, "agent\tf0\n");
  std::vector<int32_t> values;
  EXPECT_EQ(readInitialCultures(path, 1, 1, values),
            "Error: --initial-file: " + scratch.dir() + "/a\\x0ab\\\\c.tsv:2: has 0 agents, the run has 1");
}

TEST(InitialCultures, RefusesWhatIsNoRegularFileWithoutWaiting) {
  Scratch scratch("initial");
  const std::string fifo = scratch.path("fifo");
  // Opening a FIFO for reading normally blocks until a writer opens it. None does here, so a
  // reader that opened it that way would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string missing = scratch.path("missing");
  struct Case {
    std::string path, line;
  };
  // These faults concern the path as a whole, so it is quoted and no line number follows it.
  const Case cases[] = {
      {scratch.dir(), "Error: --initial-file: \"" + scratch.dir() + "\" is a directory"},
      {fifo, "Error: --initial-file: \"" + fifo + "\" is a FIFO, not a regular file"},
      {missing, "Error: --initial-file: cannot read \"" + missing + "\": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<int32_t> values;
    EXPECT_EQ(readInitialCultures(c.path, 1, 1, values), c.line);
  }
}

// The values of a --cultures file, read here on their own: every field after the first
// `skip` of each row below the header.
std::vector<int32_t> valuesIn(const std::string& text, int skip) {
  std::vector<int32_t> values;
  std::istringstream in(text);
  std::string line;
  // Drops the header, whose names would not convert to numbers.
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string field;
    // i numbers the fields of the row from 0. With skip 3, a row of 0, 0, 0, 7 gives just the 7;
    // with skip 1 the three fields after the agent would be kept.
    for (int i = 0; std::getline(row, field, '\t'); ++i)
      if (i >= skip) values.push_back(static_cast<int32_t>(std::stol(field)));
  }
  return values;
}

TEST(InitialCultures, ReadsBackAProgramsCulturesFile) {
  const std::string program = KOVRA_BIN_DIR "/culture_smallworld";
  Scratch scratch("initial");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int64_t nn, features;
    // Leading fields that are not traits: agent, x and y for a grid, agent alone for the ring.
    int skip;
  };
  const Case cases[] = {
      {"grid of 6 x 6, uniform", {"0", "0", "6", "2", "1", "0", "P", "3", "5", "0.1"}, 36, 3, 3},
      {"ring of 7, Poisson of mean 100", {"--initial", "poisson", "0", "0", "7", "1", "1", "0", "P", "4", "100", "0.1"}, 7, 4, 1},
      {"grid after 50 steps", {"50", "0", "5", "2", "1", "0.1", "P", "2", "3", "0.1"}, 25, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = scratch.path("cultures.tsv");
    std::vector<std::string> args = {"--seed", "5", "--cultures", file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun run = runProgram(program, args);
    // A failed run may leave no file to read, so the test stops here and shows the program's
    // output.
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::string text = readText(file);
    const std::vector<int32_t> expected = valuesIn(text, c.skip);
    // Guards the comparison itself: a wrong skip or a short file would otherwise give a misleading
    // expected vector.
    ASSERT_EQ(static_cast<int64_t>(expected.size()), c.nn * c.features);
    std::vector<int32_t> values;
    EXPECT_EQ(readInitialCultures(file, c.nn, c.features, values), "");
    EXPECT_EQ(values, expected);
    // `values` still holds the first reader's result, so the plain reader must also replace what
    // it is given.
    EXPECT_TRUE(plain::readCultures(file, c.nn, c.features, values));
    EXPECT_EQ(values, expected);
    // The same grid size started from the file and stopped at once writes the file again.
    const std::string again = scratch.path("again.tsv");
    // The different seed matters: with the same one, a program that ignored --initial-file could
    // redraw the same uniform cultures and pass.
    std::vector<std::string> restart = {"--seed", "6", "--initial-file", file, "--cultures", again, "0", "0"};
    // The last eight arguments describe the system and are kept. What precedes them, the two times
    // and for the ring also --initial poisson, gives way to the file and the times 0 0 above.
    for (std::size_t i = c.args.size() - 8; i < c.args.size(); ++i) restart.push_back(c.args[i]);
    const ProgramRun second = runProgram(program, restart);
    ASSERT_EQ(second.status, 0) << second.out << second.err;
    // Compares the whole text, so header, agent numbers and any coordinates must match as well as
    // the traits.
    EXPECT_EQ(readText(again), text);
  }
}

}  // namespace
