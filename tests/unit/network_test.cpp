// Edge lists as culture_network reads them: links in file order, comments and blank lines,
// and one line naming the file, the line and the reason for every fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "space/network.h"

namespace {

// Two tables of literal texts drive readEdgeList, each row passing its text directly, with
// "net.txt" as the name that messages carry. An empty return means success, and the list is then
// compared field by field. For a faulty text the returned message must match in full, and what the
// list holds is left unchecked.
struct Accepted {
  const char* what;
  std::string text;
  // One more than the highest node number, not a count of distinct nodes: "0 9" gives 10, and a
  // text without links gives 0.
  int64_t nodes;
  // Parallel arrays: link i runs from from[i] to to[i].
  std::vector<int64_t> from, to;
};

TEST(EdgeList, ReadsLinksInFileOrder) {
  const Accepted cases[] = {
      {"empty file", "", 0, {}, {}},
      {"only comments and blanks", "# a network\n\n   \n\t# indented comment\n", 0, {}, {}},
      {"one link", "0 1\n", 2, {0}, {1}},
      {"tabs, no final newline", "2\t0\n0\t3", 4, {2, 0}, {0, 3}},
      {"windows line ends", "1 2\r\n2 1\r\n", 3, {1, 2}, {2, 1}},
      {"leading and trailing blanks", "  4   5  \n", 6, {4}, {5}},
      {"self-link and repeated link kept", "3 3\n0 1\n0 1\n", 4, {3, 0, 0}, {3, 1, 1}},
      {"isolated highest node counts", "0 9\n", 10, {0}, {9}},
      {"leading zeros", "007 010\n", 11, {7}, {10}},
      {"largest node", "9223372036854775806 0\n", INT64_MAX, {INT64_MAX - 1}, {0}},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh list for each case, so no links carry over from the previous one.
    EdgeList list;
    EXPECT_EQ(readEdgeList("net.txt", c.text, list), "");
    EXPECT_EQ(list.nodes, c.nodes);
    EXPECT_EQ(list.from, c.from);
    EXPECT_EQ(list.to, c.to);
  }
}

TEST(EdgeList, RefusesTheFirstFaultWithItsLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"0 1\n1\n", "net.txt:2: one node number; a link is two: from to"},
      {"# c\n\n0 -1\n", "net.txt:3: \"-1\" is not a node number (a whole number from 0)"},
      {"a b\n", "net.txt:1: \"a\" is not a node number (a whole number from 0)"},
      {"0 1.5\n", "net.txt:1: \"1.5\" is not a node number (a whole number from 0)"},
      {"0 +1\n", "net.txt:1: \"+1\" is not a node number (a whole number from 0)"},
      {"0 1 {}\n", "net.txt:1: \"{}\" after the link; a line holds only \"from to\" (networkx: "
                   "write_edgelist(G, path, data=False))"},
      {"0 1 # a comment after the link\n",
       "net.txt:1: \"#\" after the link; a line holds only \"from to\" (networkx: "
       "write_edgelist(G, path, data=False))"},
      {"9223372036854775807 0\n", "net.txt:1: node 9223372036854775807 is larger than 9223372036854775806"},
      {"0 99999999999999999999999\n",
       "net.txt:1: node 99999999999999999999999 is larger than 9223372036854775806"},
      {"0 1\x01\n", "net.txt:1: \"1\\x01\" is not a node number (a whole number from 0)"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EdgeList list;
    EXPECT_EQ(readEdgeList("net.txt", text, list), expected);
  }
}

}  // namespace
