// culture_smallworld against the straightforward model: lattices, checks, labels, runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "dynamics/culture.h"
#include "kovra/func_tk.h"
#include "kovra/kovra.h"
#include "model/large_state.h"
#include "model/plain_model.h"
#include "model/same_run.h"
#include "space/smallworld.h"
#include "support/run_program.h"
#include "support/support.h"

namespace {

std::string pText(float p) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(p));
  return text;
}

// Reads the lattice arguments through the space slot and builds the lattice, as the driver
// does, with the stream seeded by `seed` first; *draws, when given, receives the count of
// numbers the build and the rewiring took.
void buildProduction(uint32_t side, uint32_t dimension, uint32_t k, float p, char boundary, int64_t seed,
                     uint64_t* draws = nullptr) {
  set_rand_seed(seed);
  std::string s = std::to_string(side), d = std::to_string(dimension), kd = std::to_string(k), ps = pText(p),
              b(1, boundary);
  char prog[] = "culture_smallworld", zero[] = "0";
  char* argv[] = {prog, zero, zero, s.data(), d.data(), kd.data(), ps.data(), b.data(), nullptr};
  std::string errorStr;
  testing::internal::CaptureStdout();
  const int last = readSpaceParameters(8, argv, 2, errorStr);
  std::fflush(stdout);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(last, 7);
  nn = systemSize();
  allocate_lattice();
  const uint64_t start = drawCount();
  setNeighbourhood();
  if (draws) *draws = drawCount() - start;
}

// Every small lattice shape: the lists after the build and the rewiring, and the position of
// the stream afterwards.
TEST(ModelLattice, ListsAgree) {
  struct Shape {
    uint32_t side, dim;
  };
  const Shape shapes[] = {{1, 0}, {4, 0}, {1, 1}, {2, 1}, {3, 1}, {6, 1}, {11, 1}, {1, 2}, {2, 2}, {3, 2},
                          {4, 2}, {5, 2}, {6, 2}, {2, 3}, {3, 3}, {4, 3}, {5, 3}, {2, 4}, {3, 4}, {4, 4}};
  const uint32_t degrees[] = {1, 2, 3, 5, 40, 4294967295u};  // the last two beyond every shell count here
  const float probabilities[] = {0, 0.05f, 0.5f, 1};
  int64_t seed = 400;
  for (const Shape& sh : shapes)
    for (const char boundary : {'O', 'P'})
      for (const uint32_t k : degrees)
        for (const float p : probabilities) {
          ++seed;
          SCOPED_TRACE("seed " + std::to_string(seed) + " side " + std::to_string(sh.side) + " dim " +
                       std::to_string(sh.dim) + " k " + std::to_string(k) + " p " + pText(p) + " " + boundary);
          buildProduction(sh.side, sh.dim, k, p, boundary, seed);
          plain::Stream s;
          s.set_rand_seed(seed);
          const plain::Lattice lattice = plain::smallWorld(sh.side, sh.dim, k, p, boundary, s);
          EXPECT_EQ(shellRadius(), lattice.radius);
          const plain::Lists lists = allLists();
          EXPECT_EQ(lists, lattice.rewired);
          if (p == 0) {
            EXPECT_EQ(lists, lattice.built);
          }
          EXPECT_EQ(ran3(1), s.ran3(1));
        }
}

// Numbers `s` has drawn since it was seeded with `seed`: the first count at which a fresh
// stream of that seed holds the same table. Every draw rewrites one entry with a new value,
// so the tables of two different counts differ; -1 when none up to `limit` matches.
int64_t drawsSinceSeeding(const plain::Stream& s, int64_t seed, int64_t limit) {
  plain::Stream fresh(seed);
  for (int64_t n = 0; n <= limit; ++n) {
    if (fresh.table() == s.table()) return n;
    fresh.draw();
  }
  return -1;
}

