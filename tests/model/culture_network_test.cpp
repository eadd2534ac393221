// culture_network against the straightforward model: edge lists, faults and whole runs,
// also on the --network files of culture_smallworld and culture_deltarandom.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "kovra/kovra.h"
#include "model/plain_model.h"
#include "model/same_run.h"
#include "support/headers.h"
#include "support/run_program.h"
#include "support/scratch.h"
#include "support/support.h"

namespace {

using namespace std::string_literals;

const std::string syntaxSpace = "Syntax error:\tculture_network simT tranT FILE links dynParams\n";

// A text with its control bytes shown, for failure messages.
std::string visible(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      shown += hex;
    } else {
      shown += c;
    }
  }
  return shown;
}

// Lines that are no link of two node numbers, each refused where it stands.
const std::vector<std::string> faultyLines = {
    "7",       " 3 \t",   "-1 2",  "1 -2", "1.0 2", "0,1",   "0;1", "1 2 3", "1 2 {}", "1 2 # why",
    "+1 2",    "1 0x2",   "1e3 1", "x y",  "1 2\x01", "\x01", "\xc3\xb1 1", "1 \xef\xbb\xbf",
    "9223372036854775807 0",   "0 99999999999999999999",   "00009223372036854775807 1",
    "1\0002 3"s,
};

// A random edge-list text over nodes 0 to nodes - 1: links with every kind of blank between
// and around the numbers, leading zeros, self-links and repeated links, comments, blank lines
// and Windows line ends; with `faults`, now and then a line of faultyLines.
std::string randomEdgeText(std::mt19937_64& pick, int64_t nodes, bool faults) {
  const std::vector<std::string> between = {" ", "\t", "  ", " \t ", "\v", "\f", "\t\t"};
  const std::vector<std::string> around = {"", "", "", " ", "\t", "\r", " \r", "\f"};
  const std::vector<std::string> comments = {"#", "# from to", "#0 1 2", "  # indented", "\t#\t5\t6", "##"};
  const std::vector<std::string> blanks = {"", "", "  ", "\t", "\r", " \v "};
  auto number = [&](int64_t n) { return (pick() % 12 == 0 ? std::string(1 + pick() % 3, '0') : "") + std::to_string(n); };
  std::string text;
  std::vector<std::pair<int64_t, int64_t>> made;
  const auto lines = static_cast<int>(pick() % (3 * nodes + 4));
  for (int l = 0; l < lines; ++l) {
    const auto kind = pick() % 100;
    std::string line;
    if (faults && kind < 3) {
      line = faultyLines[pick() % faultyLines.size()];
    } else if (kind < 15) {
      line = comments[pick() % comments.size()];
    } else if (kind < 25) {
      line = blanks[pick() % blanks.size()];
    } else {
      auto from = static_cast<int64_t>(pick() % static_cast<uint64_t>(nodes));
      auto to = static_cast<int64_t>(pick() % static_cast<uint64_t>(nodes));
      if (kind < 32) to = from;  // self-link
      if (kind >= 32 && kind < 40 && !made.empty()) std::tie(from, to) = made[pick() % made.size()];  // repeated
      made.emplace_back(from, to);
      line = around[pick() % around.size()] + number(from) + between[pick() % between.size()] + number(to) +
             around[pick() % around.size()];
    }
    text += line;
    if (l + 1 < lines || pick() % 5 != 0) text += pick() % 6 == 0 ? "\r\n" : "\n";
  }
  return text;
}

