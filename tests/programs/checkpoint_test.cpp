// Whole runs stopped and resumed through checkpoints: killed at random moments and resumed
// again and again, stopped by SIGTERM or SIGINT, asked for a checkpoint by SIGUSR1; and the
// files, arguments and option values that --resume and the checkpoint options refuse.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kovra/checkpoint.h"
#include "programs/description.h"
#include "programs/observation_files.h"
#include "support/child.h"
#include "support/run_program.h"
#include "support/scratch.h"

namespace {

using Args = std::vector<std::string>;

Args joined(Args a, const Args& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// The program started in the background, its standard output and error in dir's files
// "stdout" and "stderr".
Child start(Culture program, const Args& args, const Scratch& dir) {
  return Child(programPath(program), programName(program), args, dir.path("stdout"), dir.path("stderr"));
}

ProgramRun runWhole(Culture program, const Args& args, const Scratch& dir) {
  return start(program, args, dir).finish();
}

// Where the run that wrote a checkpoint goes on, as the file records it, ordered along the
// run: every transient step comes before every measured one.
struct Position {
  bool transient = false;
  int64_t t = 0;
  std::pair<int, int64_t> order() const { return {transient ? 0 : 1, t}; }
};

std::optional<Position> positionIn(const std::string& bytes, CheckpointIdentity* idOut = nullptr) {
  CheckpointIdentity id;
  std::string state;
  if (!readCheckpointFile(bytes, id, state).empty()) return std::nullopt;
  StateReader r(state);
  uint8_t transient = 0;
  Position p;
  if (!r.get(transient) || !r.get(p.t) || transient > 1) return std::nullopt;
  p.transient = transient == 1;
  if (idOut) *idOut = id;
  return p;
}

CheckpointIdentity identityIn(const std::string& path) {
  CheckpointIdentity id;
  std::string state;
  const std::string why = readCheckpointFile(readText(path), id, state);
  EXPECT_EQ(why, "") << path;
  return id;
}

// Steps made before the position, for a run whose transient was not cut short.
int64_t stepsBefore(const Position& p, int64_t tranT) { return p.transient ? tranT + p.t : tranT + p.t - 1; }

// The trace's last step: how many steps the run made in all.
int64_t lastStep(const std::string& tracePath) {
  const std::vector<TraceRow> rows = readTrace(tracePath);
  return rows.empty() ? -1 : rows.back().step;
}

// The files a run's observation options wrote: every one, and every PNG in the frames directory.
void expectSameFiles(const Scratch& uninterrupted, const Scratch& resumed, const Args& names) {
  for (const std::string& name : names) {
    if (name == "frames") {
      std::set<std::string> expected, got;
      for (const std::string& f : uninterrupted.names(name))
        if (f.ends_with(".png")) expected.insert(f);
      for (const std::string& f : resumed.names(name))
        if (f.ends_with(".png")) got.insert(f);
      EXPECT_EQ(got, expected) << "frames";
      EXPECT_FALSE(expected.empty());
      for (const std::string& f : expected)
        EXPECT_TRUE(readText(resumed.path("frames/" + f)) == readText(uninterrupted.path("frames/" + f))) << "frame " << f;
      continue;
    }
    EXPECT_TRUE(exists(uninterrupted.path(name))) << name;
    EXPECT_TRUE(readText(resumed.path(name)) == readText(uninterrupted.path(name))) << name << " differs";
  }
}

// ---- killed at random moments and resumed ------------------------------------------------

struct KillCase {
  const char* what;
  Culture program;
  int64_t seed;
  Args args;        // simT tranT and the rest
  Args observed;    // files of the observation options, written into the run's directory
  Args schedule;    // trace schedule options
  bool killInTransient, killInMeasured;  // phases that some kill must stop
  bool endsEarly;   // the absorbing-state check ends the run before simT + tranT steps
  bool rebuilds;    // the network is built more than once (FALLA lines)
  // The killed and resumed segments run the program built with low limits, whose small state
  // counts as large: the steps fetch ahead and take their lists by formula or at a fixed
  // stride, and must end as the whole run of the program as built.
  bool lowLimits = false;
};

// The observation options naming files in dir.
Args observationOptions(const KillCase& c, const Scratch& dir) {
  Args o;
  for (const std::string& name : c.observed) {
    const std::string option = name == "trace.tsv"    ? "--trace"
                               : name == "groups.tsv" ? "--groups"
                               : name == "frames"     ? "--frames"
                                                      : "--picture";
    o.insert(o.end(), {option, dir.path(name)});
  }
  return joined(o, c.schedule);
}

constexpr int kills = 5;
constexpr double every = 0.05;  // seconds between two checkpoints

// Each run in the sanitizer build takes one to two seconds.
const KillCase killCases[] = {
    {"smallworld_grid", Culture::smallworld, 5, {"5000000", "5000000", "60", "2", "1", "0", "P", "10", "20", "0"},
     {"trace.tsv", "groups.tsv", "picture.png", "frames"}, {"--trace-every", "250000"}, true, true, false, false},
    // Frozen at the check of step 20000006: the measured phase ends early.
    {"smallworld_frozen", Culture::smallworld, 2, {"200000000", "0", "40", "2", "1", "0", "P", "3", "6", "0"},
     {"trace.tsv", "groups.tsv"}, {"--trace-every", "400000"}, false, true, true, false},
    // Frozen at the check of step 12000004 of a transient of 10^12 steps, then 5000 measured.
    {"smallworld_frozen_transient", Culture::smallworld, 3,
     {"5000", "1000000000000", "40", "2", "1", "0", "P", "3", "3", "0"}, {"trace.tsv", "groups.tsv"}, {},
     true, false, true, false},
    {"nolattice", Culture::nolattice, 4, {"10000000", "10000000", "1000", "10", "50", "0.1"},
     {"trace.tsv", "groups.tsv", "picture.png"}, {"--trace-every", "200000"}, true, true, false, false},
    // The joined network is built nineteen times before every node reaches every other.
    {"deltarandom_rebuilt", Culture::deltarandom, 2, {"10000000", "10000000", "1000", "2", "0", "J", "10", "10", "0"},
     {"trace.tsv", "groups.tsv", "picture.png"}, {"--trace-log", "40"}, true, true, false, true},
    {"smallworld_lists_by_formula", Culture::smallworld, 6,
     {"5000000", "5000000", "60", "2", "1", "0.01", "P", "10", "20", "0"}, {"trace.tsv", "groups.tsv"},
     {"--trace-every", "250000"}, true, true, false, false, true},
    {"deltarandom_fixed_stride", Culture::deltarandom, 7, {"5000000", "5000000", "1000", "4", "0.3", "D", "10", "10", "0"},
     {"trace.tsv", "groups.tsv"}, {"--trace-every", "250000"}, true, true, false, false, true},
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.what; }

class KilledRun : public ::testing::TestWithParam<KillCase> {};

TEST_P(KilledRun, ResumedFiveTimesEndsAsTheWholeRun) {
  const KillCase& c = GetParam();
  const int64_t tranT = std::stoll(c.args[1]);
  const Args seedArgs = {"--seed", std::to_string(c.seed)};

  Scratch uninterrupted("ckp_whole");
  const ProgramRun whole =
      runWhole(c.program, joined(joined(seedArgs, observationOptions(c, uninterrupted)), c.args), uninterrupted);
  ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
  const int64_t total = lastStep(uninterrupted.path("trace.tsv"));
  ASSERT_GT(total, 0);
  // The run is the kind the case is meant to cover.
  const int64_t full = std::stoll(c.args[0]) + tranT;
  EXPECT_EQ(total < full, c.endsEarly) << "steps " << total << " of " << full;
  if (c.rebuilds) {
    std::size_t attempts = 0;
    for (const std::string& line : linesOf(whole.out)) attempts += line.rfind("FALLA: ", 0) == 0;
    EXPECT_GE(attempts, 2u) << whole.out;
  }

  // Kill moments: a step in each sixth of the run, the kill a random fraction of an interval
  // after the first checkpoint at or past it.
  std::mt19937 pick(static_cast<unsigned>(c.seed * 7919 + 17));
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Scratch dir("ckp_killed");
  const std::string ckp = dir.path("run.ckp");
  std::string seen;                 // the checkpoint as last read
  std::optional<Position> latest;   // its position
  std::vector<Position> resumedFrom;
  // Every checkpoint read must lie further along the run than the one before: a resumed run
  // that started over would write one further back.
  auto look = [&]() -> bool {
    std::string now = readText(ckp);
    if (now.empty() || now == seen) return false;
    const std::optional<Position> p = positionIn(now);
    EXPECT_TRUE(p.has_value()) << "an unreadable checkpoint";
    if (!p) return false;
    if (latest) {
      EXPECT_GT(p->order(), latest->order()) << "a checkpoint at " << p->t << " after one at " << latest->t;
    }
    latest = p;
    seen = std::move(now);
    return true;
  };
  ProgramRun last;
  for (int segment = 0;; ++segment) {
    Args args = joined(seedArgs, observationOptions(c, dir));
    args = joined(args, {"--checkpoint", ckp, "--checkpoint-every", std::to_string(every)});
    if (segment > 0) args = joined(args, {"--resume", ckp});
    args = joined(args, c.args);
    const bool toKill = segment < kills;
    const auto target =
        static_cast<int64_t>((segment + 0.15 + 0.7 * unit(pick)) / (kills + 1) * static_cast<double>(total));
    Child child = c.lowLimits ? Child(programPath(c.program) + "_low_limits", programName(c.program), args,
                                      dir.path("stdout"), dir.path("stderr"))
                              : start(c.program, args, dir);
    bool reached = false;
    while (!reached && child.running()) {
      if (look() && toKill && stepsBefore(*latest, tranT) >= target) reached = true;
      pause(0.002);
    }
    if (reached) {
      pause(every * unit(pick));
      child.signal(SIGKILL);
    }
    last = child.finish();
    if (last.status != 128 + SIGKILL) break;
    look();
    ASSERT_TRUE(latest.has_value());
    resumedFrom.push_back(*latest);
  }
  EXPECT_EQ(resumedFrom.size(), static_cast<std::size_t>(kills)) << "the run ended before every kill";
  expectRun(last, whole.out, whole.err, whole.status);
  expectSameFiles(uninterrupted, dir, c.observed);
  // Kills in the middle of a write leave nothing behind once the run has gone on.
  std::set<std::string> left = dir.names();
  for (const std::string& f : exists(dir.path("frames")) ? dir.names("frames") : std::set<std::string>{})
    left.insert("frames/" + f);
  for (const std::string& name : left) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name << " was left";
  bool inTransient = false, inMeasured = false;
  for (const Position& p : resumedFrom) (p.transient ? inTransient : inMeasured) = true;
  if (c.killInTransient) {
    EXPECT_TRUE(inTransient) << "no kill stopped the transient";
  }
  if (c.killInMeasured) {
    EXPECT_TRUE(inMeasured) << "no kill stopped the measured phase";
  }
}

INSTANTIATE_TEST_SUITE_P(CheckpointProgram, KilledRun, ::testing::ValuesIn(killCases),
                         [](const ::testing::TestParamInfo<KillCase>& p) { return std::string(p.param.what); });

// ---- signals ----------------------------------------------------------------------------

// Waits while the child runs until its trace holds at least `rows` rows: the signal
// handlers are in place once the trace has its header.
void awaitRows(Child& child, const std::string& trace, std::size_t rows) {
  while (child.running() && linesOf(readText(trace)).size() < rows + 1) pause(0.002);
}

struct StopCase {
  const char* what;
  int sig;
  Culture program;
  bool seeded;  // without --seed the run takes its pid and the checkpoint keeps it
  Args args;
};

// SIGTERM and SIGINT write a checkpoint and stop the run with status 75; the resumed run ends
// as the whole run would have, and writes only the trace rows that follow the checkpoint.
TEST(CheckpointProgram, StopSignalsWriteACheckpointAndStop) {
  const StopCase cases[] = {
      {"SIGTERM", SIGTERM, Culture::nolattice, true, {"5000000", "5000000", "500", "8", "40", "0.2"}},
      // The rewired ring depends on the seed: the resumed run must rebuild it from the
      // checkpoint's seed, not from its own pid.
      {"SIGINT without --seed", SIGINT, Culture::smallworld, false,
       {"4000000", "2000000", "50", "1", "2", "0.1", "O", "6", "12", "0"}},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch dir("ckp_stop");
    const std::string ckp = dir.path("run.ckp"), trace = dir.path("trace.tsv");
    const Args traced = {"--trace", trace, "--trace-every", "100000"};
    const Args seedArgs = c.seeded ? Args{"--seed", "77"} : Args{};
    ProgramRun stopped;
    {
      Child child = start(c.program, joined(joined(joined(seedArgs, traced), {"--checkpoint", ckp}), c.args), dir);
      awaitRows(child, trace, 3);
      // Checkpoints come every 600 s unless asked for.
      EXPECT_FALSE(exists(ckp));
      child.signal(c.sig);
      stopped = child.finish();
    }
    EXPECT_EQ(stopped.status, programs::stoppedStatus) << stopped.out << stopped.err;
    EXPECT_EQ(stopped.err, "");
    const CheckpointIdentity id = identityIn(ckp);
    if (c.seeded) {
      EXPECT_EQ(id.seed, 77);
    }

    Scratch uninterrupted("ckp_stop_whole");
    const std::string wholeTrace = uninterrupted.path("trace.tsv");
    const ProgramRun whole = runWhole(
        c.program, joined(joined({"--seed", std::to_string(id.seed)}, {"--trace", wholeTrace, "--trace-every", "100000"}), c.args),
        uninterrupted);
    ASSERT_EQ(whole.status, 0);
    // What the stopped run printed is the start of what the whole run prints.
    EXPECT_LT(stopped.out.size(), whole.out.size());
    EXPECT_EQ(whole.out.substr(0, stopped.out.size()), stopped.out);

    // The rows before the checkpoint are left as they are: replaced by a mark of the same
    // length, the mark stays, and the rows after it are those of the whole run.
    const auto kept = static_cast<std::size_t>(id.traceBytes);
    const std::string traced0 = readText(trace);
    ASSERT_GE(traced0.size(), kept);
    EXPECT_GT(linesOf(traced0.substr(0, kept)).size(), 3u) << "the checkpoint holds the rows written before the signal";
    const std::string mark(kept, '#');
    writeText(trace, mark + traced0.substr(kept));
    const ProgramRun resumed =
        runWhole(c.program, joined(joined(joined(seedArgs, traced), {"--resume", ckp}), c.args), dir);
    expectRun(resumed, whole.out, whole.err, whole.status);
    const std::string after = readText(trace), wholeRows = readText(wholeTrace);
    ASSERT_GE(after.size(), kept);
    EXPECT_EQ(after.substr(0, kept), mark);
    EXPECT_TRUE(after.substr(kept) == wholeRows.substr(std::min(kept, wholeRows.size())))
        << "the rows after the checkpoint differ";
  }
}

// SIGUSR1 writes a checkpoint and the run goes on to its normal end; the checkpoint resumes.
TEST(CheckpointProgram, Sigusr1WritesACheckpointAndTheRunGoesOn) {
  Scratch dir("ckp_usr1"), uninterrupted("ckp_usr1_whole");
  const Args args = {"10000000", "2000000", "800", "3", "0.5", "D", "6", "15", "0.05"};
  const std::string ckp = dir.path("run.ckp"), trace = dir.path("trace.tsv");
  const Args seedArgs = {"--seed", "11"};
  const ProgramRun whole = runWhole(Culture::deltarandom,
                                    joined(joined(seedArgs, {"--trace", uninterrupted.path("trace.tsv")}), args), uninterrupted);
  ASSERT_EQ(whole.status, 0);
  Child child = start(Culture::deltarandom, joined(joined(seedArgs, {"--trace", trace, "--checkpoint", ckp}), args), dir);
  awaitRows(child, trace, 2);
  EXPECT_FALSE(exists(ckp));
  child.signal(SIGUSR1);
  while (child.running() && !exists(ckp)) pause(0.002);
  EXPECT_TRUE(child.running()) << "the run ended before the checkpoint was written";
  const ProgramRun asked = child.finish();
  expectRun(asked, whole.out, whole.err, whole.status);
  EXPECT_TRUE(readText(trace) == readText(uninterrupted.path("trace.tsv")));
  const std::optional<Position> at = positionIn(readText(ckp));
  ASSERT_TRUE(at.has_value());

  const ProgramRun resumed =
      runWhole(Culture::deltarandom, joined(joined(seedArgs, {"--trace", trace, "--resume", ckp}), args), dir);
  expectRun(resumed, whole.out, whole.err, whole.status);
  EXPECT_TRUE(readText(trace) == readText(uninterrupted.path("trace.tsv")));
}

// A stop among a storm of checkpoint requests is never lost or downgraded: the run always
// ends with the stop status, soon.
TEST(CheckpointProgram, AStopAmongCheckpointRequestsIsNeverLost) {
  const Args args = {"--seed", "3", "1000000000", "0", "300", "6", "20", "0.1"};
  for (int trial = 0; trial < 12; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    Scratch dir("ckp_storm");
    const std::string trace = dir.path("t.tsv");
    Child child = start(Culture::nolattice, joined({"--trace", trace, "--checkpoint", dir.path("c.ckpt")}, args), dir);
    awaitRows(child, trace, 1);
    for (int i = 0; i < 3000; ++i) {
      child.signal(i == 1500 ? SIGTERM : SIGUSR1);
      if (i % 64 == 0) std::this_thread::yield();
    }
    const ProgramRun r = child.finish();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, programs::stoppedStatus) << r.err;
  }
}

// A tmpfs mounted in a scratch directory, as a disk that fills; unmounted at the end.
class SmallDisk {
 public:
  SmallDisk(const std::string& at, const char* size) : at_(at) {
    mounted_ = mkdir(at.c_str(), 0755) == 0 && mount("tmpfs", at.c_str(), "tmpfs", 0, size) == 0;
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  ~SmallDisk() {
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string at_;
  bool mounted_ = false;
};

// A trace that cannot take its next row: the failure is part of the run's state, so a stop
// still names it, a checkpoint keeps it, and the resumed run ends with it, its trace cut back
// to whole rows.
class FailedTraceWrite : public ::testing::TestWithParam<int> {};

TEST_P(FailedTraceWrite, IsKeptThroughTheCheckpointAndEndsTheResumedRun) {
  const int sig = GetParam();
  Scratch dir("ckp_full_disk"), uninterrupted("ckp_full_disk_whole");
  const SmallDisk disk(dir.path("small"), "size=64k");
  if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here";
  // One page of the disk left: the trace fails after some 60 rows, early in the run.
  writeText(dir.path("small/filler"), std::string(60 * 1024, 'x'));
  const std::string trace = dir.path("small/t.tsv"), ckp = dir.path("c.ckpt");
  const Args args = {"60000000", "0", "2000", "10", "40", "0"};
  const Args seedArgs = {"--seed", "5"};
  Args options = {"--trace", trace, "--trace-every", "2000", "--checkpoint", ckp};
  if (sig == SIGKILL) options = joined(options, {"--checkpoint-every", "0.1"});
  const ProgramRun whole = runWhole(Culture::nolattice, joined(seedArgs, args), uninterrupted);
  ASSERT_EQ(whole.status, 0);
  const std::string failure = "Error: --trace: cannot write \"" + trace + "\": No space left on device\n";

  ProgramRun stopped;
  {
    Child child = start(Culture::nolattice, joined(joined(seedArgs, options), args), dir);
    // The trace fails within the first tenth of a second; a checkpoint comes after it.
    pause(1.0);
    EXPECT_TRUE(child.running()) << "the run ended before the signal";
    child.signal(sig);
    stopped = child.finish();
  }
  EXPECT_EQ(stopped.status, sig == SIGKILL ? 128 + SIGKILL : programs::stoppedStatus);
  if (sig != SIGKILL) {
    EXPECT_EQ(stopped.err, failure);
  }
  const std::string cut = readText(trace);
  ASSERT_FALSE(cut.empty());
  EXPECT_EQ(cut.back(), '\n') << "the trace ends inside a row";
  const std::vector<TraceRow> rows = readTrace(trace);
  ASSERT_GT(rows.size(), 10u);
  for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i].step, static_cast<int64_t>(2000 * i));

