// culture_deltarandom against the straightforward model: networks, connectivity, runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "kovra/func_tk.h"
#include "kovra/kovra.h"
#include "model/large_state.h"
#include "model/plain_model.h"
#include "model/same_run.h"
#include "space/deltaRandom.h"
#include "support/run_program.h"
#include "support/support.h"

namespace {

std::string floatText(float v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
  return text;
}

// Networks that the model builds without a fatal error are built in-process through the
// space slot with the same seed: same lists, same printed lines, same in-degrees, and the
// stream left at the same place. Failing builds end the process; the whole runs cover them.
TEST(ModelNetwork, NetworksAgree) {
  std::mt19937_64 pick(41);
  // 1 + 2^-20 walks node by node through draws above 15 before the share sums take over.
  const float degrees[] = {1, 2, 3, 4, 1.5f, 2.5f, 3.7f, 1.01f, 1.000001f};
  const float asymmetries[] = {0, 0.5f, 1, 0.3f};
  int built = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const int64_t seed = 3000 + trial;
    // Now and then large enough for share sums of four levels.
    const auto size = static_cast<int64_t>(trial % 20 == 0 ? (trial % 40 == 0 ? 700 : 100) : 2 + pick() % 50);
    const float k = degrees[pick() % 9];
    const float p = asymmetries[pick() % 4];
    // Joined graphs with a fractional k never join (the last nodes are never chosen): the
    // whole runs take those.
    const char c = pick() % 3 == 0 && k == static_cast<float>(static_cast<int>(k)) ? 'J' : 'D';
    SCOPED_TRACE("seed " + std::to_string(seed) + " nn " + std::to_string(size) + " k " + floatText(k) + " p " +
                 floatText(p) + " " + c);
    plain::Stream s;
    s.set_rand_seed(seed);
    const plain::Network expected = plain::deltaRandom(size, k, p, c, s);
    if (expected.status != 0) continue;
    ++built;

    set_rand_seed(seed);
    std::string ns = std::to_string(size), ks = floatText(k), ps = floatText(p), cs(1, c);
    char prog[] = "culture_deltarandom", zero[] = "0";
    char* argv[] = {prog, zero, zero, ns.data(), ks.data(), ps.data(), cs.data(), nullptr};
    std::string errorStr;
    testing::internal::CaptureStdout();
    const int last = readSpaceParameters(7, argv, 2, errorStr);
    std::fflush(stdout);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(last, 6);
    nn = systemSize();
    allocate_lattice();
    testing::internal::CaptureStdout();
    setNeighbourhood();
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected.out);

    const plain::Lists lists = allLists();
    EXPECT_EQ(lists, expected.lists);
    std::vector<int64_t> into(static_cast<std::size_t>(nn), 0);
    for (const auto& list : expected.lists)
      for (const int64_t m : list) ++into[m];
    for (int64_t n = 0; n < nn; ++n) EXPECT_EQ(inDegreeOf(n), into[n]) << "node " << n;
    EXPECT_EQ(ran3(1), s.ran3(1));
  }
  // Builds often get stuck on their last few links (error 10), yet about half of these
  // shapes build; far fewer would leave the comparison above with little to compare.
  EXPECT_GT(built, 150);
}

// The connectivity test on random small directed graphs, self-links and repeated entries
// included, against the relaxation from every source.
TEST(ModelNetwork, ConnectivityAgrees) {
  std::mt19937_64 pick(43);
  int open = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const auto size = static_cast<int64_t>(pick() % 12);
    const auto density = static_cast<int>(1 + pick() % 4);
    plain::Lists lists(static_cast<std::size_t>(size));
    for (auto& list : lists) {
      const auto entries = static_cast<int>(pick() % (density + 1));
      for (int e = 0; e < entries; ++e) list.push_back(static_cast<int64_t>(pick() % size));
    }
    nn = size;
    allocate_lattice();
    for (int64_t i = 0; i < size; ++i) {
      node[i].n_nei = static_cast<int64_t>(lists[i].size());
      if (!lists[i].empty()) {
        node[i].nb = makeList(static_cast<int64_t>(lists[i].size()));
        std::copy(lists[i].begin(), lists[i].end(), node[i].nb.get());
      }
    }
    const int expected = plain::openLattice(lists);
    open += expected;
    ASSERT_EQ(openLattice(), expected);
  }
  EXPECT_GT(open, 300);  // both answers occur often
  EXPECT_LT(open, 2700);
}