// The in-process reader against the plain one on random texts: the same fault line, or the
// same header and the same lists, every node's links in the order of the lines.
TEST(ModelEdgeList, ListsAndFaultsAgree) {
  Scratch dir("model_edges");
  const std::string path = dir.path("net.tsv");
  std::mt19937_64 pick(61);
  int faulty = 0, isolated = 0, read = 0;
  for (int trial = 0; trial < 800; ++trial) {
    const bool undirected = trial % 2 == 1;
    const std::string text = randomEdgeText(pick, 1 + static_cast<int64_t>(pick() % 40), trial % 3 == 0);
    SCOPED_TRACE("trial " + std::to_string(trial) + (undirected ? " undirected: " : " directed: ") + visible(text));
    writeText(path, text);
    const plain::EdgeFile expected = plain::edgeFile(path, text, undirected);
    const SpaceRead got = readSpace({path, undirected ? "undirected" : "directed"});
    EXPECT_EQ(got.syntax, " FILE links");
    if (!expected.fault.empty()) {
      ++faulty;
      EXPECT_EQ(got.last, -1);
      EXPECT_EQ(got.out, "Error: " + expected.fault + "\n");
      continue;
    }
    ASSERT_EQ(got.last, 4) << got.out;
    const auto size = static_cast<int64_t>(expected.lists.size());
    EXPECT_EQ(got.out, "# Spatial Params\n#\tNetwork: " + path + "\n#\tLinks: " + std::to_string(expected.links) +
                           (undirected ? " undirected" : " directed") + "\n#\tSize: " + std::to_string(size) + "\n");
    nn = systemSize();
    ASSERT_EQ(nn, size);
    if (nn == 0) continue;
    ++read;
    allocate_lattice();
    setNeighbourhood();
    EXPECT_EQ(allLists(), expected.lists);
    isolated += std::any_of(expected.lists.begin(), expected.lists.end(), [](const List& l) { return l.empty(); });
  }
  // Both outcomes, and lists with nodes of no link, occur often.
  EXPECT_GT(faulty, 100);
  EXPECT_GT(read, 300);
  EXPECT_GT(isolated, 150);
}

