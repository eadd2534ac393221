// Link operations on the node store: setting, queries, one- and two-way links, rewiring, print.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kovra/kovra.h"
#include "support/support.h"

namespace {

std::vector<List> lists() {
  std::vector<List> all;
  for (int64_t i = 0; i < nn; ++i) all.emplace_back(node[i].nb.get(), node[i].nb.get() + node[i].n_nei);
  return all;
}

TEST(LinkOperations, SetLinkOnlyInsideTheList) {
  struct Case {
    int64_t n, position, value;
    int result;
    List after;  // node 0's list afterwards
  };
  const Case cases[] = {
      {0, 2, 5, 1, {3, 4, 5}},   // the last position n_nei - 1
      {0, 0, 7, 1, {7, 4, 6}},   // the first
      {0, 1, 3, 1, {3, 3, 6}},   // a repeated entry is not refused
      {0, 1, 0, 1, {3, 0, 6}},   // nor a self-link
      {0, 3, 5, 0, {3, 4, 6}},   // position n_nei is outside
      {0, -1, 5, 0, {3, 4, 6}},  // so is a negative one
      {1, 0, 5, 0, {3, 4, 6}},   // an empty list has no position at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("node " + std::to_string(c.n) + " position " + std::to_string(c.position));
    setLists({{3, 4, 6}, {}});
    EXPECT_EQ(setLink(c.n, c.position, c.value), c.result);
    EXPECT_EQ(lists()[0], c.after);
    EXPECT_EQ(node[1].n_nei, 0);
  }
}

TEST(LinkOperations, MembershipQueries) {
  // Node 0 lists 2 twice and 1 once; node 1 lists 0; node 2 lists nothing: 0 -> 2 is one-way.
  setLists({{2, 1, 2}, {0}, {}});
  EXPECT_EQ(neighborNum(0, 2), 0);  // the first of the two
  EXPECT_EQ(neighborNum(0, 1), 1);
  EXPECT_EQ(neighborNum(0, 0), -1);
  EXPECT_EQ(neighborNum(2, 0), -1);  // empty list
  EXPECT_EQ(isNeighborOf(2, 0), 1);  // the link 0 -> 2 exists
  EXPECT_EQ(isNeighborOf(0, 2), 0);  // 2 -> 0 does not
  EXPECT_EQ(areNeighbors(0, 2), 0);
  EXPECT_EQ(areNeighbors(2, 0), 0);
  EXPECT_EQ(areNeighbors(0, 1), 1);
  EXPECT_EQ(areNeighbors(1, 0), 1);
}

TEST(LinkOperations, AddDirLink) {
  setLists({{}, {}, {}});
  EXPECT_EQ(addDirLink(0, 2), 1);
  EXPECT_EQ(addDirLink(0, 2), 0);  // present: the list keeps one 2
  EXPECT_EQ(addDirLink(0, 1), 1);
  EXPECT_EQ(addDirLink(1, 1), 1);  // a node may link to itself
  EXPECT_EQ(lists(), (std::vector<List>{{2, 1}, {1}, {}}));
}

TEST(LinkOperations, AddSymLink) {
  // 0 -> 1 exists one way only; 2 and 3 are unlinked.
  setLists({{1}, {}, {}, {}});
  EXPECT_EQ(addSymLink(0, 1), 0);
  EXPECT_EQ(addSymLink(1, 0), 0);
  EXPECT_EQ(lists(), (std::vector<List>{{1}, {}, {}, {}}));  // stays one-way
  EXPECT_EQ(addSymLink(2, 0), 1);
  EXPECT_EQ(addSymLink(2, 3), 1);
  EXPECT_EQ(addSymLink(3, 2), 0);
  EXPECT_EQ(addSymLink(3, 3), 0);  // a node with itself is refused
  EXPECT_EQ(lists(), (std::vector<List>{{1, 2}, {}, {0, 3}, {2}}));
}

struct RewireCase {
  const char* what;
  std::vector<List> before;
  int64_t n, o, w;
  int result;
  std::vector<List> after;
};

TEST(LinkOperations, SymRewire) {
  // Starting lists made by hand: 0: [1, 2], 1: [0, 3], 2: [0], 3: [1], 4 and 5 empty.
  const std::vector<List> start = {{1, 2}, {0, 3}, {0}, {1}, {}, {}};
  const RewireCase cases[] = {
      // Node 0 keeps its end and moves the other from 1 to 5: 1 loses 0, 5 gains 0 (by hand).
      {"move to an unlinked node", start, 0, 1, 5, 1, {{5, 2}, {3}, {0}, {1}, {}, {0}}},
      {"new end already a neighbour", start, 0, 1, 2, 0, start},
      {"new end is the old end", start, 0, 1, 1, 0, start},
      {"new end is the keeper", start, 0, 1, 0, 0, start},
      // n is the last entry of o's list: it is just dropped.
      {"keeper last at the old end", {{1}, {3, 0}, {}, {1}}, 0, 1, 2, 1, {{2}, {3}, {0}, {1}}},
      // n is o's only entry: o's list becomes empty.
      {"keeper only entry at the old end", {{1}, {0}, {}}, 0, 1, 2, 1, {{2}, {}, {0}}},
      // The hole is filled with the last entry: [0, 4, 5] loses 0 and becomes [5, 4].
      {"hole filled by the last entry", {{1}, {0, 4, 5}, {}, {}, {1}, {1}}, 0, 1, 2, 1,
       {{2}, {5, 4}, {0}, {}, {1}, {1}}},
      // The keeper's list keeps its order, the new end in the old one's slot.
      {"order of the keeper's list", {{3, 1, 4}, {0}, {}, {0}, {0}}, 0, 1, 2, 1, {{3, 2, 4}, {}, {0}, {0}, {0}}},
      // An empty list at the old end is refused rather than given a negative count.
      {"empty list at the old end", {{1}, {}, {}}, 0, 1, 2, 0, {{1}, {}, {}}},
      // Without the keeper at the old end exactly one entry, the last, is still removed.
      {"keeper absent at the old end", {{1}, {3, 4}, {}, {}, {}}, 0, 1, 2, 1, {{2}, {3}, {0}, {}, {}}},
  };
  for (const RewireCase& c : cases) {
    SCOPED_TRACE(c.what);
    setLists(c.before);
    EXPECT_EQ(symRewire(c.n, c.o, c.w), c.result);
    EXPECT_EQ(lists(), c.after);
  }
}

TEST(LinkOperations, ShowLinksPrintsEveryList) {
  setLists({{1}, {}, {4, 9}, {}, {}, {}, {}, {}, {}, {}});
  testing::internal::CaptureStdout();
  showLinks();
  // Each line: the node, a tab, its count, a tab, then every entry after a blank.
  std::string expected = "0\t1\t 1\n1\t0\t\n2\t2\t 4 9\n";
  for (int i = 3; i < 10; ++i) expected += std::to_string(i) + "\t0\t\n";
  EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
}

// After the build the lists move into one table, of 32-bit entries or, past the limit, of
// 64-bit ones. Lookups read the table as they read the lists; an operation that changes a
// list moves the table back first and acts as it would have on the lists.
TEST(LinkOperations, FrozenTableKeepsEveryOperation) {
  const std::vector<List> start = {{1, 2}, {0}, {0, 3}, {2}, {}};
  struct Change {
    const char* what;
    std::function<int()> op;
  };
  const std::vector<Change> changes = {
      {"addSymLink", [] { return addSymLink(1, 4); }},
      {"addDirLink", [] { return addDirLink(4, 0); }},
      {"setLink", [] { return setLink(2, 1, 4); }},
      {"symRewire", [] { return symRewire(0, 2, 3); }},
  };
  const int64_t saved = linkIndexLimit;
  for (const int64_t limit : {saved, int64_t{0}}) {
    linkIndexLimit = limit;
    for (const Change& c : changes) {
      SCOPED_TRACE(std::string(c.what) + (limit == 0 ? ", 64-bit entries" : ", 32-bit entries"));
      setLists(start);
      const int plainResult = c.op();
      const std::vector<List> plain = lists();
      setLists(start);
      freezeLinks();
      EXPECT_TRUE(linksFrozen);
      EXPECT_EQ(wideLinks, limit == 0);
      EXPECT_TRUE(node.empty());
      EXPECT_EQ(allLists(), start);
      EXPECT_EQ(neighborNum(2, 3), 1);
      EXPECT_EQ(isNeighborOf(1, 0), 1);
      EXPECT_EQ(areNeighbors(3, 4), 0);
      EXPECT_EQ(degreeOf(4), 0);
      EXPECT_EQ(c.op(), plainResult);
      EXPECT_FALSE(linksFrozen);
      EXPECT_EQ(lists(), plain);
    }
  }
  linkIndexLimit = saved;
}

}  // namespace