  const ProgramRun resumed =
      runWhole(Culture::nolattice, joined(joined(seedArgs, joined(options, {"--resume", ckp})), args), dir);
  EXPECT_EQ(resumed.status, 74);
  EXPECT_EQ(resumed.out, whole.out);
  EXPECT_EQ(resumed.err, failure);
  EXPECT_TRUE(readText(trace) == cut) << "the resumed run wrote rows after the failure";
}

INSTANTIATE_TEST_SUITE_P(CheckpointProgram, FailedTraceWrite, ::testing::Values(SIGTERM, SIGKILL),
                         [](const ::testing::TestParamInfo<int>& p) { return p.param == SIGKILL ? "sigkill" : "sigterm"; });

// ---- refusals -----------------------------------------------------------------------------

uint32_t crcOf(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// The file with its last four bytes replaced by the CRC-32 of the rest.
std::string withCrc(std::string bytes) {
  const uint32_t crc = crcOf(bytes.substr(0, bytes.size() - 4));
  std::memcpy(bytes.data() + bytes.size() - 4, &crc, 4);
  return bytes;
}

std::string flipped(std::string bytes, std::size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x5a);
  return bytes;
}

// A refused start: status 1, nothing on standard error, one line on standard output and that
// line the refusal, which names the reason.
void expectRefused(const ProgramRun& r, const std::string& start, const std::string& reason = "") {
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind(start, 0), 0u) << r.out;
  EXPECT_NE(r.out.find(reason), std::string::npos) << "not the reason \"" << reason << "\": " << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  EXPECT_TRUE(!r.out.empty() && r.out.back() == '\n') << r.out;
}