// Lists worked out by hand from small files: the order of the lines, both directions of an
// undirected line at its place, self-links and repeated links kept.
TEST(ModelEdgeList, HandWorkedLists) {
  struct Case {
    const char* what;
    std::string text;
    bool undirected;
    plain::Lists lists;
  };
  const Case cases[] = {
      {"directed, lines out of node order", "2 0\n0 3\n0 1\n", false, {{3, 1}, {}, {0}, {}}},
      {"undirected: the way back where its line stands", "2 0\n0 3\n0 1\n", true, {{2, 3, 1}, {0}, {0}, {0}}},
      {"self-link: once directed", "1 1\n1 0\n", false, {{}, {1, 0}}},
      {"self-link: twice undirected", "1 1\n1 0\n", true, {{1}, {1, 1, 0}}},
      {"repeated link kept", "0 1\n0 1\n1 0\n", false, {{1, 1}, {0}}},
      {"isolated nodes below the largest", "# far apart\n4 1\n\n", false, {{}, {}, {}, {}, {1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const plain::EdgeFile file = plain::edgeFile("f", c.text, c.undirected);
    EXPECT_EQ(file.fault, "");
    EXPECT_EQ(file.lists, c.lists);
  }
}

// The runs of both binaries and of the model on the file `text`, named `name` in dir.
void expectSameRunOn(const Scratch& dir, const std::string& name, const std::string& text,
                     const std::vector<std::string>& args, int64_t seed) {
  const std::string path = dir.path(name);
  writeText(path, text);
  std::vector<std::string> full = args;
  for (std::string& a : full)
    if (a == "FILE") a = path;
  SCOPED_TRACE("file " + visible(text));
  expectSameRun(plain::Program::network, full, seed);
}

// A file that is no edge list: the whole output is the two header lines of the times, the
// fault line, and the syntax of the space parameters; status 1. The model says the same.
TEST(ModelNetworkRuns, FaultsOfTheFile) {
  struct Case {
    const char* what;
    std::string text;
    std::string fault;  // after "Error: FILE:"
  };
  const std::string afterLink =
      "\" after the link; a line holds only \"from to\" (networkx: write_edgelist(G, path, data=False))";
  const std::string notNode = "\" is not a node number (a whole number from 0)";
  const Case cases[] = {
      {"one number", "0 1\n2\n", "2: one node number; a link is two: from to"},
      {"one number, last line without newline", "0 1\n2", "2: one node number; a link is two: from to"},
      {"the first field is judged before the second is missing", "x\n", "1: \"x" + notNode},
      {"negative node after a comment and a blank line", "# header\n\n0 -1\n", "3: \"-1" + notNode},
      {"comma-separated", "0,1\n", "1: \"0,1" + notNode},
      {"decimal point", "1.0 2.0\n", "1: \"1.0" + notNode},
      {"plus sign", "+1 2\n", "1: \"+1" + notNode},
      {"hexadecimal", "1 0x2\n", "1: \"0x2" + notNode},
      {"a third number", "0 1\n1 2 3\n", "2: \"3" + afterLink},
      {"networkx's default data column", "0 1 {}\n", "1: \"{}" + afterLink},
      {"a comment after the link", "0 1 # note\n", "1: \"#" + afterLink},
      {"Windows line ends count lines alike", "0 1\r\n\r\nx 1\r\n", "3: \"x" + notNode},
      {"an indented comment is a comment", "  # indented\n0 1 2\n", "2: \"2" + afterLink},
      {"only the first fault", "a\nb\n", "1: \"a" + notNode},
      {"node past the largest", "0 9223372036854775807\n", "1: node 9223372036854775807 is larger than 9223372036854775806"},
      {"leading zeros do not hide it", "00009223372036854775807 1\n",
       "1: node 00009223372036854775807 is larger than 9223372036854775806"},
      {"far past", "5 123456789012345678901234567890\n",
       "1: node 123456789012345678901234567890 is larger than 9223372036854775806"},
      {"a control byte shown", "0 1\x01\n", "1: \"1\\x01" + notNode},
      {"a zero byte shown", "0 1\n2\0003 4\n"s, "2: \"2\\x003" + notNode},
      {"a backslash shown doubled", "0 \\1\n", "1: \"\\\\1" + notNode},
      {"a byte-order mark is part of the first field", "\xef\xbb\xbf" "0 1\n", "1: \"\xef\xbb\xbf" "0" + notNode},
  };
  Scratch dir("model_faults");
  const std::string path = dir.path("net.tsv");
  int64_t seed = 2400;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeText(path, c.text);
    const std::vector<std::string> args = {"10", "0", path, "directed", "2", "2", "0.5"};
    const plain::Result model = plain::runProgram(plain::Program::network, args, seed, "culture_network");
    EXPECT_EQ(model.out, timeHeader("10", "0") + "Error: " + path + ":" + c.fault + "\nError reading space parameters\n" +
                             syntaxSpace);
    EXPECT_EQ(model.err, "");
    EXPECT_EQ(model.status, 1);
    expectSameRun(plain::Program::network, args, seed++);
  }
}

// The arguments of the space: the kind of links, a file that cannot be read, a line cut
// short; and the rest of the command line.
TEST(ModelNetworkRuns, ChosenCommandLines) {
  Scratch dir("model_lines");
  const std::string ring = "0 1\n1 2\n2 3\n3 4\n4 0\n";
  const std::vector<std::vector<std::string>> lines = {
      {"10", "0", "FILE", "Directed", "2", "2", "0.5"},         // the kind: one word of two, as written
      {"10", "0", "FILE", "", "2", "2", "0.5"},
      {"10", "0", "FILE", "un\tdirected", "2", "2", "0.5"},     // shown on one line
      {"10", "0", "FILE"},                                      // the kind missing: no line of its own
      {"10", "0"},                                              // the driver's own
      {"10", "0", "FILE", "directed", "2", "2"},                // dynamics cut short
      {"10", "0", "FILE", "directed", "2", "2", "0.5", "1"},    // one too many
      {"10", "0", "FILE", "directed", "x", "2", "0.5"},         // Features
      {"10", "0", "FILE", "directed", "2", "0", "0.5"},         // Traits
      {"10", "0", "FILE", "directed", "2", "2", "1.5"},         // B
      {"10x", "0", "FILE", "directed", "3x", "2", "0.5y"},      // read in part: warnings
      {"0", "0", "FILE", "undirected", "2", "3", "0.5"},        // simT 0
      {"0", "5", "FILE", "directed", "2", "1", "0.5"},          // the first check stops the transient
      {"500", "100", "FILE", "directed", "0", "3", "0.3"},      // no features: one group
      {"3000", "0", "FILE", "undirected", "3", "4", "0"},       // B 0
      {"3000", "0", "FILE", "undirected", "3", "4", "1"},       // B 1
      {"4000005", "0", "FILE", "directed", "3", "2", "0.3"},    // second check at call 4000002
  };
  int64_t seed = 2600;
  for (const auto& line : lines) expectSameRunOn(dir, "ring.tsv", ring, line, seed++);
  // The kind is read before the file: a bad kind with no file says only the kind.
  expectSameRun(plain::Program::network, {"10", "0", dir.path("none"), "both", "2", "2", "0.5"}, seed++);
  // Files that cannot be read: missing, a directory, an empty name.
  expectSameRun(plain::Program::network, {"10", "0", dir.path("none"), "directed", "2", "2", "0.5"}, seed++);
  expectSameRun(plain::Program::network, {"10", "0", dir.dir(), "directed", "2", "2", "0.5"}, seed++);
  expectSameRun(plain::Program::network, {"10", "0", "", "directed", "2", "2", "0.5"}, seed++);
  const plain::Result missing =
      plain::runProgram(plain::Program::network, {"10", "0", dir.path("none"), "directed", "2", "2", "0.5"}, 1, "c");
  EXPECT_EQ(missing.out, timeHeader("10", "0") + "Error: " + dir.path("none") + ": cannot read \"" + dir.path("none") +
                             "\": No such file or directory\nError reading space parameters\nSyntax error:\tc simT "
                             "tranT FILE links dynParams\n");
}

// Files of chosen shapes, each in both kinds, with the dynamics of a few command lines.
TEST(ModelNetworkRuns, ChosenFiles) {
  struct File {
    const char* what;
    std::string text;
  };
  std::string star, wideRing;
  for (int leaf = 1; leaf <= 30; ++leaf) star += "0 " + std::to_string(leaf) + "\n";
  for (int n = 0; n < 200; ++n) wideRing += std::to_string(n) + "\t" + std::to_string((n + 1) % 200) + "\n";
  const File files[] = {
      {"ring", "0 1\n1 2\n2 3\n3 4\n4 5\n5 0\n"},
      {"star: as directed, the leaves have no link to draw", star},
      {"isolated nodes among linked ones", "0 1\n1 0\n5 6\n6 5\n9 9\n"},
      {"far-apart nodes: nearly everybody isolated", "0 1\n1 0\n99 98\n"},
      {"comments, blank lines, Windows line ends", "# ring\r\n\r\n0 1\r\n  # more\r\n1 2\r\n2 0\r\n"},
      {"self-links only", "0 0\n1 1\n2 2\n"},
      {"repeated links", "0 1\n0 1\n0 1\n1 0\n1 2\n"},
      {"a single node", "0 0\n"},
      {"a long ring: wide link tables in the low-limit build", wideRing},
      {"no link: error 7", ""},
      {"only comments: error 7", "# nothing\n\n#\n"},
      {"a node far beyond memory: error 2", "0 1000000000000\n"},
  };
  const std::vector<std::vector<std::string>> commands = {
      {"2000", "0", "FILE", "KIND", "3", "3", "0.1"},
      {"5000", "300", "FILE", "KIND", "2", "2", "0"},
      {"1000", "0", "FILE", "KIND", "4", "8", "0.6"},
  };
  Scratch dir("model_files");
  int64_t seed = 2800;
  for (const File& f : files)
    for (const char* kind : {"directed", "undirected"})
      for (std::vector<std::string> command : commands) {
        SCOPED_TRACE(f.what);
        std::replace(command.begin(), command.end(), std::string("KIND"), std::string(kind));
        expectSameRunOn(dir, "net.tsv", f.text, command, seed++);
      }
  // Names shown on one line in the header: a backslash doubled, a tab as \x09.
  expectSameRunOn(dir, "a\\b.tsv", "0 1\n1 0\n", {"100", "0", "FILE", "directed", "2", "2", "0.5"}, seed++);
  expectSameRunOn(dir, "a\tb.tsv", "0 1\n1 0\n", {"100", "0", "FILE", "directed", "2", "2", "0.5"}, seed++);
}

// Random files of many sizes, both kinds, now and then faulty, under random command lines.
TEST(ModelNetworkRuns, RandomFiles) {
  Scratch dir("model_random");
  std::mt19937_64 pick(919);
  const std::vector<std::string> fields = {"0", "1", "0.05", "0.3", "0.9"};
  auto num = [&](uint64_t lo, uint64_t hi) { return std::to_string(lo + pick() % (hi - lo + 1)); };
  for (int trial = 0; trial < 150; ++trial) {
    const auto nodes = static_cast<int64_t>(1 + pick() % (trial % 10 == 0 ? 300 : 60));
    const std::string text = randomEdgeText(pick, nodes, trial % 8 == 0);
    const std::vector<std::string> args = {num(0, 3000), pick() % 3 == 0 ? "0" : num(0, 500), "FILE",
                                           pick() % 2 ? "directed" : "undirected", num(0, 5), num(1, 6),
                                           fields[pick() % fields.size()]};
    expectSameRunOn(dir, "net.tsv", text, args, static_cast<int64_t>(pick() % 100000));
  }
}

// The lists of a --network file read back as a directed file: the lists `built` up to the
// last node that has a link (a file has no line for the nodes of no link past it).
void expectListsOf(const std::string& path, const plain::Lists& built) {
  const plain::EdgeFile file = plain::edgeFile(path, readText(path), false);
  ASSERT_EQ(file.fault, "");
  ASSERT_LE(file.lists.size(), built.size());
  EXPECT_EQ(file.lists, plain::Lists(built.begin(), built.begin() + static_cast<std::ptrdiff_t>(file.lists.size())));
  for (std::size_t n = file.lists.size(); n < built.size(); ++n) EXPECT_TRUE(built[n].empty()) << "node " << n;
}

// The --network file of a culture_smallworld or culture_deltarandom run holds the lists the
// plain model builds (after the cultures are drawn, as a run does), and culture_network on it
// runs as the model does.
TEST(ModelNetworkRuns, FilesOfTheOtherPrograms) {
  Scratch dir("model_written");
  const std::string path = dir.path("written.tsv");
  struct Lattice {
    uint32_t side, dim, k;
    float p;
    char boundary;
  };
  const Lattice lattices[] = {{10, 1, 1, 0, 'P'}, {6, 2, 1, 0.2f, 'P'}, {5, 2, 2, 0.5f, 'O'},
                              {4, 3, 1, 0.1f, 'O'}, {7, 0, 1, 0.5f, 'P'}, {12, 2, 1, 1, 'P'}};
  int64_t seed = 3100;
  for (const Lattice& l : lattices) {
    char p[32];
    std::snprintf(p, sizeof p, "%g", static_cast<double>(l.p));
    const std::vector<std::string> args = {"0", "0", std::to_string(l.side), std::to_string(l.dim),
                                           std::to_string(l.k), p, std::string(1, l.boundary), "3", "4", "0.1"};
    SCOPED_TRACE("culture_smallworld seed " + std::to_string(seed) + " side " + args[2] + " dim " + args[3]);
    std::vector<std::string> options = {"--seed", std::to_string(seed), "--network", path};
    options.insert(options.end(), args.begin(), args.end());
    const ProgramRun run = runProgram(KOVRA_BIN_DIR "/culture_smallworld", options);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    plain::Stream s(seed);
    uint64_t sites = l.side;  // side^dim, and side for dim 0
    for (uint32_t d = 1; d < l.dim; ++d) sites *= l.side;
    plain::initialState(static_cast<int64_t>(sites), 3, 4, s);
    expectListsOf(path, plain::smallWorld(l.side, l.dim, l.k, l.p, l.boundary, s).rewired);
    expectSameRun(plain::Program::network, {"3000", "0", path, "directed", "3", "4", "0.1"}, seed);
    expectSameRun(plain::Program::network, {"2000", "100", path, "directed", "2", "3", "0"}, seed + 1);
    seed += 2;
  }
  struct Random {
    int64_t nn;
    float k, p;
    char c;
  };
  // The fractional k leaves the last nodes without any link: the file then ends before them.
  const Random networks[] = {{50, 4, 0, 'D'}, {60, 3, 1, 'D'}, {40, 2, 0.5f, 'J'}, {100, 2.5f, 0.3f, 'D'},
                             {80, 1.5f, 1, 'D'}};
  for (const Random& r : networks) {
    char k[32], p[32];
    std::snprintf(k, sizeof k, "%g", static_cast<double>(r.k));
    std::snprintf(p, sizeof p, "%g", static_cast<double>(r.p));
    const std::vector<std::string> args = {"0", "0", std::to_string(r.nn), k, p, std::string(1, r.c), "3", "4", "0.1"};
    // Not every seed builds the network (error 10): the first of a few that does.
    bool built = false;
    for (int attempt = 0; attempt < 20 && !built; ++attempt, ++seed) {
      SCOPED_TRACE("culture_deltarandom seed " + std::to_string(seed) + " nn " + args[2] + " k " + k);
      std::vector<std::string> options = {"--seed", std::to_string(seed), "--network", path};
      options.insert(options.end(), args.begin(), args.end());
      const ProgramRun run = runProgram(KOVRA_BIN_DIR "/culture_deltarandom", options);
      plain::Stream s(seed);
      plain::initialState(r.nn, 3, 4, s);
      const plain::Network network = plain::deltaRandom(r.nn, r.k, r.p, r.c, s);
      ASSERT_EQ(run.status, network.status) << run.out << run.err;
      if (run.status != 0) continue;
      built = true;
      expectListsOf(path, network.lists);
      expectSameRun(plain::Program::network, {"3000", "0", path, "directed", "3", "4", "0.1"}, seed);
    }
    EXPECT_TRUE(built) << "nn " << r.nn << " k " << k;
  }
}

}  // namespace