// The rewiring pass against the plain model's own pass over many seeds: the lists it
// leaves and the count of numbers it draws, on lattices where links move freely, where
// keepers are linked to every other node, and where nothing can move.
TEST(ModelRewiring, PassAgreesWithThePlainPass) {
  struct Lattice {
    uint32_t side, dim, k;
    char boundary;
    float p;
  };
  const Lattice lattices[] = {
      {6, 2, 1, 'P', 0.3f}, {5, 2, 2, 'O', 0.7f}, {12, 1, 1, 'P', 1},   {7, 2, 2, 'P', 0.9f},
      {4, 3, 1, 'O', 0.5f}, {8, 1, 3, 'O', 0.2f}, {3, 2, 5, 'P', 0.6f},  // 3x3, 5 shells: all linked
      {5, 0, 1, 'O', 0.5f},                                             // dim 0: complete graph
      {9, 1, 40, 'O', 0.5f},                                            // more shells than exist
      {2, 1, 1, 'P', 1},    {1, 2, 1, 'P', 1},                          // two sites, one site
  };
  int moved = 0;
  for (const Lattice& l : lattices)
    for (int64_t seed = 1; seed <= 40; ++seed) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " side " + std::to_string(l.side) + " dim " +
                   std::to_string(l.dim) + " k " + std::to_string(l.k) + " p " + pText(l.p) + " " + l.boundary);
      uint64_t draws = 0;
      buildProduction(l.side, l.dim, l.k, l.p, l.boundary, seed, &draws);
      plain::Stream s(seed);
      const plain::Lattice lattice = plain::smallWorld(l.side, l.dim, l.k, l.p, l.boundary, s);
      ASSERT_EQ(allLists(), lattice.rewired);
      EXPECT_EQ(static_cast<int64_t>(draws), drawsSinceSeeding(s, seed, 1000000));
      EXPECT_EQ(ran3(1), s.ran3(1));
      moved += lattice.rewired != lattice.built;
    }
  // Most of these passes move links; a comparison of unmoved lists alone would prove little.
  EXPECT_GT(moved, 200);
}

// The last step of a run with the check due: the field and link tests and the labels on the
// cultures that the step leaves, against the all-pairs forms, on rewired lattices.
TEST(ModelNetworkChecks, FieldTestLinkTestAndLabelsAgree) {
  std::mt19937_64 pick(31);
  const double fields[] = {0, 0.2, 0.6, 1};
  for (int trial = 0; trial < 200; ++trial) {
    const int64_t seed = 7000 + trial;
    SCOPED_TRACE("seed " + std::to_string(seed));
    const auto side = static_cast<uint32_t>(1 + pick() % 6);
    const auto dimension = static_cast<uint32_t>(1 + pick() % 2);
    buildProduction(side, dimension, 1, trial % 2 ? 0.2f : 0.f, 'P', seed);
    const auto F = static_cast<uint32_t>(pick() % 4);  // 0 included: one group of everybody
    const auto T = static_cast<uint32_t>(1 + pick() % 3);
    const double b = fields[pick() % 4];
    std::string f = std::to_string(F), tr = std::to_string(T), bs = std::to_string(b);
    char prog[] = "culture_smallworld";
    char* argv[] = {prog, f.data(), tr.data(), bs.data(), nullptr};
    std::string errorStr;
    testing::internal::CaptureStdout();
    ASSERT_EQ(readDynParameters(4, argv, 0, errorStr), 3);
    std::fflush(stdout);
    testing::internal::GetCapturedStdout();
    t = t_sim = 3;  // the first step of a run checks, and this one is also the last
    dynamic();

    plain::Cultures cultures(static_cast<std::size_t>(nn));
    for (int64_t i = 0; i < nn; ++i) for (int64_t g = 0; g < static_cast<int64_t>(F); ++g) cultures[i].push_back(traitOf(i, g));
    bool ncSet = false;
    EXPECT_EQ(activocampo, plain::fieldTest(cultures, std::vector<int32_t>(moda.begin(), moda.begin() + F), b, &ncSet));
    EXPECT_EQ(nc == -1, ncSet);
    EXPECT_EQ(nv == -1, !plain::anyActiveLink(cultures, allLists()));
    const plain::Labels labels = plain::labelNetwork(cultures);
    EXPECT_EQ(std::vector<int64_t>(tmp.begin(), tmp.begin() + nn + 1), labels.tmp);
    EXPECT_EQ(std::vector<int64_t>(colores.begin(), colores.begin() + nn + 1), labels.colores);
  }
}