// What a run prints before its result line: the header, which a resumed run prints before it
// reads the state back.
std::string headerOf(const std::string& out) { return out.substr(0, out.rfind('\n', out.size() - 2) + 1); }

const Args refusalArgs = {"1500000", "500000", "12", "2", "1", "0.2", "P", "4", "9", "0.1"};

// A run of culture_smallworld traced and checkpointed all along, whose last checkpoint and
// trace the refusals below start from.
class ResumeRefusal : public ::testing::Test {
 protected:
  void SetUp() override {
    whole = runWhole(Culture::smallworld,
                     joined(joined(traced, {"--checkpoint", ckp, "--checkpoint-every", "0.02"}), refusalArgs), dir);
    ASSERT_EQ(whole.status, 0);
    good = readText(ckp);
    goodTrace = readText(trace);
    ASSERT_EQ(readCheckpointFile(good, id, state), "");
    ASSERT_GT(id.traceBytes, 0);
  }

  // Resumes from file with these options before --resume and these arguments after it.
  ProgramRun resumeWith(const std::string& file, const Args& options, const Args& args, Culture program) const {
    return runWhole(program, joined(joined(options, {"--resume", file}), args), dir);
  }
  // Resumes from file as the checkpointed run was started.
  ProgramRun resumeFrom(const std::string& file) const {
    return resumeWith(file, traced, refusalArgs, Culture::smallworld);
  }