TEST(ModelDeltarandomRuns, ChosenCommandLines) {
  const std::vector<std::vector<std::string>> lines = {
      {"10", "0", "20", "2", "0.5"},                                  // topology cut short
      {"10", "0", "x", "2", "0.5", "D", "2", "2", "0.5"},             // nn
      {"10", "0", "-1", "2", "0.5", "D", "2", "2", "0.5"},            // negative nn
      {"10", "0", "20", "x", "0.5", "D", "2", "2", "0.5"},            // k
      {"10", "0", "20", "0.9", "0.5", "D", "2", "2", "0.5"},          // k below 1
      {"10", "0", "20", "nan", "0.5", "D", "2", "2", "0.5"},          // k not a number
      {"10", "0", "20", "inf", "0.5", "D", "2", "2", "0.5"},          // k infinite
      {"10", "0", "20", "2", "x", "D", "2", "2", "0.5"},              // p
      {"10", "0", "20", "2", "nan", "D", "2", "2", "0.5"},
      {"10", "0", "20", "2", "1.5", "D", "2", "2", "0.5"},
      {"10", "0", "20", "2", "-0.5", "D", "2", "2", "0.5"},
      {"10", "0", "20", "2", "0.5", "x", "2", "2", "0.5"},            // graph character
      {"10", "0", "20", "2", "0.5", "", "2", "2", "0.5"},
      {"10", "0", "20", "2", "0.5", "D", "2", "2", "0.5", "1"},       // one too many
      {"10", "0", "20", "2", "0.5", "D", "2", "2"},                   // dynamics cut short
      {"10", "0", "20", "1e30", "0.5", "D", "2", "2", "0.5"},         // totals beyond 64 bits
      {"10", "0", "0", "1e30", "0.5", "D", "2", "2", "0.5"},          // no nodes, no lists
      {"10", "0", "1000000000000", "1", "0.5", "D", "2", "2", "0.5"}, // cultures beyond memory: error 2
      {"10", "0", "0", "3", "0.5", "D", "2", "2", "0.5"},             // nn 0: not-a-number fraction, error 7
      {"10", "0", "1", "1", "0", "D", "2", "2", "0.5"},               // nn 1: error 10
      {"10", "0", "1", "1", "0", "j", "2", "2", "0.5"},               // also when joined
      {"20", "0", "50", "4", "0", "D", "3", "3", "0.2"},              // all links reciprocal
      {"20", "0", "50", "4", "1", "d", "3", "3", "0.2"},              // all one-way
      {"20", "0", "100", "3", "0.3", "D", "3", "3", "0.2"},           // fraction 0.3
      {"20", "0", "7", "3", "0", "D", "3", "3", "0.2"},               // odd total: one one-way link
      {"20", "0", "7", "3", "0.5", "D", "3", "3", "0.2"},             // fraction 0.52381
      {"20", "0", "100", "2.5", "0.3", "D", "3", "3", "0.2"},         // nodes 84 to 99 never chosen
      {"20", "0", "100", "2.5", "0.3", "J", "3", "3", "0.2"},         // so never joined: error 10
      {"300", "0", "30", "2", "0.5", "J", "3", "3", "0.2"},           // joined after some attempts
      {"0", "0", "10", "2", "0", "D", "2", "1", "0.5"},               // simT 0
      {"4000005", "0", "4", "2", "0.5", "D", "3", "2", "0.3"},        // second check at 4000002
  };
  int64_t seed = 1200;
  for (const auto& line : lines) expectSameRun(plain::Program::deltarandom, line, seed++);
  // With this seed the one-way cycles are rebuilt 14 times before they join, and the
  // fractional k completes, leaving nodes without out-links for the partner steps.
  expectSameRun(plain::Program::deltarandom, {"300", "0", "30", "1", "1", "J", "3", "3", "0.2"}, 1230);
  expectSameRun(plain::Program::deltarandom, {"300", "0", "20", "1.5", "1", "D", "3", "3", "0"}, 1230);
}

