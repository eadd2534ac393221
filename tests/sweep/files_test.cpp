// culture_sweep and the files it is pointed at: only regular files are read or written, reads
// are bounded, failed writes say why, a cut header is written again, over-long names shrink.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/scratch.h"
#include "sweep/sweep.h"
#include "sweep/sweep_support.h"

namespace {

using SweepFiles = SweepDir;

// Seconds a child may take here: a read that waits on a FIFO fails the test in that time.
constexpr int quick = 15;

enum class Special { Fifo, Directory, Socket, CharDevice };

// Makes a special file at path; false with the reason when it cannot be made.
bool makeSpecial(Special kind, const std::string& path, std::string& why) {
  int rc = 0;
  switch (kind) {
    case Special::Fifo: rc = mkfifo(path.c_str(), 0644); break;
    case Special::Directory: rc = mkdir(path.c_str(), 0755); break;
    case Special::CharDevice:
      // A scratch node of the zero device, never the machine's own.
      rc = mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 5));
      break;
    case Special::Socket: {
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr {};
      addr.sun_family = AF_UNIX;
      std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
      rc = fd < 0 ? -1 : bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
      if (fd >= 0) close(fd);
      break;
    }
  }
  if (rc != 0) why = std::strerror(errno);
  return rc == 0;
}

struct SpecialCase {
  const char* what;
  Special kind;
  const char* reason;  // what the tool says of it
};

const SpecialCase specials[] = {
    {"a FIFO", Special::Fifo, "is a FIFO, not a regular file"},
    {"a directory", Special::Directory, "is a directory"},
    {"a socket", Special::Socket, "is a socket, not a regular file"},
    {"a character device", Special::CharDevice, "is a character device, not a regular file"},
};

const std::vector<std::string> smallGrid = {"culture_nolattice", "1000", "0", "10", "3", "4", "0.1"};

// summarize reads, and run writes its rows to, regular files only: a FIFO would block the read
// (or the sweep, once its buffer is full), a device would swallow the rows or never end.
TEST_F(SweepFiles, OnlyRegularFilesAreResultFiles) {
  for (const SpecialCase& c : specials) {
    SCOPED_TRACE(c.what);
    scratch_.clear();
    const std::string special = path("special");
    std::string why;
    if (!makeSpecial(c.kind, special, why)) {
      // Device nodes are made only by root.
      EXPECT_EQ(c.kind, Special::CharDevice) << why;
      if (c.kind == Special::CharDevice && getuid() == 0) ADD_FAILURE() << "root cannot make a node: " << why;
      continue;
    }
    const ProgramRun s = runProgram(tool, {"summarize", special}, "", quick);
    EXPECT_EQ(s.status, 2);
    EXPECT_EQ(s.out, "");
    EXPECT_EQ(s.err, "culture_sweep: " + special + " " + c.reason + "\n");

    std::vector<std::string> args = {"run", "--out", special};
    args.insert(args.end(), smallGrid.begin(), smallGrid.end());
    const ProgramRun r = runProgram(tool, args, "", quick);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "culture_sweep: --out " + special + " " + c.reason + "\n");
    struct stat st {};
    ASSERT_EQ(lstat(special.c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode)) << "the special file was replaced";
    if (c.kind == Special::Directory) {
      EXPECT_EQ(scratch_.names("special"), std::set<std::string>());
    }
  }
}

// A result file larger than the memory can hold ends the summary with one line and status 2,
// whatever allocation fails. The file is sparse: it takes no room on the disk.
TEST_F(SweepFiles, OutOfMemoryIsOneLine) {
  const std::string big = path("big.tsv");
  {
    const int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t{1} << 31), 0);
    close(fd);
  }
  const ProgramRun r = runToolPrepared(
      {"summarize", big},
      [] {
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizer reserves far more address space than any limit would leave; it is told to
        // refuse allocations above 1 GiB instead, as a full memory would.
        setenv("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=0:allocator_may_return_null=1:max_allocation_size_mb=1024", 1);
#else
        const rlimit oneGiB{rlim_t{1} << 30, rlim_t{1} << 30};
        setrlimit(RLIMIT_AS, &oneGiB);
#endif
      },
      quick);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  // The sanitizer warns on its own line of each allocation it refuses.
  std::string err;
  for (const std::string& line : linesOf(r.err))
    if (line.find("WARNING: AddressSanitizer failed to allocate") == std::string::npos) err += line + "\n";
  EXPECT_EQ(err, "culture_sweep: out of memory\n") << r.err;
}