  Scratch dir{"ckp_refuse"};
  const std::string ckp = dir.path("run.ckp"), trace = dir.path("trace.tsv");
  const Args traced = {"--seed", "3", "--trace", trace};
  ProgramRun whole;
  std::string good, goodTrace;  // the checkpoint and the trace as the run left them
  CheckpointIdentity id;
  std::string state;  // the checkpoint's state
};

TEST_F(ResumeRefusal, TheFileAsWrittenResumes) {
  expectRun(resumeFrom(ckp), whole.out, whole.err, 0);
  EXPECT_TRUE(readText(trace) == goodTrace);
}

TEST_F(ResumeRefusal, DamagedAndForgedFiles) {
  // Offsets into the file: the magic, the version, the program name, the seed, the
  // arguments, the state and the CRC.
  const std::size_t nameAt = 8 + 4 + 8, seedAt = nameAt + id.program.size(), argsAt = seedAt + 8 + 8 + 8 + 2;
  struct FileCase {
    const char* what;
    std::string bytes;
    const char* reason;
  };
  std::string otherSeed = good;
  const int64_t seed9 = 9;
  std::memcpy(otherSeed.data() + seedAt, &seed9, 8);
  std::string version4 = good;
  const uint32_t four = 4;
  std::memcpy(version4.data() + 8, &four, 4);
  std::string manyArgs = good;
  const uint64_t huge = uint64_t{1} << 40;
  std::memcpy(manyArgs.data() + seedAt + 8, &huge, 8);
  const FileCase files[] = {
      {"magic", flipped(good, 0), "not a checkpoint"},
      {"version", flipped(good, 8), "version"},
      {"program name", flipped(good, nameAt + 3), "checksum"},
      {"seed", flipped(good, seedAt), "checksum"},
      {"arguments", flipped(good, argsAt), "checksum"},
      {"state", flipped(good, good.size() / 2), "checksum"},
      {"last state byte", flipped(good, good.size() - 5), "checksum"},
      {"checksum", flipped(good, good.size() - 1), "checksum"},
      {"empty", "", "not a checkpoint"},
      {"cut to the magic", good.substr(0, 8), "cut short"},
      {"cut after the version", good.substr(0, 12), "cut short"},
      {"cut inside the identity", good.substr(0, seedAt + 4), "checksum"},
      {"cut in half", good.substr(0, good.size() / 2), "checksum"},
      {"cut before the checksum", good.substr(0, good.size() - 4), "checksum"},
      {"one byte short", good.substr(0, good.size() - 1), "checksum"},
      {"one byte more", good + "x", "checksum"},
      {"version 4 with its checksum", withCrc(version4), "version 4"},
      {"another seed with its checksum", withCrc(otherSeed), "--seed 9"},
      {"an argument count too large with its checksum", withCrc(manyArgs), "arguments"},
      {"not a checkpoint", "# Temporal Parameters\n", "not a checkpoint"},
  };
  for (const FileCase& f : files) {
    SCOPED_TRACE(f.what);
    writeText(dir.path("bad.ckp"), f.bytes);
    expectRefused(resumeFrom(dir.path("bad.ckp")), "Error: --resume:", f.reason);
  }
  EXPECT_TRUE(readText(trace) == goodTrace) << "a refused run changed the trace";
}

