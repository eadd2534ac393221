// culture_sweep --checkpoint-dir: runs that a stop or a kill interrupts go on from their
// checkpoints when the sweep is run again, and end with the rows of an uninterrupted sweep.
#include <dirent.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.h"
#include "support/scratch.h"
#include "sweep/sweep.h"
#include "sweep/sweep_support.h"

namespace {

// A point whose runs take about two seconds each in the sanitizer build: long enough to be
// interrupted, short enough to be made three times in a test.
const std::vector<std::string> longPoint = {"culture_nolattice", "25000000", "0", "5000", "3", "10", "0"};

// R replicas of the long point, J at a time.
std::vector<std::string> longRunsOf(const std::string& replicas, const std::string& jobs,
                                    const std::vector<std::string>& more = {}) {
  std::vector<std::string> g = {"--replicas", replicas, "--jobs", jobs};
  g.insert(g.end(), more.begin(), more.end());
  g.insert(g.end(), longPoint.begin(), longPoint.end());
  return g;
}
const std::vector<std::string> longRuns = longRunsOf("2", "2");

std::vector<std::string> sweepArgs(const std::string& out, const std::vector<std::string>& options,
                                   const std::vector<std::string>& grid = longRuns) {
  std::vector<std::string> a = {"run", "--out", out};
  a.insert(a.end(), options.begin(), options.end());
  a.insert(a.end(), grid.begin(), grid.end());
  return a;
}

// The rows of an uninterrupted sweep of the same runs.
std::vector<Row> uninterrupted(const std::string& out, const std::vector<std::string>& grid = longRuns,
                               const std::vector<std::string>& options = {}) {
  const ProgramRun r = runProgram(tool, sweepArgs(out, options, grid));
  EXPECT_EQ(r.status, 0) << r.err;
  return comparable(readText(out));
}

// ---------------------------------------------------------------------------------------

struct StopCase {
  const char* what;
  int signal;
  bool wholeGroup;    // the sweep and its runs at once, as a scheduler kills a job
  const char* every;  // --checkpoint-every ("" for the default of ten minutes)
  bool keepTraces;    // --trace-dir, else the traces lie beside the checkpoints
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.what; }

class SweepCheckpointStop : public SweepDir, public ::testing::WithParamInterface<StopCase> {};

// A sweep stopped halfway and run again ends with the rows (and kept traces) of one
// uninterrupted sweep, its interrupted runs going on from their checkpoints, which are gone
// once the rows are written.
TEST_P(SweepCheckpointStop, RerunGoesOnFromTheCheckpoints) {
  const StopCase& c = GetParam();
  const std::string file = path("c.tsv"), ck = path("ck");
  std::vector<std::string> options = {"--checkpoint-dir", ck};
  if (*c.every) options.insert(options.end(), {"--checkpoint-every", c.every});
  if (c.keepTraces) options.insert(options.end(), {"--trace-dir", path("traces")});
  const std::string traceDir = c.keepTraces ? "traces/.partial" : "ck";
  const std::string traceTail = c.keepTraces ? ".trace.tsv" : ".ckpt.trace.tsv";

  const pid_t pid = start(tool, sweepArgs(file, options), path("out"), path("err"), true);
  ASSERT_GT(pid, 0);
  // With the default period the only checkpoints are those the stop asks for.
  ASSERT_TRUE(waitFor([&] {
    return tracesStarted(scratch_, traceDir, traceTail, 2) &&
           (!*c.every || namesEndingWith(scratch_, "ck", ".ckpt").size() == 2);
  })) << readText(path("err"));
  if (!*c.every) {
    EXPECT_EQ(namesEndingWith(scratch_, "ck", ".ckpt").size(), 0u);
  }
  kill(c.wholeGroup ? -pid : pid, c.signal);
  EXPECT_EQ(waitStatus(pid), 128 + c.signal) << readText(path("err"));
  ASSERT_EQ(tableOf(readText(file)).rows.size(), 0u)
      << "a run ended before the stop; the test proves nothing";
  const std::set<std::string> checkpoints = namesEndingWith(scratch_, "ck", ".ckpt");
  ASSERT_EQ(checkpoints.size(), 2u) << readText(path("err"));
  const std::set<std::string> traces = namesEndingWith(scratch_, traceDir, traceTail);
  ASSERT_EQ(traces.size(), 2u);

  // A run that goes on from its checkpoint keeps the trace rows written before it, which a
  // run started again would write anew: a mark in the first row of each shows which.
  auto marked = [](std::string text) {
    const size_t row = text.find("\n1\tmeasured\t");
    if (row != std::string::npos) text.replace(row + 3, 8, "MEASURED");
    return text;
  };
  for (const std::string& t : traces) {
    const std::string trace = scratch_.path(traceDir + "/" + t);
    const std::string text = readText(trace);
    ASSERT_NE(marked(text), text) << t;
    writeText(trace, marked(text));
  }

  const ProgramRun r = runProgram(tool, sweepArgs(file, options));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("culture_sweep: 2 runs go on from their checkpoints in " + ck + "\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("starts again"), std::string::npos) << r.err;
  EXPECT_EQ(comparable(readText(file)),
            uninterrupted(path("whole.tsv"), longRuns, {"--trace-dir", path("fresh")}));
  // Nothing of the runs is left beside the checkpoints, nor among the partial kept files.
  EXPECT_EQ(scratch_.names("ck"), std::set<std::string>()) << "checkpoints left after their rows";
  if (c.keepTraces) {
    EXPECT_EQ(scratch_.names("traces/.partial"), std::set<std::string>());
    // The kept traces are those of uninterrupted runs, but for the mark: the rows before the
    // checkpoints were not written again.
    for (const std::string& t : traces) {
      SCOPED_TRACE(t);
      const std::string fresh = readText(path("fresh/" + t));
      ASSERT_FALSE(fresh.empty());
      EXPECT_EQ(readText(path("traces/" + t)), marked(fresh));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stops, SweepCheckpointStop,
    ::testing::Values(StopCase{"sigkill_group_kept_traces", SIGKILL, true, "0.2", true},
                      StopCase{"sigterm_sweep", SIGTERM, false, "", false}),
    [](const ::testing::TestParamInfo<StopCase>& test) { return std::string(test.param.what); });

// ---------------------------------------------------------------------------------------

using SweepCheckpoints = SweepDir;

// A checkpoint the program refuses to go on from does not fail its run: it is removed, a line
// names the run and the program's reason, and the run starts again from step 0.
TEST_F(SweepCheckpoints, ARefusedCheckpointIsDroppedAndItsRunStartsAgain) {
  struct Damage {
    const char* what;
    const char* reason;  // in the program's refusal, passed on
  };
  const Damage damages[] = {
      {"a flipped byte", "checksum"},
      {"an empty file", "not a checkpoint"},
      {"its trace removed", "is shorter"},
      {"the checkpoint of another run", "arguments"},
  };
  const std::vector<std::string> grid = longRunsOf("4", "4");
  const std::string file = path("d.tsv"), ck = path("ck");
  const pid_t pid = start(tool, sweepArgs(file, {"--checkpoint-dir", ck}, grid), path("out"), path("err"));
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(waitFor([&] { return tracesStarted(scratch_, "ck", ".ckpt.trace.tsv", 4); }));
  kill(pid, SIGTERM);
  EXPECT_EQ(waitStatus(pid), 128 + SIGTERM);
  const std::set<std::string> names = namesEndingWith(scratch_, "ck", ".ckpt");
  ASSERT_EQ(names.size(), 4u) << readText(path("err"));
  ASSERT_EQ(tableOf(readText(file)).rows.size(), 0u)
      << "a run ended before the stop; the test proves nothing";

  std::vector<std::string> stems;
  for (const std::string& n : names) stems.push_back(n.substr(0, n.size() - 5));
  auto checkpoint = [&](size_t k) { return ck + "/" + stems[k] + ".ckpt"; };
  std::string bytes = readText(checkpoint(0));
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5a);
  writeText(checkpoint(0), bytes);
  writeText(checkpoint(1), "");
  ASSERT_EQ(unlink((ck + "/" + stems[2] + ".ckpt.trace.tsv").c_str()), 0);
  writeText(checkpoint(3), readText(checkpoint(2)));

  const ProgramRun r = runProgram(tool, sweepArgs(file, {"--checkpoint-dir", ck}, grid));
  ASSERT_EQ(r.status, 0) << r.err;
  for (size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(damages[k].what);
    const std::string head =
        "culture_sweep: " + stems[k] + ": the program would not go on from its checkpoint: ";
    const size_t at = r.err.find(head);
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
    EXPECT_NE(line.find(damages[k].reason), std::string::npos) << line;
    EXPECT_TRUE(endsWith(line, "; the run starts again from step 0")) << line;
  }
  const Table t = tableOf(readText(file));
  ASSERT_EQ(t.rows.size(), 4u);
  for (const Row& row : t.rows) EXPECT_EQ(t.at(row, "status"), "0");
  EXPECT_EQ(comparable(t), uninterrupted(path("whole.tsv"), grid));
  EXPECT_EQ(scratch_.names("ck"), std::set<std::string>());
}

// A run stopped by a SIGTERM that did not come from the sweep leaves its checkpoint: it is not
// recorded, the sweep makes the other runs and ends with status 75, and the next sweep goes on
// with it.
TEST_F(SweepCheckpoints, ARunStoppedFromElsewhereIsLeftForTheNextSweep) {
  const std::string file = path("e.tsv"), ck = path("ck");
  const pid_t pid = start(tool, sweepArgs(file, {"--checkpoint-dir", ck}), path("out"), path("err"));
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(waitFor([&] { return tracesStarted(scratch_, "ck", ".ckpt.trace.tsv", 2); }));
  const std::vector<pid_t> runs = childrenOf(pid);
  ASSERT_EQ(runs.size(), 2u);
  kill(runs[0], SIGTERM);
  EXPECT_EQ(waitStatus(pid), sweep::stoppedStatus) << readText(path("err"));
  const Table first = tableOf(readText(file));
  ASSERT_EQ(first.rows.size(), 1u) << readText(path("err"));
  EXPECT_EQ(first.at(first.rows[0], "status"), "0");
  const std::set<std::string> left = namesEndingWith(scratch_, "ck", ".ckpt");
  ASSERT_EQ(left.size(), 1u);
  const std::string stem = left.begin()->substr(0, left.begin()->size() - 5);
  const std::string err = readText(path("err"));
  EXPECT_NE(err.find("culture_sweep: " + stem + " was stopped by a signal after writing its checkpoint"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("culture_sweep: 1 run was stopped by a signal and kept its checkpoint; "
                     "rerun the command to finish it\n"),
            std::string::npos)
      << err;

  const ProgramRun r = runProgram(tool, sweepArgs(file, {"--checkpoint-dir", ck}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("culture_sweep: 1 run goes on from its checkpoint in " + ck + "\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(comparable(readText(file)), uninterrupted(path("whole.tsv")));
  EXPECT_EQ(scratch_.names("ck"), std::set<std::string>());
}

// What a kill left in the checkpoint directory is tidied by the next sweep, for its own runs
// only: every file of a run the result file holds, and the temporary files of a run it does not
// hold yet; the files of another slice's runs, which may share the directory, and other files
// stay.
TEST_F(SweepCheckpoints, LeftoversOfRecordedRunsAreRemoved) {
  const std::string file = path("l.tsv"), ck = path("ck");
  const std::vector<std::string> values = {"2000000", "0", "12", "3", "4", "0"};
  auto grid = [&](const std::string& replicas) {
    std::vector<std::string> g = {"--replicas", replicas, "--slice", "1/2", "culture_nolattice"};
    g.insert(g.end(), values.begin(), values.end());
    return g;
  };
  // Replicas 1 and 3 are in slice 1 of 2; with 6 replicas, 5 as well.
  const ProgramRun made =
      runProgram(tool, sweepArgs(file, {"--checkpoint-dir", ck, "--checkpoint-every", "0.02"}, grid("4")));
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(scratch_.names("ck"), std::set<std::string>());
  std::vector<std::string> canonical;
  for (size_t j = 0; j < values.size(); ++j)
    canonical.push_back(sweep::canonicalValue(sweep::parameterKinds("culture_nolattice")[j], values[j]));
  auto stem = [&](int replica) {
    return sweep::runFileStem(values, std::to_string(replica),
                              std::to_string(sweep::pointSeed(1, canonical, replica)));
  };
  const std::vector<std::string> gone = {stem(1) + ".ckpt", stem(1) + ".ckpt.trace.tsv",
                                         stem(3) + ".ckpt.tmpAbC123", stem(5) + ".ckpt.tmpXyZ789"};
  const std::set<std::string> kept = {stem(2) + ".ckpt", stem(2) + ".ckpt.tmpQwE456",
                                      stem(4) + ".ckpt.trace.tsv", "notes.ckpt.txt", "notes.txt"};
  for (const std::string& n : gone) writeText(ck + "/" + n, "left by a kill");
  for (const std::string& n : kept) writeText(ck + "/" + n, "not this sweep's");

  const ProgramRun r = runProgram(tool, sweepArgs(file, {"--checkpoint-dir", ck}, grid("6")));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("go on from their checkpoints"), std::string::npos) << r.err;
  EXPECT_EQ(scratch_.names("ck"), kept);
  EXPECT_EQ(tableOf(readText(file)).rows.size(), 3u);
}

// The options are checked before any run, as the programs would check them.
TEST_F(SweepCheckpoints, CommandLineErrors) {
  const std::string file = path("never.tsv");
  writeText(path("plain"), "a file, not a directory");
  const std::string hint = "\n(culture_sweep --help lists the options)\n";
  struct Case {
    std::vector<std::string> options;
    std::string err;
  };
  const Case cases[] = {
      {{"--checkpoint-dir", "/proc/no/such"},
       "culture_sweep: --checkpoint-dir: cannot create /proc/no/such: No such file or directory\n"},
      {{"--checkpoint-dir", path("plain")},
       "culture_sweep: --checkpoint-dir: cannot create files in " + path("plain") + ": Not a directory\n"},
      {{"--checkpoint-dir", ""}, "culture_sweep: --checkpoint-dir needs a directory" + hint},
      {{"--checkpoint-every", "5"},
       "culture_sweep: --checkpoint-every times the checkpoints of --checkpoint-dir, which is not given" +
           hint},
      {{"--checkpoint-dir", path("ck"), "--checkpoint-every", "0.0001"},
       "culture_sweep: --checkpoint-every needs a number of seconds from 0.001 to 1000000000, "
       "not \"0.0001\"" + hint},
      {{"--checkpoint-dir", path("ck"), "--checkpoint-every", "10s"},
       "culture_sweep: --checkpoint-every needs a number of seconds from 0.001 to 1000000000, not \"10s\"" +
           hint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    const ProgramRun r =
        runProgram(tool, sweepArgs(file, c.options, {"culture_nolattice", "100", "0", "5", "2", "2", "0"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(exists(file));
  }
}

// The array-job script asks for a warning before the time limit and may be requeued; a task
// warned that way stops with its runs' checkpoints, and the same task started again ends with
// the rows of its slice.
TEST_F(SweepCheckpoints, SlurmTaskStoppedAndStartedAgain) {
  const std::string out = path("s.tsv"), ck = path("ck");
  const std::vector<std::string> grid = longRunsOf("4", "1");
  const ProgramRun plain = runProgram(tool, sweepArgs(out, {"--slurm", "2"}, grid));
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_NE(plain.out.find("#SBATCH --requeue\n"), std::string::npos) << plain.out;
  EXPECT_EQ(plain.out.find("--signal"), std::string::npos) << "a warning without checkpoints only loses runs";

  const ProgramRun script =
      runProgram(tool, sweepArgs(out,
                                 {"--slurm", "2", "--slurm-cpus", "2", "--checkpoint-dir", ck,
                                  "--checkpoint-every", "0.5", "--sbatch", "--time=10"},
                                 grid));
  ASSERT_EQ(script.status, 0) << script.err;
  const std::vector<std::string> lines = {"#SBATCH --signal=B:TERM@120\n", "#SBATCH --requeue\n",
                                          "#SBATCH --time=10\n", " --checkpoint-dir '" + ck + "' ",
                                          " --checkpoint-every '0.5' "};
  for (const std::string& line : lines)
    EXPECT_NE(script.out.find(line), std::string::npos) << line << " in\n" << script.out;
  EXPECT_FALSE(exists(ck)) << "the script is only printed";
  writeText(path("job.sh"), script.out);

  // Four runs, two a task: task 2 makes replicas 2 and 4, as its slice alone does.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.insert(env.end(), {"SLURM_ARRAY_JOB_ID=77", "SLURM_ARRAY_TASK_ID=2"});
  const pid_t pid = start("/bin/bash", {path("job.sh")}, path("job.out"), path("job.err"), false, env);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(waitFor([&] { return tracesStarted(scratch_, "ck", ".ckpt.trace.tsv", 2); }));
  // The warning goes to the batch shell only; the script has exec'ed the sweep.
  kill(pid, SIGTERM);
  EXPECT_EQ(waitStatus(pid), 128 + SIGTERM);
  const std::string err = readText(path("job.err"));
  EXPECT_NE(err.find("culture_sweep: stopped by signal 15; rerun the command to resume "
                     "(this SLURM task: scontrol requeue 77_2)\n"),
            std::string::npos)
      << err;
  ASSERT_EQ(tableOf(readText(out + ".2")).rows.size(), 0u)
      << "a run ended before the stop; the test proves nothing";
  ASSERT_EQ(namesEndingWith(scratch_, "ck", ".ckpt").size(), 2u) << err;

  const pid_t again = start("/bin/bash", {path("job.sh")}, path("job.out"), path("job2.err"), false, env);
  ASSERT_GT(again, 0);
  EXPECT_EQ(waitStatus(again), 0) << readText(path("job2.err"));
  EXPECT_NE(
      readText(path("job2.err")).find("culture_sweep: 2 runs go on from their checkpoints in " + ck + "\n"),
      std::string::npos)
      << readText(path("job2.err"));
  EXPECT_EQ(comparable(readText(out + ".2")),
            uninterrupted(path("slice.tsv"), longRunsOf("4", "2", {"--slice", "2/2"})));
  EXPECT_EQ(scratch_.names("ck"), std::set<std::string>());
}

}  // namespace
