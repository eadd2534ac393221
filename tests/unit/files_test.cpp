// Files of a run: where an output lands through links, whole-file writes that refuse what is
// not a regular file, stale temporaries, bounded reads of inputs, and two names for one file.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "kovra/files.h"
#include "support/run_program.h"
#include "support/scratch.h"

namespace fs = std::filesystem;

namespace {

// Uses lstat, so a symbolic link that leads to a device gives false, and so does a name that no
// longer exists. A device that was deleted or replaced by a regular file therefore fails the
// check.
bool isCharDevice(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// A scratch character device with the numbers of the machine's null or zero device: only
// root may make one, and the test then skips without it.
bool makeDevice(const std::string& path, unsigned minorNumber) {
  // Major number 1 is the memory device group on Linux; the callers pass minor 7 for full and 5
  // for zero. Any failure of mknod gives false, and the caller then leaves its device case out.
  return mknod(path.c_str(), S_IFCHR | 0644, makedev(1, minorNumber)) == 0;
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own Scratch
// member and no test relies on files another one made. Names go through path(), which places them
// under that directory.
class Files : public ::testing::Test {
 protected:
  Scratch dir{"files"};
  std::string path(const std::string& name) const { return dir.path(name); }
};

TEST_F(Files, OutputTargetFollowsEveryLinkOfTheLastPart) {
  writeText(path("file"), "x");
  fs::create_directory(path("sub"));
  fs::create_symlink("file", path("one"));
  fs::create_symlink("one", path("two"));
  // A relative link is resolved from the directory that holds it, so "../file" inside sub names
  // the file at the top of the scratch directory.
  fs::create_symlink("../file", path("sub/up"));
  fs::create_symlink(path("nowhere"), path("dangling"));
  // The two links name each other, so following either never ends. Creating a link does not look
  // at its target, which is why loop1 can be made before loop2 exists.
  fs::create_symlink("loop2", path("loop1"));
  fs::create_symlink("loop1", path("loop2"));
  struct Case {
    std::string path, target;
  };
  const Case cases[] = {
      {path("file"), path("file")},          // a file as it is
      {path("new"), path("new")},            // a name to be made
      {path("one"), path("./file")},         // one link, relative to its directory
      {path("two"), path("./file")},         // a link to a link
      {path("sub/up"), path("sub/../file")},  // a link out of a subdirectory
      {path("dangling"), path("nowhere")},   // a link whose target is yet to be made
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string target, err;
    ASSERT_TRUE(outputTarget(c.path, target, err)) << err;
    // The name may carry "./": what matters is the file it names.
    EXPECT_EQ(fs::weakly_canonical(target), fs::weakly_canonical(c.target));
  }
  std::string target, err;
  // The message must carry the name that was passed in, loop1, and the system's text for ELOOP,
  // not the name of the link where following stopped.
  EXPECT_FALSE(outputTarget(path("loop1"), target, err));
  EXPECT_EQ(err, "cannot follow " + path("loop1") + ": Too many levels of symbolic links");
}

// Covers a link to an existing file and a link to a name not yet made. In both, the bytes must
// arrive at the far end while the link stays a link.
TEST_F(Files, WriteWholeReplacesALinksTargetAndKeepsTheLink) {
  fs::create_directory(path("elsewhere"));
  writeText(path("elsewhere/real.tsv"), "old");
  fs::create_symlink(path("elsewhere/real.tsv"), path("link.tsv"));
  fs::create_symlink(path("elsewhere/made.tsv"), path("dangling.tsv"));
  std::string err;
  ASSERT_TRUE(writeWhole(path("link.tsv"), "new", err)) << err;
  ASSERT_TRUE(writeWhole(path("dangling.tsv"), "made", err)) << err;
  // is_symlink looks at the name itself. A write that renamed its temporary over the link would
  // leave a regular file here and fail, even though reading the name would still give the new
  // text.
  EXPECT_TRUE(fs::is_symlink(path("link.tsv")));
  EXPECT_TRUE(fs::is_symlink(path("dangling.tsv")));
  EXPECT_EQ(readText(path("elsewhere/real.tsv")), "new");
  EXPECT_EQ(readText(path("elsewhere/made.tsv")), "made");
  // Written in the target's directory, and nothing left beside either name.
  EXPECT_EQ(dir.names(), (std::set<std::string>{"dangling.tsv", "elsewhere", "link.tsv"}));
  // The exact set of names shows that made.tsv was created through the dangling link and that no
  // temporary stayed in the directory where the targets are.
  EXPECT_EQ(dir.names("elsewhere"), (std::set<std::string>{"made.tsv", "real.tsv"}));
}

TEST_F(Files, WholeFileOutputsRefuseWhatIsNotARegularFile) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  fs::create_directory(path("dir"));
  fs::create_symlink("fifo", path("to-fifo"));
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = path("sock");
  // The strict comparison keeps one byte for the terminating null: with the 108-byte sun_path of
  // Linux, a path of 107 characters fits and one of 108 does not. A longer scratch path leaves the
  // socket case out.
  const bool withSocket = socketPath.size() < sizeof address.sun_path;
  if (withSocket) {
    // copy adds no terminator; the null comes from the zero-initialised address.
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  }
  const bool withDevice = makeDevice(path("full"), 7);
  struct Case {
    std::string path, message;
  };
  // The link to the FIFO is reported under the FIFO's own path, because the target is resolved
  // before its type is checked. The directory has a different wording, with the system's text for
  // EISDIR.
  std::vector<Case> cases = {
      {path("fifo"), "cannot replace " + path("fifo") + ": it is a FIFO, not a regular file"},
      {path("to-fifo"), "cannot replace " + path("fifo") + ": it is a FIFO, not a regular file"},
      {path("dir"), "cannot create " + path("dir") + ": Is a directory"},
  };
  if (withSocket) cases.push_back({socketPath, "cannot replace " + socketPath + ": it is a socket, not a regular file"});
  if (withDevice)
    cases.push_back({path("full"), "cannot replace " + path("full") + ": it is a character device, not a regular file"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string err;
    EXPECT_FALSE(canCreate(c.path, err));
    EXPECT_EQ(err, c.message);
    // Emptied so that the next comparison cannot pass on the message canCreate left behind;
    // writeWhole has to produce the same text itself.
    err.clear();
    EXPECT_FALSE(writeWhole(c.path, "bytes", err));
    EXPECT_EQ(err, c.message);
  }
  // Closing the descriptor does not remove the name that bind made, so "sock" is still expected in
  // the listing below.
  close(sock);
  // Everything is still what it was, and no temporary is left.
  struct stat st {};
  ASSERT_EQ(stat(path("fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(fs::is_directory(path("dir")));
  std::set<std::string> names = {"dir", "fifo", "to-fifo"};
  if (withSocket) names.insert("sock");
  if (withDevice) {
    names.insert("full");
    EXPECT_TRUE(isCharDevice(path("full")));
  }
  EXPECT_EQ(dir.names(), names);
  // Skipping comes last, after all the other cases have been checked, so a run without root loses
  // only the device case.
  if (!withDevice) GTEST_SKIP() << "device nodes need root: the device case did not run";
}

TEST_F(Files, StaleTemporariesOfTheRunsOwnNamesOnlyAreRemoved) {
  fs::create_directory(path("frames"));
  const std::vector<std::string> removed = {"c.ckpt.tmpAbC123", "c.ckpt.tmp000000", "frames/step-0042.png.tmpQwErTy"};
  // Each name misses the pattern in one way: five or seven characters after ".tmp" instead of six,
  // a hyphen among them, another base name, a directory, a link, no suffix at all, or a frame name
  // the predicate rejects. A trailing '/' or '@' is only a mark for the loop below, which strips
  // it and makes a directory or a link.
  const std::vector<std::string> kept = {
      "c.ckpt", "c.ckpt.tmpAbC12", "c.ckpt.tmpAbC1234", "c.ckpt.tmpAb-123", "d.ckpt.tmpAbC123", "c.ckpt.tmpZzZ999/",
      "c.ckpt.tmpLnK123@", "frames/step-0042.png", "frames/notes.txt.tmpAbC123", "frames/step-x.png.tmpAbC123"};
  for (const std::string& name : removed) writeText(path(name), "");
  for (const std::string& name : kept) {
    if (name.back() == '/')
      fs::create_directory(path(name.substr(0, name.size() - 1)));
    else if (name.back() == '@')
      fs::create_symlink("c.ckpt", path(name.substr(0, name.size() - 1)));
    else
      writeText(path(name), "");
  }
  removeStaleTemporaries(path("c.ckpt"));
  removeStaleTemporariesIn(path("frames"), [](const std::string& name) {
    // The predicate judges the name without its temporary suffix. More than 9 characters means at
    // least one between "step-" (5) and ".png" (4), and the first non-digit from position 5 must
    // be the dot: step-0042.png has 13 characters and its first non-digit at 9 = 13 - 4, while
    // step-x.png has it at 5, not 6.
    return name.rfind("step-", 0) == 0 && name.size() > 9 && name.compare(name.size() - 4, 4, ".png") == 0 &&
           name.find_first_not_of("0123456789", 5) == name.size() - 4;
  });
  for (const std::string& name : removed) EXPECT_FALSE(exists(path(name))) << name;
  // Taken by value because the mark is cut off before the name is looked up.
  for (std::string name : kept) {
    if (name.back() == '/' || name.back() == '@') name.pop_back();
    // symlink_status does not follow links, so the kept link is itself checked, not the c.ckpt it
    // points to.
    EXPECT_TRUE(fs::symlink_status(path(name)).type() != fs::file_type::not_found) << name;
  }
}

TEST_F(Files, ReadRegularFileRefusesSpecialFilesWithoutBlocking) {
  writeText(path("plain"), std::string(10000, 'x'));
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  fs::create_directory(path("dir"));
  const bool withDevice = makeDevice(path("zero"), 5);
  std::string bytes, err;
  ASSERT_TRUE(readRegularFile(path("plain"), bytes, err)) << err;
  EXPECT_EQ(bytes, std::string(10000, 'x'));
  struct Case {
    std::string path, message;
  };
  std::vector<Case> cases = {
      {path("fifo"), "\"" + path("fifo") + "\" is a FIFO, not a regular file"},
      {path("dir"), "\"" + path("dir") + "\" is a directory"},
      {path("missing"), "cannot read \"" + path("missing") + "\": No such file or directory"},
  };
  if (withDevice) cases.push_back({path("zero"), "\"" + path("zero") + "\" is a character device, not a regular file"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // In a child with a time limit: a read that blocks on the FIFO or never ends on the
    // device fails the test instead of hanging it.
    const ProgramRun run = runInChild(
        [&] {
          std::string b, e;
          // A read that wrongly succeeds reports its byte count, which can never equal the
          // expected refusal, so the comparison of the report catches it.
          return readRegularFile(c.path, b, e) ? std::string("read ") + std::to_string(b.size()) + " bytes" : e;
        },
        10);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.report, c.message);
  }
  if (!withDevice) GTEST_SKIP() << "device nodes need root: the device case did not run";
}

TEST_F(Files, TwoNamesForOneFileAreRefused) {
  writeText(path("a"), "x");
  // A hard link has a different path but the same inode, so comparing resolved names alone would
  // not find this pair.
  ASSERT_EQ(link(path("a").c_str(), path("hard").c_str()), 0);
  fs::create_symlink("a", path("soft"));
  // The target "fresh" is never created, so this pair has no inode to compare and must be
  // recognised by where the names lead.
  fs::create_symlink("fresh", path("to-fresh"));
  fs::create_directory(path("F"));
  const auto frameName = [](const std::string& name) { return name.rfind("step-", 0) == 0 && name.size() > 9; };
  const auto file = [](const char* option, const std::string& p) { return NamedFile{option, p, false, nullptr, true, ""}; };
  // The unary plus turns the captureless lambda into a plain function pointer. With it, a file
  // inside F clashes only if its name fits a frame: step-0000001.png does, trace.tsv does not.
  const NamedFile frames{"--frames", path("F"), true, +frameName, true, ""};
  // The last field names the one option that may share this path. Checkpoint and resume name each
  // other, so that pair is accepted, while --trace on the same path as --resume is refused.
  const NamedFile checkpoint{"--checkpoint", path("c"), false, nullptr, true, "--resume"};
  const NamedFile resume{"--resume", path("c"), false, nullptr, false, "--checkpoint"};
  const std::string cwd = fs::current_path();
  struct Case {
    const char* what;
    std::vector<NamedFile> files;
    std::string refusal;  // "" for none
  };
  // The same file as path("fresh"), spelled from the working directory, so that an absolute link
  // target and a relative name have to be matched.
  const std::string relative = fs::relative(path("fresh"), cwd);
  const Case cases[] = {
      {"distinct names", {file("--trace", path("t")), file("--groups", path("g"))}, ""},
      {"one new name", {file("--trace", path("x")), file("--groups", path("x"))},
       "Error: --trace \"" + path("x") + "\" and --groups \"" + path("x") + "\" are one file"},
      {"a hard link", {file("--trace", path("a")), file("--picture", path("hard"))},
       "Error: --trace \"" + path("a") + "\" and --picture \"" + path("hard") + "\" are one file"},
      {"a symbolic link", {file("--checkpoint", path("soft")), file("--trace", path("a"))},
       "Error: --checkpoint \"" + path("soft") + "\" and --trace \"" + path("a") + "\" are one file"},
      {"a link to a name yet to be made", {file("--groups", path("to-fresh")), file("--trace", relative)},
       "Error: --groups \"" + path("to-fresh") + "\" and --trace \"" + relative + "\" are one file"},
      {"a name with a detour", {file("--groups", path("F/../n")), file("--trace", path("n"))},
       "Error: --groups \"" + path("F/../n") + "\" and --trace \"" + path("n") + "\" are one file"},
      {"a frame's name", {file("--trace", path("F/step-0000001.png")), frames},
       "Error: --trace \"" + path("F/step-0000001.png") + "\" is one of the files of --frames \"" + path("F") + "\""},
      {"another name in the frames directory", {file("--trace", path("F/trace.tsv")), frames}, ""},
      {"the frames directory itself", {file("--trace", path("F")), frames},
       "Error: --trace \"" + path("F") + "\" and --frames \"" + path("F") + "\" are one file"},
      {"a checkpoint resumed from", {checkpoint, resume}, ""},
      {"a trace over the checkpoint resumed from", {file("--trace", path("c")), resume},
       "Error: --trace \"" + path("c") + "\" and --resume \"" + path("c") + "\" are one file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sharedFileRefusal(c.files), c.refusal);
  }
}

TEST_F(Files, AFileThatStandardOutputGoesToIsTaken) {
  // In a child whose standard output is a scratch file.
  const std::string out = path("out.txt");
  writeText(out, "");
  const ProgramRun run = runInChild([&] {
    // Redirecting standard output in the child leaves the test program's own output alone; the
    // result comes back through the report instead.
    if (std::freopen(out.c_str(), "w", stdout) == nullptr) return std::string("no stdout");
    return sharedFileRefusal({{"--trace", out, false, nullptr, true, ""}}) + "|" +
           sharedFileRefusal({{"--resume", out, false, nullptr, false, ""}});
  });
  // The text ends at the "|", so the second call returned nothing: with the fifth field false, as
  // for --resume, the same path is not refused.
  EXPECT_EQ(run.report, "Error: --trace \"" + out + "\" is the file that standard output goes to|");
}

}  // namespace