TEST_F(ResumeRefusal, TheFileOnAnotherRun) {
  Args otherB = refusalArgs;
  otherB.back() = "0.2";
  struct RunCase {
    const char* what;
    Culture program;
    Args options;
    Args args;
    std::string file;
    const char* reason;
  };
  const RunCase runs[] = {
      {"another program", Culture::nolattice, traced, {"1500000", "500000", "144", "4", "9", "0.1"}, ckp,
       "culture_smallworld"},
      {"another B", Culture::smallworld, traced, otherB, ckp, "arguments"},
      {"another --seed", Culture::smallworld, {"--seed", "4", "--trace", trace}, refusalArgs, ckp, "--seed 3"},
      {"another trace schedule", Culture::smallworld, joined(traced, {"--trace-every", "1000"}), refusalArgs, ckp,
       "arguments"},
      {"no trace", Culture::smallworld, {"--seed", "3"}, refusalArgs, ckp, "arguments"},
      {"a missing file", Culture::smallworld, traced, refusalArgs, dir.path("missing.ckp"), "missing.ckp"},
      {"a directory", Culture::smallworld, traced, refusalArgs, dir.dir(), "\" is a directory"},
      {"a FIFO, never opened for reading", Culture::smallworld, traced, refusalArgs, dir.path("fifo"),
       "\" is a FIFO, not a regular file"},
  };
  ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0644), 0);
  for (const RunCase& r : runs) {
    SCOPED_TRACE(r.what);
    expectRefused(resumeWith(r.file, r.options, r.args, r.program), "Error: --resume:", r.reason);
  }
  EXPECT_TRUE(readText(trace) == goodTrace) << "a refused run changed the trace";
}