// A row that cannot be written stops the sweep with the reason; the count of runs done counts
// the rows written whole, and the row cut short is taken back out of the file.
TEST_F(SweepFiles, AFailedWriteSaysWhyAndTheFileKeepsWholeRows) {
  const std::string file = path("f.tsv");
  std::vector<std::string> args = {"run", "--out", file};
  args.insert(args.end(), smallGrid.begin(), smallGrid.end());
  // Room for the header and not for a row; the runs, which inherit the limit, may fail their
  // own writes, which changes nothing here: their row cannot be written either way.
  const auto limit = static_cast<rlim_t>(nolatticeHeader.size() + 10);
  const ProgramRun r = runToolPrepared(args, [limit] {
    const rlimit fileSize{limit, limit};
    setrlimit(RLIMIT_FSIZE, &fileSize);
    std::signal(SIGXFSZ, SIG_IGN);
  });
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("culture_sweep: cannot write " + file + ": File too large\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(file + ": 0 runs done (0 failed), 0 already there"), std::string::npos) << r.err;
  EXPECT_EQ(readText(file), nolatticeHeader);
}

// A stop in the middle of writing the header leaves a start of it and no line end: the next
// sweep writes the header again (the file holds no row yet). Anything else stays refused.
TEST_F(SweepFiles, ACutHeaderIsWrittenAgain) {
  const std::string file = path("h.tsv");
  std::vector<std::string> args = {"run", "--out", file};
  args.insert(args.end(), smallGrid.begin(), smallGrid.end());
  // The start of the current header, and of the header of earlier files only.
  const size_t earlierOnly = earlierNolatticeHeader.find("out_Features") + 5;
  for (const std::string& cut : {nolatticeHeader.substr(0, 30), earlierNolatticeHeader.substr(0, earlierOnly),
                                 nolatticeHeader.substr(0, nolatticeHeader.size() - 1)}) {
    SCOPED_TRACE(cut);
    writeText(file, cut);
    const ProgramRun s = runProgram(tool, {"summarize", file});
    EXPECT_EQ(s.status, 2);
    EXPECT_EQ(s.err, "culture_sweep: " + file +
                         " holds only the start of a header row: a sweep was stopped while writing it\n");
    const ProgramRun r = runProgram(tool, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("culture_sweep: " + file + ": writing again the header row that a stop cut short\n"),
              std::string::npos)
        << r.err;
    const std::string text = readText(file);
    EXPECT_EQ(text.substr(0, nolatticeHeader.size()), nolatticeHeader);
    EXPECT_EQ(rowsOf(text).size(), 1u);
  }
  writeText(file, "a file of notes");
  const ProgramRun r = runProgram(tool, args);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "culture_sweep: " + file + " has no header row\n");
  EXPECT_EQ(readText(file), "a file of notes");
}

// ----- Names -------------------------------------------------------------------------------

// The hash of shortened stems, computed as a plain fold of splitmix64 over the bytes.
uint64_t plainStemHash(const std::string& text) {
  uint64_t key = 0;
  for (const char c : text) {
    uint64_t z = (key ^ static_cast<unsigned char>(c)) + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    key = z ^ (z >> 31);
  }
  return key;
}

// The shortened stem by its rule, from the values part as the file names write it.
std::string plainShortStem(const std::string& valuesPart, size_t kept, const std::string& replica,
                           const std::string& seed) {
  char digest[17];
  std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(plainStemHash(valuesPart)));
  return valuesPart.substr(0, kept) + "~" + digest + "_r" + replica + "_s" + seed;
}

TEST(SweepNames, ShortenedStemsKeepTheirRunsApart) {
  const std::string zeros(300, '0');
  const std::string a = sweep::shortFileStem({zeros + "1", "P"}, "3", "42");
  const std::string b = sweep::shortFileStem({zeros + "2", "P"}, "3", "42");
  EXPECT_EQ(a, plainShortStem(zeros + "1_P", 64, "3", "42"));
  EXPECT_EQ(b, plainShortStem(zeros + "2_P", 64, "3", "42"));
  EXPECT_NE(a, b);
  // The kept bytes never end inside a %XX: 63 letters and a "/" keep the letters only.
  const std::string x63(63, 'x'), x62(62, 'x');
  EXPECT_EQ(sweep::shortFileStem({x63 + "/", "1"}, "1", "7"), plainShortStem(x63 + "%2F_1", 63, "1", "7"));
  EXPECT_EQ(sweep::shortFileStem({x62 + "/", "1"}, "1", "7"), plainShortStem(x62 + "%2F_1", 62, "1", "7"));
  // The longest: 64 bytes of values, the digest, the longest replica and seed.
  EXPECT_EQ(sweep::shortFileStem({zeros}, "1000000000", "999999999").size(), 104u);
  // A stem that fits its room is the stem of today; one byte more and it is shortened.
  const std::string full = sweep::runFileStem({"1000", "0.5"}, "2", "123");
  EXPECT_EQ(sweep::keptFileStem({"1000", "0.5"}, "2", "123", full.size()), full);
  EXPECT_EQ(sweep::keptFileStem({"1000", "0.5"}, "2", "123", full.size() - 1),
            plainShortStem("1000_0.5", 64, "2", "123"));
}

