// Whole runs of culture_network: the edge list it reads and writes back, the files it refuses
// as FILE, and a run stopped and resumed through its checkpoint.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "programs/description.h"
#include "support/child.h"
#include "support/headers.h"
#include "support/run_program.h"
#include "support/scratch.h"

namespace {

using Args = std::vector<std::string>;

const std::string program = KOVRA_BIN_DIR "/culture_network";
const std::string name = "culture_network";
const std::string syntaxSpace = "Syntax error:\tculture_network simT tranT FILE links dynParams\n";

Args joined(Args a, const Args& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

ProgramRun run(const Args& args) { return runProgram(program, args, name); }

// The header of a run on the file `path` with the dynamics arguments 0 2 0.5.
std::string headers(const std::string& path, const std::string& links, const std::string& size) {
  return timeHeader("10", "0") + "# Spatial Params\n#\tNetwork: " + path + "\n#\tLinks: " + links + "\n#\tSize: " +
         size + "\n" + cultureHeader("0", "2", "0.500000") + staticHeader;
}

// Small files whose lists are worked out by hand: the --network file the run writes holds
// one row per entry of each node's list, node by node, each list in the order of the lines.
// Without features everybody holds the one empty culture: the first check finds nothing
// active and the run ends with one group of all.
TEST(CultureNetworkProgram, ListsOfSmallFilesAsWrittenBack) {
  struct Case {
    const char* what;
    std::string text;
    const char* links;
    std::string header;  // "Links" and "Size" as printed
    std::string size;
    std::string written;  // the --network file
  };
  const Case cases[] = {
      {"directed: comments, blank lines, a repeated link and a self-link", "# c\n1 0\n0 2\n\n0 2\n1 1\n", "directed",
       "4 directed", "3", "0\t2\n0\t2\n1\t0\n1\t1\n"},
      {"undirected: the way back where its line stands", "0 1\n2 0\n", "undirected", "2 undirected", "3",
       "0\t1\n0\t2\n1\t0\n2\t0\n"},
      {"undirected self-link: twice in its node's list", "1 1\n0 1\n", "undirected", "2 undirected", "2",
       "0\t1\n1\t1\n1\t1\n1\t0\n"},
      {"isolated nodes below the largest have no row", "3 0\n", "directed", "1 directed", "4", "3\t0\n"},
      {"tabs, Windows line ends, leading zeros", "\t002\t01 \r\n1 2\r\n", "directed", "2 directed", "3",
       "1\t2\n2\t1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch dir("network_small");
    const std::string in = dir.path("in.tsv"), out = dir.path("out.tsv");
    writeText(in, c.text);
    const ProgramRun r = run({"--seed", "1", "--network", out, "10", "0", in, c.links, "0", "2", "0.5"});
    expectRun(r, headers(in, c.header, c.size) + "0\t0.500\t2\t1.000000\t0.000000\n", "", 0);
    EXPECT_EQ(readText(out), c.written);
  }
}

// What a run on a file without a link prints: every header, then error 7.
TEST(CultureNetworkProgram, NoLinkNoNode) {
  Scratch dir("network_empty");
  for (const std::string text : {"", "# only a comment\n\n"}) {
    SCOPED_TRACE(text);
    const std::string in = dir.path("in.tsv");
    writeText(in, text);
    expectRun(run({"--seed", "1", "10", "0", in, "directed", "0", "2", "0.5"}), headers(in, "0 directed", "0"),
              "Error 7: There is no nodes in the lattice\n", 7);
  }
}

// The --network file of a culture_smallworld or culture_deltarandom run, read back as a
// directed file, gives the same lists: the --network file of that run is the input byte for byte.
TEST(CultureNetworkProgram, WrittenNetworksReadBackAsTheSameLists) {
  const std::vector<std::pair<std::string, Args>> builds = {
      {"culture_smallworld", {"0", "0", "12", "2", "1", "0.1", "P", "3", "3", "0.1"}},
      {"culture_smallworld", {"0", "0", "30", "1", "3", "0.5", "O", "3", "3", "0.1"}},
      {"culture_smallworld", {"0", "0", "5", "3", "2", "0", "P", "3", "3", "0.1"}},
      {"culture_smallworld", {"0", "0", "9", "0", "1", "0.3", "P", "3", "3", "0.1"}},  // complete graph
      {"culture_deltarandom", {"0", "0", "200", "3", "0.4", "D", "3", "3", "0.1"}},   // one-way links among them
  };
  for (const auto& [builder, args] : builds) {
    SCOPED_TRACE(builder + " " + args[2] + " " + args[3] + " " + args[4]);
    Scratch dir("network_back");
    const std::string in = dir.path("in.tsv"), out = dir.path("out.tsv");
    const ProgramRun built = runProgram(KOVRA_BIN_DIR "/" + builder, joined({"--seed", "4", "--network", in}, args));
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    const std::string text = readText(in);
    ASSERT_FALSE(text.empty());
    const ProgramRun r = run({"--seed", "4", "--network", out, "100", "0", in, "directed", "3", "3", "0.1"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("#\tLinks: " + std::to_string(linesOf(text).size()) + " directed\n"), std::string::npos)
        << r.out;
    EXPECT_TRUE(readText(out) == text) << "the lists read differ from the lists written";
  }
}

// FILE is read by the run: no option may name it, also through a symbolic or a hard link.
// The refusal is one line, nothing runs and the file is left as it was.
TEST(CultureNetworkProgram, TheFileIsNoOutputOfTheRun) {
  const char* const options[] = {"--trace", "--network", "--groups", "--domains", "--cultures", "--picture",
                                 "--checkpoint"};
  Scratch dir("network_own");
  const std::string file = dir.path("F"), soft = dir.path("S"), hard = dir.path("H");
  const std::string text = "0 1\n1 0\n";
  writeText(file, text);
  ASSERT_EQ(symlink(file.c_str(), soft.c_str()), 0);
  ASSERT_EQ(link(file.c_str(), hard.c_str()), 0);
  for (const char* option : options)
    for (const std::string& named : {file, soft, hard}) {
      SCOPED_TRACE(std::string(option) + " " + named);
      expectRun(run({"--seed", "1", option, named, "10", "0", file, "directed", "2", "2", "0.5"}),
                "Error: " + std::string(option) + " \"" + named + "\" and FILE \"" + file + "\" are one file\n", "", 1);
      EXPECT_EQ(readText(file), text);
      EXPECT_EQ(dir.names(), (std::set<std::string>{"F", "H", "S"}));
    }
}

// Anything but a regular file is refused by its kind, before it is opened: a FIFO with no
// writer would otherwise hold the run for ever. One line says why.
TEST(CultureNetworkProgram, NoRegularFile) {
  Scratch dir("network_kind");
  const std::string fifo = dir.path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<std::string, std::string> cases[] = {
      {fifo, "\"" + fifo + "\" is a FIFO, not a regular file"},
      {dir.dir(), "\"" + dir.dir() + "\" is a directory"},
      {dir.path("none"), "cannot read \"" + dir.path("none") + "\": No such file or directory"},
  };
  for (const auto& [path, why] : cases) {
    SCOPED_TRACE(path);
    const ProgramRun r = run({"--seed", "1", "10", "0", path, "directed", "2", "2", "0.5"});
    EXPECT_FALSE(r.timedOut);
    expectRun(r, timeHeader("10", "0") + "Error: " + path + ": " + why + "\nError reading space parameters\n" + syntaxSpace,
              "", 1);
  }
}

// ---- stopped and resumed ---------------------------------------------------------------------

// Stopped by SIGTERM in its measured phase and resumed, a run on a network file ends as the
// run that was never stopped: output, status and trace. The same checkpoint on the file with
// one more link is refused: the network built now is not the checkpoint's.
TEST(CultureNetworkProgram, StoppedAndResumedEndsAsTheWholeRun) {
  Scratch dir("network_ckp"), whole("network_ckp_whole");
  // A ring of 2000 nodes with chords, undirected: it stays active far past the stop.
  std::string ring;
  for (int n = 0; n < 2000; ++n) {
    ring += std::to_string(n) + " " + std::to_string((n + 1) % 2000) + "\n";
    if (n % 7 == 0) ring += std::to_string(n) + " " + std::to_string(n * 13 % 2000) + "\n";
  }
  const std::string file = dir.path("ring.tsv");
  writeText(file, ring);
  const Args positional = {"6000000", "1000000", file, "undirected", "10", "10", "0.001"};
  const Args seed = {"--seed", "8"};
  const ProgramRun uninterrupted =
      run(joined(joined(seed, {"--trace", whole.path("trace.tsv"), "--trace-every", "200000"}), positional));
  ASSERT_EQ(uninterrupted.status, 0) << uninterrupted.out << uninterrupted.err;

  const std::string ckp = dir.path("run.ckp"), trace = dir.path("trace.tsv");
  const Args traced = {"--trace", trace, "--trace-every", "200000"};
  ProgramRun stopped;
  {
    Child child(program, name, joined(joined(joined(seed, traced), {"--checkpoint", ckp}), positional), dir.path("stdout"),
                dir.path("stderr"));
    // Rows past the transient: the stop comes in the measured phase.
    while (child.running() && linesOf(readText(trace)).size() < 8) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    child.signal(SIGTERM);
    stopped = child.finish();
  }
  ASSERT_EQ(stopped.status, programs::stoppedStatus) << stopped.out << stopped.err;
  EXPECT_EQ(stopped.err, "");
  EXPECT_NE(readText(trace).find("\tmeasured\t"), std::string::npos) << "stopped in the transient";
  EXPECT_EQ(readText(trace).find("\tlimit"), std::string::npos) << "the run ended before the stop";
  EXPECT_EQ(uninterrupted.out.substr(0, stopped.out.size()), stopped.out);
  const std::string checkpoint = readText(ckp);

  const ProgramRun resumed = run(joined(joined(joined(seed, traced), {"--resume", ckp}), positional));
  expectRun(resumed, uninterrupted.out, uninterrupted.err, uninterrupted.status);
  EXPECT_TRUE(readText(trace) == readText(whole.path("trace.tsv"))) << "the traces differ";

  writeText(ckp, checkpoint);
  writeText(file, ring + "0 1000\n");
  const ProgramRun changed = run(joined(joined(joined(seed, traced), {"--resume", ckp}), positional));
  const std::string header = uninterrupted.out.substr(0, uninterrupted.out.rfind('\n', uninterrupted.out.size() - 2) + 1);
  std::string newHeader = header;
  const std::string links = "#\tLinks: " + std::to_string(linesOf(ring).size());
  newHeader.replace(newHeader.find(links), links.size(), "#\tLinks: " + std::to_string(linesOf(ring).size() + 1));
  expectRun(changed,
            newHeader + "Error: --resume: \"" + ckp +
                "\" is a checkpoint of a run on other links: the network built now differs from the checkpoint's\n",
            "", 1);
}

}  // namespace