TEST_F(ResumeRefusal, ATraceShorterThanTheCheckpointCounts) {
  // Cut one byte short of the rows the checkpoint counts, then gone; neither is written.
  writeText(trace, goodTrace.substr(0, static_cast<std::size_t>(id.traceBytes) - 1));
  expectRefused(resumeFrom(ckp), "Error: --resume:", "shorter");
  EXPECT_EQ(readText(trace).size(), static_cast<std::size_t>(id.traceBytes) - 1) << "a refused run wrote the trace";
  std::remove(trace.c_str());
  expectRefused(resumeFrom(ckp), "Error: --resume:", "shorter");
  EXPECT_FALSE(exists(trace));
}

TEST_F(ResumeRefusal, AStateThatDoesNotFitTheRunAfterTheHeader) {
  // A whole file whose state does not fit the run: refused once the set-up has printed the
  // header, with nothing after the refusal.
  const std::string header = headerOf(whole.out);
  std::string otherPhase = state;
  otherPhase[0] = 7;
  std::string pastTheEnd = state;
  const int64_t far = 1 << 30;
  std::memcpy(pastTheEnd.data() + 1, &far, 8);
  // The observation state comes last before the checksum of the links (4 bytes): steps run,
  // the next row's step, the last row's step, the failure (none here), the trace's length,
  // the step of the last copy, and no
  // space-time picture.
  constexpr std::size_t links = 4;
  ASSERT_EQ(state[state.size() - links - 1], '\0');
  int64_t savedLength = 0, lastCopy = 0;
  std::memcpy(&savedLength, state.data() + state.size() - links - 17, 8);
  std::memcpy(&lastCopy, state.data() + state.size() - links - 9, 8);
  ASSERT_EQ(savedLength, id.traceBytes);
  ASSERT_GT(lastCopy, 0);
  const auto withObserved = [&](std::size_t fromEnd, int64_t value) {
    std::string forged = state;
    std::memcpy(forged.data() + forged.size() - links - fromEnd, &value, 8);
    return forged;
  };
  int64_t stepsRun = 0;
  std::memcpy(&stepsRun, state.data() + state.size() - links - 49, 8);
  ASSERT_LE(lastCopy, stepsRun);
  const int64_t allSteps = std::stoll(refusalArgs[0]) + std::stoll(refusalArgs[1]);
  const std::pair<const char*, std::string> states[] = {
      {"state cut short", state.substr(0, state.size() - 1)},
      {"state with a byte more", state + '\0'},
      {"unknown phase", otherPhase},
      {"step past the end", pastTheEnd},
      {"no state", ""},
      {"more steps run than the run has", withObserved(49, allSteps + 1)},
      {"steps run at the largest count", withObserved(49, std::numeric_limits<int64_t>::max())},
      {"negative steps run", withObserved(49, -1)},
      {"the next row at a step already run", withObserved(41, stepsRun)},
      {"the last row after the steps run", withObserved(33, stepsRun + 1)},
      {"a trace shorter than its header", withObserved(17, 0)},
      {"a trace longer than its file", withObserved(17, static_cast<int64_t>(goodTrace.size()) + 1)},
      {"a last copy after the steps run", withObserved(9, stepsRun + 1)},
      {"no last copy after copies", withObserved(9, 0)},
      {"a last copy before step 0", withObserved(9, -2)},
      {"another checksum of the links", [&] {
         std::string forged = state;
         forged.back() = static_cast<char>(forged.back() ^ 1);
         return forged;
       }()},
  };
  for (const auto& [what, s] : states) {
    SCOPED_TRACE(what);
    writeText(dir.path("bad.ckp"), checkpointFile(id, s));
    const ProgramRun r = resumeFrom(dir.path("bad.ckp"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.out.rfind(header, 0), 0u) << r.out;
    const std::string rest = r.out.substr(header.size());
    EXPECT_EQ(rest.rfind("Error: --resume:", 0), 0u) << rest;
    EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 1) << rest;
  }
}

