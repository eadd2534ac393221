// culture_sweep and the processes of its runs: the runs end with their sweep, and a sweep never
// starts a run whose files a live process still writes.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.h"
#include "support/scratch.h"
#include "sweep/sweep.h"
#include "sweep/sweep_support.h"

namespace {

// Runs of about 25 s each in the sanitizer build: a run that outlives its sweep is still there
// long after the few seconds the tests wait for it to end.
const std::vector<std::string> longPoint = {"culture_nolattice", "300000000", "0", "5000", "3", "10", "0"};

std::vector<std::string> sweepArgs(const std::string& out, const std::string& ck, const std::string& replicas) {
  std::vector<std::string> a = {"run", "--out", out, "--replicas", replicas, "--jobs", replicas, "--checkpoint-dir", ck};
  a.insert(a.end(), longPoint.begin(), longPoint.end());
  return a;
}

// Kills, at the end of a test, the processes it started or found that are still there.
struct Reaper {
  std::vector<pid_t> pids;
  ~Reaper() {
    for (const pid_t p : pids)
      if (!processGone(p)) kill(p, SIGKILL);
  }
};

// Whether every process is gone within seconds.
bool goneWithin(const std::vector<pid_t>& pids, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (const pid_t p : pids)
    while (!processGone(p)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  return true;
}

// The command line of a process, its arguments joined by blanks.
std::string commandLine(pid_t pid) {
  std::string text = readText("/proc/" + std::to_string(pid) + "/cmdline");
  for (char& c : text)
    if (c == '\0') c = ' ';
  return text;
}

using SweepLocks = SweepDir;

// SIGKILL of the sweep alone: its runs are sent SIGTERM as it dies, so they write their
// checkpoints and stop, and the next sweep goes on from them.
TEST_F(SweepLocks, RunsEndWithTheirSweep) {
  const std::string file = path("o.tsv"), ck = path("ck");
  Reaper reaper;
  const pid_t pid = start(tool, sweepArgs(file, ck, "2"), path("out"), path("err"), true);
  ASSERT_GT(pid, 0);
  reaper.pids.push_back(pid);
  ASSERT_TRUE(waitFor([&] { return tracesStarted(scratch_, "ck", ".ckpt.trace.tsv", 2); })) << readText(path("err"));
  const std::vector<pid_t> runs = childrenOf(pid);
  ASSERT_EQ(runs.size(), 2u);
  reaper.pids.insert(reaper.pids.end(), runs.begin(), runs.end());
  kill(pid, SIGKILL);
  EXPECT_EQ(waitStatus(pid), 128 + SIGKILL);
  ASSERT_TRUE(goneWithin(runs, 10)) << "the runs outlived their sweep";
  EXPECT_EQ(tableOf(readText(file)).rows.size(), 0u);
  EXPECT_EQ(namesEndingWith(scratch_, "ck", ".ckpt").size(), 2u) << "the runs did not write their checkpoints";

  const pid_t again = start(tool, sweepArgs(file, ck, "2"), path("out2"), path("err2"), true);
  ASSERT_GT(again, 0);
  reaper.pids.push_back(again);
  ASSERT_TRUE(waitFor([&] { return childrenOf(again).size() == 2; })) << readText(path("err2"));
  for (const pid_t run : childrenOf(again)) EXPECT_NE(commandLine(run).find(" --resume "), std::string::npos);
  kill(again, SIGTERM);
  EXPECT_EQ(waitStatus(again), 128 + SIGTERM);
  EXPECT_NE(readText(path("err2")).find("culture_sweep: 2 runs go on from their checkpoints in " + ck + "\n"),
            std::string::npos)
      << readText(path("err2"));
}

// A run holds its lock across its exec: with its sweep gone and itself held stopped, the lock
// is still taken, and a second sweep waits for it instead of starting the same run beside it;
// once the first run has written its checkpoint and ended, the second goes on from there.
TEST_F(SweepLocks, ASweepWaitsForTheProcessThatStillWritesARunsFiles) {
  const std::string file = path("w.tsv"), ck = path("ck");
  Reaper reaper;
  // In the test's own process group: the stopped run left alone in a group of its own would be
  // sent SIGHUP, as every stopped process of an orphaned group is.
  const pid_t first = start(tool, sweepArgs(file, ck, "1"), path("out"), path("err"));
  ASSERT_GT(first, 0);
  reaper.pids.push_back(first);
  ASSERT_TRUE(waitFor([&] { return tracesStarted(scratch_, "ck", ".ckpt.trace.tsv", 1); })) << readText(path("err"));
  const std::vector<pid_t> runs = childrenOf(first);
  ASSERT_EQ(runs.size(), 1u);
  const pid_t orphan = runs[0];
  reaper.pids.push_back(orphan);
  const std::string trace = *namesEndingWith(scratch_, "ck", ".ckpt.trace.tsv").begin();
  const std::string lock = ck + "/" + trace.substr(0, trace.size() - std::string(".trace.tsv").size()) + ".lock";
  ASSERT_TRUE(exists(lock)) << "no lock beside the run's files";

  kill(orphan, SIGSTOP);
  kill(first, SIGKILL);
  EXPECT_EQ(waitStatus(first), 128 + SIGKILL);
  {
    const int fd = open(lock.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0) << "the run of a dead sweep does not hold its lock";
    close(fd);
  }
  const pid_t second = start(tool, sweepArgs(file, ck, "1"), path("out2"), path("err2"), true);
  ASSERT_GT(second, 0);
  reaper.pids.push_back(second);
  ASSERT_TRUE(waitFor([&] {
    return readText(path("err2")).find("waiting for the process that holds " + lock) != std::string::npos;
  })) << readText(path("err2"));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(childrenOf(second).size(), 0u) << "a second run was started beside the first";

  // The stopped run goes on, takes the SIGTERM its sweep's death sent, checkpoints and ends.
  kill(orphan, SIGCONT);
  ASSERT_TRUE(goneWithin({orphan}, 10));
  ASSERT_TRUE(waitFor([&] { return childrenOf(second).size() == 1; })) << readText(path("err2"));
  EXPECT_NE(commandLine(childrenOf(second)[0]).find(" --resume "), std::string::npos);
  kill(second, SIGTERM);
  EXPECT_EQ(waitStatus(second), 128 + SIGTERM);
  EXPECT_EQ(tableOf(readText(file)).rows.size(), 0u);
}

// A lock that is not let go within the wait: the sweep leaves that run for the next sweep and
// says so (status 75); once the lock is free the next sweep makes it and removes the lock file.
TEST_F(SweepLocks, ARunLockedForTooLongIsLeftForTheNextSweep) {
  const std::string file = path("l.tsv"), ck = path("ck");
  const std::vector<std::string> values = {"1000", "0", "10", "3", "4", "0"};
  std::vector<std::string> args = {"run", "--out", file, "--checkpoint-dir", ck, "culture_nolattice"};
  args.insert(args.end(), values.begin(), values.end());
  const std::string stem =
      sweep::runFileStem(values, "1", std::to_string(sweep::pointSeed(1, {"1000", "0", "10", "3", "4", "0"}, 1)));
  ASSERT_EQ(mkdir(ck.c_str(), 0755), 0);
  const std::string lock = ck + "/" + stem + ".ckpt.lock";
  const int fd = open(lock.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  const ProgramRun r = runProgram(tool, args);
  close(fd);
  EXPECT_EQ(r.status, sweep::stoppedStatus);
  EXPECT_NE(r.err.find("culture_sweep: " + stem + ": waiting for the process that holds " + lock +
                       ", which still writes the run's files\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("culture_sweep: " + stem + ": " + lock +
                       " is still locked after 30s: another process writes the run's files; the run is left "
                       "for the next sweep\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("culture_sweep: 1 run was left to the processes that still write its files; rerun the "
                       "command to make it\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(tableOf(readText(file)).rows.size(), 0u);

  const ProgramRun again = runProgram(tool, args);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(tableOf(readText(file)).rows.size(), 1u);
  EXPECT_EQ(scratch_.names("ck"), std::set<std::string>());
}

}  // namespace