// A value long enough to push a kept file's name past the 255 bytes a name may have: the stem
// is shortened for the directories where some name would not fit, and only there; the runs
// succeed and summarize finds their traces.
TEST_F(SweepFiles, OverLongNamesAreShortenedWhereTheyWouldNotFit) {
  const std::vector<std::string> rest = {"0", "6", "2", "2", "0"};
  const std::vector<std::string> canonical = {"100", "0", "6", "2", "2", "0"};
  const std::string seed = std::to_string(sweep::pointSeed(1, canonical, 1));
  // simT written with leading zeros, so that the stem has 236 bytes: its trace's name (246)
  // fits, a temporary file of its group sizes (".groups.tsv.tmpXXXXXX", 257) would not.
  const size_t tail = std::string("_0_6_2_2_0_r1_s").size() + seed.size();
  const std::string simT = std::string(236 - tail - 3, '0') + "100";
  const std::string fullStem = simT + "_0_6_2_2_0_r1_s" + seed;
  ASSERT_EQ(fullStem.size(), 236u);
  auto sweepArgs = [&](const std::string& out, const std::vector<std::string>& options, const std::string& simTs) {
    std::vector<std::string> a = {"run", "--out", out, "--jobs", "2"};
    a.insert(a.end(), options.begin(), options.end());
    a.insert(a.end(), {"culture_nolattice", simTs});
    a.insert(a.end(), rest.begin(), rest.end());
    return a;
  };

  const ProgramRun kept = runProgram(tool, sweepArgs(path("a.tsv"), {"--trace-dir", path("ta")}, simT));
  ASSERT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(scratch_.names("ta"), std::set<std::string>({".partial", fullStem + ".trace.tsv"}));

  // Two points that share the first 64 bytes of their values.
  const std::string simT2 = std::string(236 - tail - 3, '0') + "200";
  const std::string seed2 = std::to_string(sweep::pointSeed(1, {"200", "0", "6", "2", "2", "0"}, 1));
  const std::string file = path("b.tsv");
  const ProgramRun r = runProgram(
      tool, sweepArgs(file,
                      {"--trace-dir", path("tb"), "--groups-dir", path("gb"), "--picture-dir", path("pb"),
                       "--checkpoint-dir", path("ck")},
                      simT + "," + simT2));
  ASSERT_EQ(r.status, 0) << r.err;
  const Table t = tableOf(readText(file));
  ASSERT_EQ(t.rows.size(), 2u);
  for (const Row& row : t.rows) EXPECT_EQ(t.at(row, "status"), "0") << t.at(row, "stderr");
  const std::string short1 = plainShortStem(simT + "_0_6_2_2_0", 64, "1", seed);
  const std::string short2 = plainShortStem(simT2 + "_0_6_2_2_0", 64, "1", seed2);
  ASSERT_NE(short1, short2);
  EXPECT_EQ(scratch_.names("tb"), std::set<std::string>({".partial", short1 + ".trace.tsv", short2 + ".trace.tsv"}));
  EXPECT_EQ(scratch_.names("gb"), std::set<std::string>({".partial", short1 + ".groups.tsv", short2 + ".groups.tsv"}));
  EXPECT_EQ(scratch_.names("pb"), std::set<std::string>({".partial", short1 + ".png", short2 + ".png"}));
  EXPECT_EQ(scratch_.names("ck"), std::set<std::string>());

  // summarize finds the traces under either name.
  for (const auto& [dir, out] : {std::pair<std::string, std::string>{path("ta"), path("a.tsv")}, {path("tb"), file}}) {
    SCOPED_TRACE(dir);
    const ProgramRun s = runProgram(tool, {"summarize", "--traces", dir, out});
    EXPECT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(s.err.find("no trace there"), std::string::npos) << s.err;
  }
}

}  // namespace