// A state damaged under a valid checksum (a file written by hand, or by another build) is
// refused after the header or resumed, never a crash: eight bytes set to 0xff or 0x7f at
// places spread over the whole state, which reach the random stream, the cultures, the
// census and the observation state alike.
TEST(CheckpointProgram, DamagedStateIsRefusedOrRunsNeverCrashes) {
  Scratch dir("ckp_damaged");
  const std::string ckp = dir.path("run.ckp");
  const Args seedArgs = {"--seed", "3"};
  const ProgramRun whole = runWhole(
      Culture::smallworld, joined(joined(seedArgs, {"--checkpoint", ckp, "--checkpoint-every", "0.02"}), refusalArgs), dir);
  ASSERT_EQ(whole.status, 0);
  CheckpointIdentity id;
  std::string state;
  ASSERT_EQ(readCheckpointFile(readText(ckp), id, state), "");
  ASSERT_GT(state.size(), 8u);
  const std::string header = headerOf(whole.out);
  constexpr std::size_t places = 48;
  for (const char pattern : {'\xff', '\x7f'}) {
    for (std::size_t k = 0; k < places; ++k) {
      const std::size_t at = (state.size() - 8) * k / (places - 1);
      SCOPED_TRACE("bytes " + std::to_string(at) + " to " + std::to_string(at + 7) + " of " +
                   std::to_string(state.size()) + " set to " + std::to_string(static_cast<unsigned char>(pattern)));
      std::string damaged = state;
      damaged.replace(at, 8, 8, pattern);
      writeText(dir.path("bad.ckp"), checkpointFile(id, damaged));
      const ProgramRun r =
          runWhole(Culture::smallworld, joined(joined(seedArgs, {"--resume", dir.path("bad.ckp")}), refusalArgs), dir);
      const bool printedHeader = r.out.rfind(header, 0) == 0;
      const std::string rest = printedHeader ? r.out.substr(header.size()) : "";
      const bool refused = r.status == 1 && rest.rfind("Error: --resume:", 0) == 0 &&
                           std::count(rest.begin(), rest.end(), '\n') == 1;
      const bool ran = r.status == 0 && printedHeader;
      EXPECT_TRUE(r.err.empty() && (refused || ran))
          << "status " << r.status << ", standard error: " << r.err.substr(0, r.err.find('\n'))
          << "\nstandard output:\n" << r.out;
    }
  }
}

