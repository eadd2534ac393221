// Unstructured population: the size argument, empty neighbour lists, display hooks.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kovra/kovra.h"
#include "support/support.h"

namespace {

struct SizeRead {
  int last;
  std::string out;
  std::string errorStr;
};

// Runs readSpaceParameters on argv = {"prog", args...} with the counter at 2.
SizeRead readSize(const std::vector<std::string>& args) {
  std::vector<std::string> strings = {"prog"};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv = argvOf(strings);
  SizeRead r;
  r.errorStr = "Syntax error:\tprog simT tranT";
  ::testing::internal::CaptureStdout();
  r.last = readSpaceParameters(static_cast<int>(strings.size()), argv.data(), 2, r.errorStr);
  r.out = ::testing::internal::GetCapturedStdout();
  return r;
}

TEST(NoLatticeSize, Readings) {
  struct Case {
    const char* size;
    int64_t nn;          // "%ld" of the text
    const char* header;  // the two header lines
  };
  const Case cases[] = {
      {"250", 250, "# Spatial Params\n#\tSize: 250\n"},
      {"250x", 250, "# Spatial Params\n#\tSize: 250\n"},  // trailing text ignored
      {" +12", 12, "# Spatial Params\n#\tSize: 12\n"},
      {"0", 0, "# Spatial Params\n#\tSize: 0\n"},        // no range test here
      {"-7", -7, "# Spatial Params\n#\tSize: -7\n"},
      {"99999999999999999999", 9223372036854775807, "# Spatial Params\n#\tSize: 9223372036854775807\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    dim = 0;
    const SizeRead r = readSize({"10", "0", c.size, "3", "10", "0.1"});
    EXPECT_EQ(r.last, 3);
    EXPECT_EQ(nn, c.nn);
    EXPECT_EQ(systemSize(), c.nn);
    EXPECT_EQ(r.out, c.header);
    EXPECT_EQ(r.errorStr, "Syntax error:\tprog simT tranT size");
    EXPECT_EQ(dim, 1u);
  }
}

TEST(NoLatticeSize, Refusals) {
  struct Case {
    std::vector<std::string> args;
    const char* out;
  };
  const std::vector<Case> cases = {
      {{"10", "0", "abc"}, "Error: 3-th arguments doesn't look like a system size\n"},
      {{"10", "0", ""}, "Error: 3-th arguments doesn't look like a system size\n"},
      {{"10", "0", "- 4"}, "Error: 3-th arguments doesn't look like a system size\n"},
      {{"10", "0"}, ""},  // no argument left: -1 without a message
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.args.size()) + " arguments");
    dim = 0;
    const SizeRead r = readSize(c.args);
    EXPECT_EQ(r.last, -1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.errorStr, "Syntax error:\tprog simT tranT size");  // appended before any test
    EXPECT_EQ(dim, 0u);
  }
}

TEST(NoLatticeNeighbourhood, EveryListEmpty) {
  nn = 5;
  allocate_lattice();
  // Lists left over from elsewhere are cleared too.
  node[3].n_nei = 2;
  node[3].nb = makeList(2);
  setNeighbourhood();
  ASSERT_EQ(node.size(), 5u);
  for (int64_t i = 0; i < nn; ++i) {
    EXPECT_EQ(node[i].n_nei, 0) << i;
    EXPECT_EQ(node[i].nb, nullptr) << i;
  }
  // Nothing to do without agents, or with a negative count: a record left in the store is
  // not touched, since no index below nn exists.
  nn = 0;
  allocate_lattice();
  setNeighbourhood();
  EXPECT_TRUE(node.empty());
  node = decltype(node)(1);
  node[0].n_nei = 2;
  node[0].nb = makeList(2);
  const int64_t* leftover = node[0].nb.get();
  nn = -3;
  setNeighbourhood();
  ASSERT_EQ(node.size(), 1u);
  EXPECT_EQ(node[0].n_nei, 2);
  EXPECT_EQ(node[0].nb.get(), leftover);
}

TEST(NoLatticePosition, WarnsOnEveryCall) {
  for (int call = 0; call < 2; ++call) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(setPosition(), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "### Warning: There is no positions in this lattice###\n");
  }
  EXPECT_TRUE(pos.empty());
}

TEST(NoLatticeDisplay, ColumnOfNodes) {
  // A column of the agents, extent the population size both ways; no agent, nothing written.
  for (const int64_t agents : {10, 1, 0}) {
    SCOPED_TRACE(std::to_string(agents) + " agents");
    nn = agents;
    expectDisplay(static_cast<float>(agents), columnOf(agents));
  }
}

}  // namespace