TEST(ModelDeltarandomRuns, RandomCommandLines) {
  std::mt19937_64 pick(555);
  const std::vector<std::string> odd = {"", "abc", " 3", "+2", "-1", "2e1", "0x3", "nan", "inf", "0.5", "1", "0"};
  const std::vector<std::string> degrees = {"1", "1.5", "2", "2.5", "3", "4", "3.25", "1.9"};
  const std::vector<std::string> chances = {"0", "0.3", "0.5", "1", "0.75", "1e-2"};
  const std::vector<std::string> kinds = {"D", "d", "D", "Disjoined", "D", "J", "j"};
  const std::vector<std::string> fields = {"0", "1", "0.1", "0.5", "0.9"};
  auto num = [&](uint64_t lo, uint64_t hi) { return std::to_string(lo + pick() % (hi - lo + 1)); };
  auto sometimesOdd = [&](std::string value) { return pick() % 30 == 0 ? odd[pick() % odd.size()] : value; };
  for (int trial = 0; trial < 100; ++trial) {
    std::vector<std::string> args;
    args.push_back(sometimesOdd(num(0, 2000)));
    args.push_back(sometimesOdd(pick() % 3 == 0 ? "0" : num(0, 300)));
    args.push_back(sometimesOdd(num(pick() % 10 == 0 ? 0 : 8, 70)));
    args.push_back(sometimesOdd(degrees[pick() % degrees.size()]));
    args.push_back(sometimesOdd(chances[pick() % chances.size()]));
    args.push_back(pick() % 25 == 0 ? "x" : kinds[pick() % kinds.size()]);
    args.push_back(sometimesOdd(num(0, 4)));
    args.push_back(sometimesOdd(num(1, 5)));
    args.push_back(sometimesOdd(fields[pick() % fields.size()]));
    if (pick() % 25 == 0) args.pop_back();
    if (pick() % 25 == 0) args.push_back("1");
    expectSameRun(plain::Program::deltarandom, args, static_cast<int64_t>(pick() % 100000));
  }
}

// Random networks across k (whole and not), p and the joined build, as built and with low
// limits, whose steps take the lists at a fixed stride where every node has the same
// out-degree, and fetch ahead from the table otherwise: both as the plain model.
TEST(ModelDeltarandomRuns, EveryKindAtLowLimits) {
  int64_t seed = 5200;
  for (const char* k : {"1", "2", "4", "2.5"})
    for (const char* p : {"0", "0.3", "1"})
      for (const char* c : {"D", "J"})
        expectSameRun(plain::Program::deltarandom, {"20000", "0", "300", k, p, c, "3", "4", "0.02"}, seed++);
}

// Link operations between steps make the stride anew: an entry set keeps every degree, a link
// added ends the common one. The steps of a large state take the same partners and numbers as
// those of a small one.
TEST(ModelDeltarandomRuns, LinkOperationsBetweenLargeSteps) {
  const std::vector<std::string> args = {"culture_deltarandom", "0", "0", "400", "4", "0.3", "D", "4", "5", "0.05"};
  expectSameAroundChanges(args, 62, StepLists::stride, {
      {"none", [] {}, StepLists::stride},
      {"entries set",
       [] {
         setLink(7, 0, 300);
         setLink(250, 3, 251);
       },
       StepLists::stride},
      {"a link added", [] { addDirLink(100, 101); }, StepLists::table},
  });
}

}  // namespace