// The checkpoint options are checked before anything is printed; the bounds of
// --checkpoint-every are accepted and change nothing a run prints.
TEST(CheckpointProgram, OptionValues) {
  Scratch dir("ckp_options");
  const std::string ckp = dir.path("run.ckp");
  const Args args = {"200000", "0", "8", "2", "1", "0", "P", "3", "5", "0.1"};
  struct OptionCase {
    const char* what;
    Args options;
    const char* refusal;  // how the line starts
  };
  const OptionCase refused[] = {
      {"interval without a file", {"--checkpoint-every", "5"}, "Error: --checkpoint-every"},
      {"interval 0", {"--checkpoint", ckp, "--checkpoint-every", "0"}, "Error: --checkpoint-every"},
      {"interval below a millisecond", {"--checkpoint", ckp, "--checkpoint-every", "0.0009"}, "Error: --checkpoint-every"},
      {"interval above 10^9", {"--checkpoint", ckp, "--checkpoint-every", "1000000001"}, "Error: --checkpoint-every"},
      {"negative interval", {"--checkpoint", ckp, "--checkpoint-every", "-1"}, "Error: --checkpoint-every"},
      {"interval with a unit", {"--checkpoint", ckp, "--checkpoint-every", "5s"}, "Error: --checkpoint-every"},
      {"empty interval", {"--checkpoint", ckp, "--checkpoint-every="}, "Error: --checkpoint-every"},
      {"nan interval", {"--checkpoint", ckp, "--checkpoint-every", "nan"}, "Error: --checkpoint-every"},
      {"infinite interval", {"--checkpoint", ckp, "--checkpoint-every", "inf"}, "Error: --checkpoint-every"},
      {"word interval", {"--checkpoint", ckp, "--checkpoint-every", "often"}, "Error: --checkpoint-every"},
      {"checkpoint in a missing directory", {"--checkpoint", dir.path("missing/run.ckp")}, "Error: --checkpoint:"},
      {"checkpoint that is a directory", {"--checkpoint", dir.dir()}, "Error: --checkpoint:"},
      {"empty checkpoint name", {"--checkpoint="}, "Error: --checkpoint needs"},
      {"empty resume name", {"--resume="}, "Error: --resume needs"},
      {"checkpoint twice", {"--checkpoint", ckp, "--checkpoint", ckp}, "Error: --checkpoint is given twice"},
      {"resume twice", {"--resume", ckp, "--resume", ckp}, "Error: --resume is given twice"},
  };
  for (const OptionCase& c : refused) {
    SCOPED_TRACE(c.what);
    expectRefused(runWhole(Culture::smallworld, joined(joined({"--seed", "1"}, c.options), args), dir), c.refusal);
    EXPECT_FALSE(exists(ckp));
    EXPECT_FALSE(exists(dir.path("missing")));
  }
  // The bounds and other spellings are taken, and change nothing the run prints; the longest
  // interval writes no checkpoint within the run.
  const Args shortArgs = {"20000", "0", "8", "2", "1", "0", "P", "3", "5", "0.1"};
  const ProgramRun plain = runWhole(Culture::smallworld, joined({"--seed", "1"}, shortArgs), dir);
  ASSERT_EQ(plain.status, 0);
  for (const char* value : {"0.001", "1e-3", "2.5", "1000000000"}) {
    SCOPED_TRACE(value);
    std::remove(ckp.c_str());
    const ProgramRun r = runWhole(
        Culture::smallworld,
        joined({"--seed", "1", "--checkpoint", ckp, std::string("--checkpoint-every=") + value}, shortArgs), dir);
    expectRun(r, plain.out, plain.err, plain.status);
    if (value == std::string("1000000000")) {
      EXPECT_FALSE(exists(ckp));
    }
  }
}

}  // namespace