TEST(ModelSmallworldRuns, ChosenCommandLines) {
  const std::vector<std::vector<std::string>> lines = {
      {"10", "0", "5", "2", "1"},                                           // topology cut short
      {"10", "0", "x", "2", "1", "0.1", "P", "2", "2", "0.5"},              // side
      {"10", "0", "5", "x", "1", "0.1", "P", "2", "2", "0.5"},              // dim
      {"10", "0", "5", "2", "0", "0.1", "P", "2", "2", "0.5"},              // kDegree 0
      {"10", "0", "5", "2", "x", "0.1", "P", "2", "2", "0.5"},              // kDegree
      {"10", "0", "5", "2", "1", "1.5", "P", "2", "2", "0.5"},              // p above 1
      {"10", "0", "5", "2", "1", "nan", "P", "2", "2", "0.5"},              // p not a number
      {"10", "0", "5", "2", "1", "inf", "P", "2", "2", "0.5"},
      {"10", "0", "5", "2", "1", "0.1", "x", "2", "2", "0.5"},              // boundary
      {"10", "0", "5", "2", "1", "0.1", "", "2", "2", "0.5"},               // empty boundary
      {"10", "0", "5", "2", "1", "0.1", "periodic", "2", "2", "0.5"},       // first character only
      {"10", "0", "5", "2", "1", "0.1", "open", "2", "2", "0.5"},
      {"10", "0", "5", "2", "1", "0.1", "P", "2", "2", "0.5", "1"},         // one too many
      {"10", "0", "5", "2", "1", "0.1", "P", "2", "2"},                     // dynamics cut short
      {"10", "0", "0", "2", "1", "0.1", "P", "2", "2", "0.5"},              // side 0: error 7
      {"10", "0", "65536", "4", "1", "0.1", "P", "2", "2", "0.5"},          // 2^64 sites: error 2
      {"10", "0", "4294967295", "3", "1", "0.1", "P", "2", "2", "0.5"},     // far beyond as well
      {"10", "0", "3037000500", "2", "1", "0.1", "P", "2", "2", "0.5"},     // just past 2^63 - 1: error 2
      {"10", "0", "3037000499", "2", "1", "0.1", "P", "2", "2", "0.5"},     // fits; its cultures do not
      {"10", "0", "1", "4294967295", "1", "0.1", "P", "2", "2", "0.5"},     // side 1: one site
      {"200", "10", "1", "2", "1", "0.3", "P", "3", "3", "0"},              // no neighbour at all
      {"200", "10", "2", "1", "1", "0.7", "O", "3", "3", "0.1"},            // two sites, complete
      {"300", "10", "5", "0", "1", "0.5", "P", "3", "3", "0.2"},            // dim 0: complete graph
      {"300", "10", "3", "2", "9", "1", "P", "3", "3", "0.2"},              // kDegree past the shells
      {"2000", "0", "6", "2", "2", "0.1", "O", "3", "4", "0"},              // B 0
      {"200", "10", "4", "2", "1", "0.2", "P", "0", "3", "0.3"},            // no features: one group
      {"2000", "0", "6", "2", "2", "0.1", "O", "3", "4", "1"},              // B 1
      {"0", "0", "4", "2", "1", "0", "P", "2", "3", "0.5"},                 // simT 0
      {"0", "5", "4", "2", "1", "0", "P", "2", "1", "0.5"},                 // the first step stops the transient
      {"7", "5", "4", "2", "1", "0", "P", "2", "1", "0.5"},                 // and the measured phase again
      {"4000005", "0", "3", "1", "1", "0", "P", "3", "2", "0.3"},           // second check at call 4000002
      {"5", "4000004", "3", "2", "1", "0", "P", "3", "2", "0.3"},           // a transient past two checks
      {"0", "4000002", "3", "1", "1", "0", "P", "3", "2", "0.3"},           // the second check ends it: no report
      {"0", "4000001", "3", "1", "1", "0", "P", "3", "2", "0.3"},           // one short: the report of t = 0
  };
  int64_t seed = 900;
  for (const auto& line : lines) expectSameRun(plain::Program::smallworld, line, seed++);
}

TEST(ModelSmallworldRuns, RandomCommandLines) {
  std::mt19937_64 pick(777);
  const std::vector<std::string> odd = {"", "abc", " 3", "+2", "-1", "2e1", "0x3", "nan", "inf", "0.5", "1", "0"};
  const std::vector<std::string> boundaries = {"P", "O", "p", "o", "Periodic", "open"};
  const std::vector<std::string> badBoundaries = {"x", "", "0", " P"};
  const std::vector<std::string> chances = {"0", "0.05", "0.2", "0.5", "1", "0.999", "1e-3"};
  const std::vector<std::string> fields = {"0", "1", "0.1", "0.5", "0.9"};
  auto num = [&](uint64_t lo, uint64_t hi) { return std::to_string(lo + pick() % (hi - lo + 1)); };
  auto sometimesOdd = [&](std::string value) { return pick() % 16 == 0 ? odd[pick() % odd.size()] : value; };
  for (int trial = 0; trial < 100; ++trial) {
    // At most a few hundred sites: dim 3 only with short sides.
    const auto dimension = static_cast<uint32_t>(pick() % 4);
    const auto side = static_cast<uint32_t>(dimension == 3 ? 1 + pick() % 6 : dimension == 2 ? pick() % 13 : pick() % 40);
    std::vector<std::string> args;
    args.push_back(sometimesOdd(num(0, 2500)));
    args.push_back(sometimesOdd(pick() % 3 == 0 ? "0" : num(0, 500)));
    args.push_back(std::to_string(side));
    args.push_back(std::to_string(dimension));
    args.push_back(sometimesOdd(pick() % 10 == 0 ? num(6, 100) : num(1, 5)));
    args.push_back(sometimesOdd(chances[pick() % chances.size()]));
    args.push_back(pick() % 12 == 0 ? badBoundaries[pick() % badBoundaries.size()]
                                    : boundaries[pick() % boundaries.size()]);
    args.push_back(sometimesOdd(num(0, 4)));
    args.push_back(sometimesOdd(num(1, 5)));
    args.push_back(sometimesOdd(fields[pick() % fields.size()]));
    if (pick() % 25 == 0) args.pop_back();
    if (pick() % 25 == 0) args.push_back("1");
    expectSameRun(plain::Program::smallworld, args, static_cast<int64_t>(pick() % 100000));
  }
}

// Every lattice shape across boundary, dimension, kDegree and p (0 and 1 included), as built
// and with low limits, whose steps take the lists by formula where at least half the nodes
// keep the build's list, and fetch ahead from the table otherwise: both as the plain model.
TEST(ModelSmallworldRuns, EveryShapeAtLowLimits) {
  struct Shape {
    const char *side, *dim;
  };
  int64_t seed = 4100;
  for (const char* boundary : {"P", "O"})
    for (const Shape& shape : {Shape{"60", "1"}, Shape{"10", "2"}, Shape{"5", "3"}})
      for (const char* k : {"1", "2"})
        for (const char* p : {"0", "0.01", "0.2", "1"})
          expectSameRun(plain::Program::smallworld, {"20000", "0", shape.side, shape.dim, k, p, boundary, "3", "4", "0.02"},
                        seed++);
}

// Link operations between steps (an entry set, a link added, one rewired, every list changed)
// make the formula's bits anew: the steps of a state that counts as large take the same partners
// and numbers as those of a small one, which read the table.
TEST(ModelSmallworldRuns, LinkOperationsBetweenLargeSteps) {
  const std::vector<std::string> args = {"culture_smallworld", "0", "0", "20", "2", "1", "0.01", "P", "4", "5", "0.05"};
  expectSameAroundChanges(args, 61, StepLists::formula, {
      {"none", [] {}, StepLists::formula},
      {"entries set",
       [] {
         setLink(7, 0, 300);
         setLink(250, 3, 251);
       },
       StepLists::formula},
      {"links added",
       [] {
         addSymLink(5, 390);
         addDirLink(100, 101);
       },
       StepLists::formula},
      {"rewired", [] { symRewire(42, 43, 200); }, StepLists::formula},
      {"first entries moved by one pattern",
       [] {
         for (int64_t n = 0; n < nn; ++n) setLink(n, 0, (n + 17) % nn);
       },
       StepLists::formula},
      {"first entries scattered",
       [] {
         for (int64_t n = 0; n < nn; ++n) setLink(n, 0, (n * 7919 + 13) % nn);
       },
       StepLists::table},
  });
}

}  // namespace
