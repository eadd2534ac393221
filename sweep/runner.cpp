// Running a sweep: the runs still missing from the file, started as child processes, one row each.
#include "sweep/sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

extern char** environ;

namespace sweep {

namespace {

using Clock = std::chrono::steady_clock;

volatile sig_atomic_t stopSignal = 0;

extern "C" void onStopSignal(int sig) { stopSignal = sig; }

struct Run {
  uint64_t index = 0;
  std::vector<std::string> values;
  int64_t replica = 0;
  int64_t seed = 0;
  std::string stem;    // of its kept files (keptFileStem)
  bool fresh = false;  // from step 0 even when a checkpoint is there (it was refused)
  std::vector<std::string> stale;  // temporary files a kill left of it, removed once it is locked
};

// A directory that runs share, where each run writes under a lock of its own: the file
// STEM + suffix there.
struct LockDir {
  std::string dir, suffix;
};

// Where the runs' files go while they run and once their rows are written.
struct RunFiles {
  std::string scratchDir;  // private directory of the traces read for the end state
  bool currentFormat = true;  // with the end state
  bool withDomains = true;    // with the domains and freeze_step too
  bool withAgents = true;     // with the agents, for a program whose agents are recorded
  bool withOptions = false;   // with the columns of the gridded options
  SeedRule seedRule = SeedRule::ByPoint;
  size_t stemRoom = SIZE_MAX;     // longest stem whose every file name fits its directory
  std::vector<LockDir> lockDirs;  // one per directory of the run's files, none twice
};

const std::string& stemOf(const Run& run) { return run.stem; }

// A kept file is written under DIR/.partial and moved into DIR once the run's row is written,
// so a file in DIR always belongs to a row of the result file.
std::string partialPath(const std::string& dir, const Run& run, const char* suffix) {
  return dir + "/.partial/" + stemOf(run) + suffix;
}

// A run's files in the checkpoint directory all start with its stem and ".ckpt": the
// checkpoint itself, the temporary files the program writes it through (".ckpt.tmpXXXXXX",
// left behind when a kill interrupts a write), its lock (".ckpt.lock") and, when no
// --trace-dir keeps the traces, its trace (".ckpt.trace.tsv").
constexpr const char* checkpointSuffix = ".ckpt";
constexpr const char* checkpointTraceSuffix = ".ckpt.trace.tsv";
constexpr const char* checkpointTemporary = ".ckpt.tmp";
// The lock of a run in the checkpoint directory, and in a kept-file directory's .partial.
constexpr const char* checkpointLockSuffix = ".ckpt.lock";
constexpr const char* partialLockSuffix = ".lock";

std::string checkpointPath(const SweepPlan& plan, const Run& run) {
  return plan.checkpointDir + "/" + stemOf(run) + checkpointSuffix;
}

// A resumed run must find its trace as it was when the checkpoint was written, so with
// checkpoints the trace has a path that lasts from one sweep to the next: among the kept
// files' partial ones, or else in the checkpoint directory. Without checkpoints a trace that
// is not kept goes into the private scratch directory.
std::string tracePath(const SweepPlan& plan, const RunFiles& files, const Run& run) {
  if (!plan.traceDir.empty()) return partialPath(plan.traceDir, run, ".trace.tsv");
  if (!plan.checkpointDir.empty()) return plan.checkpointDir + "/" + stemOf(run) + checkpointTraceSuffix;
  return files.scratchDir + "/" + std::to_string(run.index) + ".trace.tsv";
}

struct Child {
  Run run;
  bool resumed = false;  // started with --resume
  pid_t pid = -1;
  int outFd = -1, errFd = -1;
  std::string out, err;
  Clock::time_point start;
  std::vector<std::pair<std::string, int>> locks;  // the lock files of its run, held
};

// Only the tail of a run's standard output matters (its result line); a run that keeps
// printing must not fill the memory.
constexpr size_t keptOutput = size_t{1} << 20;
// Standard error recorded in a row.
constexpr size_t keptError = 4000;
// The end of a failed run's standard output recorded in its row: the lines that say why.
constexpr size_t keptLines = 10;
constexpr size_t keptTail = 2000;

std::string outputTail(const std::string& out) {
  size_t from = out.size();
  if (from > 0 && out[from - 1] == '\n') --from;
  for (size_t lines = 0; from > 0 && lines < keptLines; ++lines) {
    const size_t nl = out.rfind('\n', from - 1);
    from = nl == std::string::npos ? 0 : nl;
    if (nl == std::string::npos) break;
  }
  if (from < out.size() && out[from] == '\n') ++from;
  std::string tail = out.substr(from);
  if (tail.size() > keptTail) tail.erase(0, tail.size() - keptTail);
  return tail;
}

void appendCapped(std::string& buffer, const char* data, size_t n) {
  buffer.append(data, n);
  if (buffer.size() > 2 * keptOutput) buffer.erase(0, buffer.size() - keptOutput);
}

std::string duration(double seconds) {
  // Estimates from hand-edited run times can be anything; the conversion below needs a bound.
  if (!(seconds < 3.6e12)) return "more than 1000000000h";
  const long s = static_cast<long>(seconds + 0.5);
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%ldh%02ldm%02lds", s / 3600, s / 60 % 60, s % 60);
  else if (s >= 60)
    std::snprintf(text, sizeof text, "%ldm%02lds", s / 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%lds", s);
  return text;
}

// Writes the whole text; 0, or the number of the error that stopped it.
int writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// A run's identity: its values as the program reads them, and its replica.
std::vector<std::string> identity(const std::string& program, const Run& run) {
  const std::vector<ValueKind>& kinds = parameterKinds(program);
  std::vector<std::string> id;
  for (size_t j = 0; j < run.values.size(); ++j) id.push_back(canonicalValue(kinds[j], run.values[j]));
  id.push_back(std::to_string(run.replica));
  return id;
}

void closeBoth(int (&fds)[2]) {
  close(fds[0]);
  close(fds[1]);
}

// Makes the three pipes of a run, close-on-exec; 0, or the error number with none left open.
int openPipes(int (&out)[2], int (&err)[2], int (&report)[2]) {
  if (pipe2(out, O_CLOEXEC) != 0) return errno;
  if (pipe2(err, O_CLOEXEC) != 0) {
    const int e = errno;
    closeBoth(out);
    return e;
  }
  if (pipe2(report, O_CLOEXEC) != 0) {
    const int e = errno;
    closeBoth(out);
    closeBoth(err);
    return e;
  }
  return 0;
}

// The command line of a run; with checkpoints, child.resumed tells whether it goes on from one.
std::vector<std::string> runArguments(const SweepPlan& plan, const RunFiles& files, Child& child) {
  std::vector<std::string> args = {plan.program, "--seed", std::to_string(child.run.seed),
                                   "--trace", tracePath(plan, files, child.run)};
  args.insert(args.end(), plan.traceOptions.begin(), plan.traceOptions.end());
  if (!plan.checkpointDir.empty()) {
    // The command line is the same with and without --resume, as the program requires.
    const std::string checkpoint = checkpointPath(plan, child.run);
    args.insert(args.end(), {"--checkpoint", checkpoint});
    if (!plan.checkpointEvery.empty())
      args.insert(args.end(), {"--checkpoint-every", plan.checkpointEvery});
    child.resumed = !child.run.fresh && access(checkpoint.c_str(), F_OK) == 0;
    if (child.resumed) args.insert(args.end(), {"--resume", checkpoint});
  }
  if (!plan.groupsDir.empty())
    args.insert(args.end(), {"--groups", partialPath(plan.groupsDir, child.run, ".groups.tsv")});
  if (!plan.pictureDir.empty())
    args.insert(args.end(), {"--picture", partialPath(plan.pictureDir, child.run, ".png")});
  if (!plan.domainsDir.empty())
    args.insert(args.end(), {"--domains", partialPath(plan.domainsDir, child.run, ".domains.tsv")});
  if (!plan.culturesDir.empty())
    args.insert(args.end(), {"--cultures", partialPath(plan.culturesDir, child.run, ".cultures.tsv")});
  // The gridded options at their defaults are left out: such a run is the run without them.
  const size_t positional = positionalCount(plan.program);
  const std::vector<ValueKind>& kinds = parameterKinds(plan.program);
  for (size_t j = positional; j < child.run.values.size(); ++j)
    if (canonicalValue(kinds[j], child.run.values[j]) != optionDefault(j - positional))
      args.insert(args.end(),
                  {"--" + std::string(programs::griddedOptions[j - positional].name), child.run.values[j]});
  // --field-culture is the culture of an external field: the other fields refuse it.
  const size_t field = positional + programs::griddedIndex("field");
  if (!plan.fieldCulture.empty() && field < child.run.values.size() && child.run.values[field] == "external")
    args.insert(args.end(), {"--field-culture", plan.fieldCulture});
  if (!plan.initialFile.empty()) args.insert(args.end(), {"--initial-file", plan.initialFile});
  args.insert(args.end(), child.run.values.begin(),
              child.run.values.begin() + static_cast<std::ptrdiff_t>(positional));
  return args;
}

// Why the exec of the child pid failed, read from the report pipe, which closes at the exec; 0
// when the exec happened. A child that failed is reaped.
int execError(pid_t pid, int reportFd) {
  int e = 0;
  ssize_t n;
  while ((n = read(reportFd, &e, sizeof e)) < 0 && errno == EINTR) {
  }
  if (n != static_cast<ssize_t>(sizeof e)) e = 0;
  if (e != 0)
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  return e;
}

// Starts one run with its standard output and error on pipes; 0 or the error number. The run
// holds the locks of child.locks across its exec, so they stay held as long as it writes its
// files, even when the sweep is gone; and it gets SIGTERM when the sweep ends, which makes a
// run with a checkpoint write it and stop.
int startRun(const SweepPlan& plan, const RunFiles& files, Child& child) {
  int out[2], err[2], report[2];
  if (const int e = openPipes(out, err, report); e != 0) return e;
  std::vector<std::string> args = runArguments(plan, files, child);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  std::vector<int> lockFds;
  for (const auto& lock : child.locks) lockFds.push_back(lock.second);
  const char* path = plan.programPath.c_str();
  const pid_t parent = getpid();
  child.start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // Between fork and exec only calls that are safe after a fork.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // A sweep that died before that line would never send the signal: the run must not start.
    if (getppid() != parent) _exit(127);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (input < 0 || dup2(input, STDIN_FILENO) < 0 || dup2(out[1], STDOUT_FILENO) < 0 ||
        dup2(err[1], STDERR_FILENO) < 0) {
      const int e = input < 0 ? ENOENT : errno;
      (void)!write(report[1], &e, sizeof e);
      _exit(127);
    }
    for (const int fd : lockFds) fcntl(fd, F_SETFD, 0);
    execve(path, argv.data(), environ);
    const int e = errno;
    (void)!write(report[1], &e, sizeof e);
    _exit(127);
  }
  const int forkError = pid < 0 ? errno : 0;
  if (input >= 0) close(input);
  close(out[1]);
  close(err[1]);
  close(report[1]);
  const int failure = pid > 0 ? execError(pid, report[0]) : forkError;
  close(report[0]);
  if (failure != 0) {
    close(out[0]);
    close(err[0]);
    return failure;
  }
  child.pid = pid;
  child.outFd = out[0];
  child.errFd = err[0];
  return 0;
}

// The row of a run, laid out as the file's header has it: a file made before the end state
// was recorded goes on without those cells.
std::string rowOf(const SweepPlan& plan, const RunFiles& files, const Run& run, int status,
                  double seconds, const std::string& out, const std::string& err,
                  const EndState& endState) {
  std::vector<std::string> cells = {plan.program};
  const size_t shown = files.withOptions ? run.values.size() : positionalCount(plan.program);
  cells.insert(cells.end(), run.values.begin(), run.values.begin() + static_cast<std::ptrdiff_t>(shown));
  cells.push_back(std::to_string(run.replica));
  cells.push_back(std::to_string(run.seed));
  if (files.currentFormat) cells.push_back("point");
  std::vector<std::string> fields;
  const bool result = parseResultLine(out, fields);
  for (size_t k = 0; k < 5; ++k) cells.push_back(result ? escapeCell(fields[k]) : "");
  if (files.currentFormat)
    for (const std::string* e :
         {&endState.end, &endState.endStep, &endState.groups, &endState.activeLinks, &endState.froze})
      cells.push_back(escapeCell(*e));
  cells.push_back(std::to_string(status));
  char secs[32];
  std::snprintf(secs, sizeof secs, "%.3f", seconds);
  cells.push_back(secs);
  cells.push_back(escapeCell(err.substr(0, keptError)));
  if (files.currentFormat) cells.push_back(status != 0 || !result ? escapeCell(outputTail(out)) : "");
  if (files.withDomains)
    for (const std::string* e : {&endState.domainLargest, &endState.domains, &endState.freezeStep})
      cells.push_back(escapeCell(*e));
  if (files.withAgents && agentsRecorded(plan.program)) cells.push_back(agentsOfOutput(out));
  return formatRow(cells);
}

// Progress on standard error: a line redrawn in place on a terminal; elsewhere (nohup, batch
// jobs) a line every 30 s and at every tenth of the runs.
class Progress {
 public:
  // present runs are in the file already and took presentSeconds of run time together.
  Progress(uint64_t total, uint64_t present, double presentSeconds, int64_t jobs)
      : tty_(isatty(STDERR_FILENO) != 0), total_(total), present_(present),
        presentSeconds_(presentSeconds), jobs_(jobs), start_(Clock::now()), shown_(start_) {}

  void finished(bool failed) {
    ++done_;
    failed_ += failed;
    const uint64_t todo = total_ - present_;
    // Every tenth of the runs still to make gets its line.
    const bool tenth = todo > 0 && done_ * 10 / todo != (done_ - 1) * 10 / todo;
    show(tty_ || tenth);
  }

  void show(bool now) {
    const auto t = Clock::now();
    const auto every = tty_ ? std::chrono::milliseconds(500) : std::chrono::milliseconds(30000);
    if (!now && t - shown_ < every) return;
    shown_ = t;
    const double elapsed = std::chrono::duration<double>(t - start_).count();
    const std::string text = std::to_string(present_ + done_) + "/" + counted(total_, "run", "runs") +
                             ", " + std::to_string(failed_) + " failed, " +
                             duration(elapsed) + " elapsed, " + left(elapsed) + " left";
    if (tty_)
      std::fprintf(stderr, "\r%s   ", text.c_str());
    else
      std::fprintf(stderr, "culture_sweep: %s\n", text.c_str());
  }

  void end(const std::string& path) {
    if (tty_) std::fprintf(stderr, "\n");
    const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    std::fprintf(stderr, "culture_sweep: %s: %s done (%llu failed), %llu already there, %s\n",
                 path.c_str(), counted(done_, "run", "runs").c_str(),
                 static_cast<unsigned long long>(failed_),
                 static_cast<unsigned long long>(present_), duration(elapsed).c_str());
  }

  uint64_t failed() const { return failed_; }

 private:
  // The time left: from this sweep's pace once a run has ended, before that from the run
  // time of the rows already there, jobs at a time.
  std::string left(double elapsed) const {
    const double remaining = static_cast<double>(total_ - present_ - done_);
    if (done_ > 0) return duration(elapsed / static_cast<double>(done_) * remaining);
    if (present_ > 0 && presentSeconds_ > 0) {
      const double parallel = std::max(1.0, std::min(static_cast<double>(jobs_), remaining));
      return "about " + duration(presentSeconds_ / static_cast<double>(present_) * remaining / parallel);
    }
    return "?";
  }

  bool tty_;
  uint64_t total_, present_, done_ = 0, failed_ = 0;
  double presentSeconds_;
  int64_t jobs_;
  Clock::time_point start_, shown_;
};

// Identities of the runs a result file holds -> the seed each was given; and their run time.
struct PresentRuns {
  std::map<std::vector<std::string>, std::string> seeds;
  std::set<std::vector<std::string>> failed;  // identities of runs with no successful row
  double seconds = 0;
};

// Opens the result file for appending and locks it against a second sweep writing into it;
// -1 after saying why not. Only a regular file can hold the rows: a device would take them
// and keep none.
int openResultFile(const std::string& path) {
  std::string why;
  const int fd = openRegular(path, O_RDWR | O_CREAT | O_APPEND, why, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "culture_sweep: --out %s %s\n", path.c_str(), why.c_str());
    return -1;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    std::fprintf(stderr, "culture_sweep: %s is being written by another sweep\n", path.c_str());
    return -1;
  }
  return fd;
}

// Cuts the result file open at fd to its first `bytes` bytes; false after saying why not.
bool truncateTo(const SweepPlan& plan, int fd, size_t bytes) {
  if (ftruncate(fd, static_cast<off_t>(bytes)) == 0) return true;
  std::fprintf(stderr, "culture_sweep: cannot truncate %s: %s\n", plan.outPath.c_str(), std::strerror(errno));
  return false;
}

// Reads the rows of the file's text, which must hold a sweep of the plan's program, each cell
// what its column holds; false after saying why not.
bool readRows(const SweepPlan& plan, const std::string& text, ResultFile& file) {
  std::string err;
  if (!parseResultFile(plan.outPath, text, file, err)) {
    std::fprintf(stderr, "culture_sweep: %s\n", err.c_str());
    return false;
  }
  if (file.program != plan.program) {
    std::fprintf(stderr, "culture_sweep: %s holds a sweep of another program\n",
                 plan.outPath.c_str());
    return false;
  }
  if (!checkRows(plan.outPath, file, err)) {
    std::fprintf(stderr, "culture_sweep: %s\n", err.c_str());
    return false;
  }
  return true;
}

// New rows keep the columns of a file made by an earlier culture_sweep, and its seed rule.
void keepFormat(const SweepPlan& plan, const Columns& c, RunFiles& files) {
  files.withOptions = c.withOptions;
  if (c.agents == Columns::npos) files.withAgents = false;
  if (c.withDomains && c.agents == Columns::npos && agentsRecorded(plan.program))
    std::fprintf(stderr,
                 "culture_sweep: %s was made by an earlier culture_sweep: its new rows keep its columns, "
                 "without the agents\n",
                 plan.outPath.c_str());
  if (c.current && !c.withDomains) {
    files.withDomains = false;
    std::fprintf(stderr,
                 "culture_sweep: %s was made by an earlier culture_sweep: its new rows keep its "
                 "columns, without the domains and the freezing step\n",
                 plan.outPath.c_str());
  }
  if (!c.current) {
    files.currentFormat = false;
    files.withDomains = false;
    files.seedRule = SeedRule::ByIndex;
    std::fprintf(stderr,
                 "culture_sweep: %s was made by an earlier culture_sweep: its new rows keep its "
                 "columns, without the end state, and its seeds by run index\n",
                 plan.outPath.c_str());
  }
}

// The runs the file holds, by identity, with their seeds and run time; with --retry-failed a
// failed run counts as missing, so it is made again.
void countPresent(const SweepPlan& plan, const ResultFile& file, PresentRuns& present) {
  const Columns& c = file.columns;
  std::set<std::vector<std::string>> madeWell;
  for (const auto& row : file.rows) {
    const bool ok = succeeded(row, c);
    if (!ok && plan.retryFailed) continue;
    std::vector<std::string> id = canonicalPoint(plan.program, row, c);
    id.push_back(cellOf(row, c.replica));
    present.seeds[id] = cellOf(row, c.seed);
    present.seconds += std::strtod(cellOf(row, c.seconds).c_str(), nullptr);
    if (ok) {
      madeWell.insert(id);
      present.failed.erase(id);
    } else if (!madeWell.count(id)) {
      present.failed.insert(std::move(id));
    }
  }
}

// Whether every gridded option of the plan takes only its default.
bool optionsAtDefaults(const SweepPlan& plan) {
  const size_t positional = positionalCount(plan.program);
  const std::vector<ValueKind>& kinds = parameterKinds(plan.program);
  for (size_t j = positional; j < plan.grid.size(); ++j)
    for (const std::string& v : plan.grid[j])
      if (canonicalValue(kinds[j], v) != optionDefault(j - positional)) return false;
  return true;
}

// " field, noise and initial": the columns of the gridded options, for messages.
std::string optionColumnList() {
  std::string list;
  const size_t n = programs::griddedOptions.size();
  for (size_t k = 0; k < n; ++k)
    (list += k == 0 ? " " : k + 1 == n ? " and " : ", ") += programs::griddedOptions[k].name;
  return list;
}

// Makes the locked file ready for appending, a header in a new file (or one whose header a stop
// cut short) and no incomplete last row in an old one, and fills present with the runs it holds;
// false after saying why not, also when a cell is not what its column holds. A file made before
// the end state was recorded keeps its columns and its seed rule.
bool resumeFile(const SweepPlan& plan, int fd, PresentRuns& present, RunFiles& files) {
  std::string text, why;
  if (!readOpenFile(fd, text, why)) {
    std::fprintf(stderr, "culture_sweep: --out %s %s\n", plan.outPath.c_str(), why.c_str());
    return false;
  }
  // A stop in the middle of writing the header leaves its start: the file holds no row yet,
  // and gets its header again.
  if (isCutHeader(text)) {
    std::fprintf(stderr, "culture_sweep: %s: writing again the header row that a stop cut short\n",
                 plan.outPath.c_str());
    if (!truncateTo(plan, fd, 0)) return false;
    text.clear();
  }
  if (text.empty()) {
    files.withOptions = plan.optionsGiven;
    const int e = writeAll(fd, formatRow(headerColumns(plan.program, files.withOptions)));
    if (e == 0) return true;
    std::fprintf(stderr, "culture_sweep: cannot write %s: %s\n", plan.outPath.c_str(), std::strerror(e));
    return false;
  }
  ResultFile file;
  if (!readRows(plan, text, file)) return false;
  keepFormat(plan, file.columns, files);
  if (!files.withOptions && !optionsAtDefaults(plan)) {
    std::fprintf(stderr,
                 "culture_sweep: %s has no columns%s: only their defaults can be added to it; give another --out "
                 "for the other values\n",
                 plan.outPath.c_str(), optionColumnList().c_str());
    return false;
  }
  // A row cut short by a kill is dropped: its run is made again.
  if (file.completeBytes < text.size()) {
    std::fprintf(stderr, "culture_sweep: %s: dropping an incomplete last row\n",
                 plan.outPath.c_str());
    if (!truncateTo(plan, fd, file.completeBytes)) return false;
  }
  countPresent(plan, file, present);
  return true;
}

// Run i is replica i / P + 1 of point i mod P, the last parameter varying fastest. Replicas
// outermost keep the seeds of the first R replicas when a sweep is rerun with more.
Run runAt(const SweepPlan& plan, const RunFiles& files, uint64_t i, uint64_t points) {
  const SeedRule rule = files.seedRule;
  const size_t nP = plan.grid.size();
  Run run;
  run.index = i;
  run.replica = static_cast<int64_t>(i / points) + 1;
  run.values.resize(nP);
  uint64_t p = i % points;
  for (size_t j = nP; j-- > 0;) {
    run.values[j] = plan.grid[j][p % plan.grid[j].size()];
    p /= plan.grid[j].size();
  }
  if (rule == SeedRule::ByIndex) {
    run.seed = runSeed(plan.seedBase, i);
  } else {
    std::vector<std::string> point = identity(plan.program, run);
    point.pop_back();  // the replica
    run.seed = pointSeed(plan.seedBase, seedValues(plan.program, point), run.replica);
  }
  run.stem = keptFileStem(stemValues(plan.program, run.values), std::to_string(run.replica), std::to_string(run.seed),
                          files.stemRoom);
  return run;
}

// The files that runs left in the checkpoint directory, by the stem of their run.
using CheckpointFiles = std::map<std::string, std::vector<std::string>>;

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

CheckpointFiles checkpointFiles(const std::string& dir) {
  CheckpointFiles files;
  if (dir.empty()) return files;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return files;
  while (const dirent* entry = readdir(d)) {
    const std::string name = entry->d_name;
    const size_t at = name.rfind(checkpointSuffix);
    if (at == std::string::npos || at == 0) continue;
    const std::string tail = name.substr(at);
    if (tail == checkpointSuffix || tail == checkpointTraceSuffix || tail == checkpointLockSuffix ||
        tail.rfind(checkpointTemporary, 0) == 0)
      files[name.substr(0, at)].push_back(name);
  }
  closedir(d);
  return files;
}

// The files in the checkpoint directory of a run the file holds, which no run needs any more
// (a kill came between its row and their removal).
struct Leftovers {
  std::string stem;
  std::vector<std::string> paths;
};

// The runs of the plan's slice, those the file holds counted, the others listed in index order.
struct RunList {
  std::vector<Run> todo;
  uint64_t inSlice = 0;
  uint64_t already = 0;
  uint64_t alreadyFailed = 0;  // of those, the runs that failed
  uint64_t otherSeeds = 0;  // runs the file holds with another seed than this sweep gives them
  uint64_t resumable = 0;   // runs to make that have a checkpoint to go on from
  std::vector<Leftovers> stale;
};

RunList runsToMake(const SweepPlan& plan, const PresentRuns& present, const RunFiles& runFiles,
                   const CheckpointFiles& leftovers) {
  const uint64_t total = runCount(plan);
  uint64_t points = 1;
  for (const auto& values : plan.grid) points *= values.size();
  RunList list;
  for (uint64_t i = static_cast<uint64_t>(plan.sliceK - 1); i < total;
       i += static_cast<uint64_t>(plan.sliceN)) {
    ++list.inSlice;
    Run run = runAt(plan, runFiles, i, points);
    const std::vector<std::string> id = identity(plan.program, run);
    const auto it = present.seeds.find(id);
    const bool made = it != present.seeds.end();
    // Only the runs of this slice are looked at: other slices may share the directory. Nothing
    // is removed yet: a process may still write these files, which the run's lock tells.
    if (const auto files = leftovers.empty() ? leftovers.end() : leftovers.find(stemOf(run));
        files != leftovers.end()) {
      Leftovers gone{stemOf(run), {}};
      for (const std::string& name : files->second) {
        const std::string path = plan.checkpointDir + "/" + name;
        if (made)
          gone.paths.push_back(path);
        else if (name.find(checkpointTemporary) != std::string::npos)
          run.stale.push_back(path);
        else if (endsWith(name, checkpointSuffix))
          ++list.resumable;
      }
      if (!gone.paths.empty()) list.stale.push_back(std::move(gone));
    }
    if (!made) {
      list.todo.push_back(std::move(run));
      continue;
    }
    ++list.already;
    list.alreadyFailed += present.failed.count(id);
    list.otherSeeds += it->second != std::to_string(run.seed);
  }
  return list;
}

// While it lives, SIGINT, SIGTERM and SIGHUP only set stopSignal, so the sweep can stop its runs
// and leave a file that a rerun resumes; the handlers before it come back when it ends.
class StopSignals {
 public:
  StopSignals() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &oldInt_);
    sigaction(SIGTERM, &action, &oldTerm_);
    sigaction(SIGHUP, &action, &oldHup_);
  }
  ~StopSignals() {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
    sigaction(SIGHUP, &oldHup_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction oldInt_ {}, oldTerm_ {}, oldHup_ {};
};

// Exit status of a reaped child as a shell reports it: its code, or 128 + the ending signal.
int childStatus(int wstatus) {
  return WIFEXITED(wstatus)     ? WEXITSTATUS(wstatus)
         : WIFSIGNALED(wstatus) ? 128 + WTERMSIG(wstatus)
                                : 255;
}

// Why a program refused to go on from its checkpoint: its "Error: --resume: " line without
// that prefix, or "" when it did not refuse.
std::string resumeRefusal(const std::string& out) {
  static const std::string prefix = "Error: --resume: ";
  for (size_t at = 0; at < out.size();) {
    const size_t nl = out.find('\n', at);
    const size_t end = nl == std::string::npos ? out.size() : nl;
    if (out.compare(at, prefix.size(), prefix) == 0)
      return out.substr(at + prefix.size(), end - at - prefix.size());
    at = end + 1;
  }
  return "";
}

// The runs in flight: started up to plan.jobs at a time, their output gathered, one row
// appended to the file for each as it ends.
class ChildLoop {
 public:
  ChildLoop(const SweepPlan& plan, const RunFiles& files, int fd, Progress& progress)
      : plan_(plan), files_(files), fd_(fd), progress_(progress) {}

  // Makes the runs of todo until all are done, a stop signal arrives or the file cannot be
  // written; returns the exit status (0, 2, 128 + the signal, or stoppedStatus when runs were
  // stopped with their checkpoints while the sweep went on, or left to a process that still
  // writes their files).
  int run(const std::vector<Run>& todo) {
    size_t next = 0;
    auto more = [&] { return !again_.empty() || next < todo.size() || !held_.empty(); };
    while ((!stopping_ && more()) || !children_.empty()) {
      if (stopSignal && !stopping_) {
        stopping_ = true;
        exitStatus_ = 128 + stopSignal;
        terminateAll();
      }
      startRuns(todo, next);
      if (children_.empty() && (stopping_ || !more())) continue;
      // With no run in flight this only waits, before the held runs are tried again.
      readOutput();
      reapEnded();
      progress_.show(false);
    }
    if (exitStatus_ == 0 && leftStopped_ > 0)
      std::fprintf(stderr, "culture_sweep: %s; rerun the command to finish %s\n",
                   leftStopped_ == 1 ? "1 run was stopped by a signal and kept its checkpoint"
                                     : (std::to_string(leftStopped_) +
                                        " runs were stopped by a signal and kept their checkpoints")
                                           .c_str(),
                   leftStopped_ == 1 ? "it" : "them");
    if (exitStatus_ == 0 && leftHeld_ > 0)
      std::fprintf(stderr, "culture_sweep: %s left to the processes that still write %s files; rerun the command to make %s\n",
                   leftHeld_ == 1 ? "1 run was" : (std::to_string(leftHeld_) + " runs were").c_str(),
                   leftHeld_ == 1 ? "its" : "their", leftHeld_ == 1 ? "it" : "them");
    if (exitStatus_ == 0 && (leftStopped_ > 0 || leftHeld_ > 0)) return stoppedStatus;
    return exitStatus_;
  }

  // Failed runs whose rows this sweep wrote.
  uint64_t failed() const { return progress_.failed(); }

 private:
  // How long a run whose files another process still writes is waited for: a run of a sweep
  // that was killed gets SIGTERM and writes its last checkpoint in that time.
  static constexpr std::chrono::seconds heldLimit{30};
  static constexpr std::chrono::milliseconds heldRetry{500};

  // A run whose lock another process holds, and since when.
  struct Held {
    Run run;
    Clock::time_point since, retry;
  };

  void terminateAll() const {
    for (const Child& c : children_) kill(c.pid, SIGTERM);
  }

  // Appends a row; when that fails the sweep stops with status 2, its file ending with the
  // rows before.
  bool record(const std::string& row) {
    const off_t before = lseek(fd_, 0, SEEK_END);
    const int e = writeAll(fd_, row);
    if (e == 0) return true;
    if (before >= 0 && ftruncate(fd_, before) != 0) {
      // The cut row stays; the next sweep drops it.
    }
    std::fprintf(stderr, "culture_sweep: cannot write %s: %s\n", plan_.outPath.c_str(), std::strerror(e));
    stopping_ = true;
    exitStatus_ = 2;
    return false;
  }

  // Starts runs while there is room: those to start again first, then the held ones whose wait
  // is over, then the next of todo.
  void startRuns(const std::vector<Run>& todo, size_t& next) {
    while (!stopping_ && children_.size() < static_cast<size_t>(plan_.jobs)) {
      const auto now = Clock::now();
      if (!again_.empty()) {
        Run r = std::move(again_.back());
        again_.pop_back();
        start(std::move(r), now);
        continue;
      }
      const auto due = std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.retry <= now; });
      if (due != held_.end()) {
        Held h = std::move(*due);
        held_.erase(due);
        start(std::move(h.run), h.since);
        continue;
      }
      if (next >= todo.size()) break;
      start(todo[next++], now);
    }
  }

  // Lets go of a run's locks, removing their files.
  static void unlock(Child& c) {
    for (const auto& [path, fd] : c.locks) dropLock(path, fd);
    c.locks.clear();
  }

  // Takes every lock of the run into c.locks; false when another process holds one (busy, its
  // path in held) or, after saying why and stopping the sweep, when one cannot be made.
  bool lock(Child& c, std::string& held) {
    for (const LockDir& d : files_.lockDirs) {
      const std::string path = d.dir + "/" + stemOf(c.run) + d.suffix;
      std::string err;
      const int fd = takeLock(path, err);
      if (fd >= 0) {
        c.locks.emplace_back(path, fd);
        continue;
      }
      unlock(c);
      if (fd == -1) {
        held = path;
      } else {
        std::fprintf(stderr, "culture_sweep: %s\n", err.c_str());
        stopping_ = true;
        exitStatus_ = 2;
        terminateAll();
      }
      return false;
    }
    return true;
  }

  // Starts a run once its locks are taken; a run whose files another process still writes waits
  // for it (since `since`) up to heldLimit, then is left for the next sweep.
  void start(Run run, Clock::time_point since) {
    Child c;
    c.run = std::move(run);
    std::string held;
    if (!lock(c, held)) {
      if (held.empty()) return;
      const auto now = Clock::now();
      if (now - since >= heldLimit) {
        std::fprintf(stderr,
                     "culture_sweep: %s: %s is still locked after %llds: another process writes the "
                     "run's files; the run is left for the next sweep\n",
                     stemOf(c.run).c_str(), held.c_str(), static_cast<long long>(heldLimit.count()));
        ++leftHeld_;
        return;
      }
      if (!waited_.count(stemOf(c.run))) {
        waited_.insert(stemOf(c.run));
        std::fprintf(stderr,
                     "culture_sweep: %s: waiting for the process that holds %s, which still writes "
                     "the run's files\n",
                     stemOf(c.run).c_str(), held.c_str());
      }
      held_.push_back({std::move(c.run), since, now + heldRetry});
      return;
    }
    // The run's own leftovers can go now that no other process writes them.
    for (const std::string& path : c.run.stale) unlink(path.c_str());
    c.run.stale.clear();
    const int rc = startRun(plan_, files_, c);
    if (rc == 0) {
      children_.push_back(std::move(c));
      return;
    }
    unlock(c);
    // A run that cannot be started is recorded like a failed one, with the shell's 127.
    const std::string why = "cannot start " + plan_.programPath + ": " + std::strerror(rc);
    if (record(rowOf(plan_, files_, c.run, 127, 0.0, "", why, EndState{})))
      progress_.finished(true);
    else
      terminateAll();
  }

  // The end state from the run's trace: its header and its last rows are enough, however long
  // it grew.
  EndState endState(const Run& run) const {
    std::string text, err;
    if (!readFileEnds(tracePath(plan_, files_, run), size_t{1} << 20, text, err)) text.clear();
    // B is the last positional parameter of every program.
    const size_t positional = positionalCount(plan_.program);
    const bool fieldOnly = std::strtod(run.values[positional - 1].c_str(), nullptr) >= 1;
    EndState e = endStateOf(text, fieldOnly);
    // Under drift nothing is ever frozen, however still its last row.
    const size_t at = positional + programs::griddedIndex("noise");
    if (!e.froze.empty() && at < run.values.size() && std::strtod(run.values[at].c_str(), nullptr) > 0) {
      e.froze = "no";
      e.freezeStep.clear();
    }
    return e;
  }

  // Once the run's row is written, its checkpoint is of no more use, nor its trace when no
  // directory keeps it. The row comes first: a kill between the two leaves files that the
  // next sweep removes, never a run that lost its checkpoint before its row was written.
  void dropCheckpoint(const Run& run) const {
    if (plan_.checkpointDir.empty()) return;
    unlink(checkpointPath(plan_, run).c_str());
    if (plan_.traceDir.empty()) unlink(tracePath(plan_, files_, run).c_str());
  }

  // A scratch trace goes once it has been read or its run is not recorded.
  void dropScratchTrace(const Run& run) const {
    if (plan_.traceDir.empty() && plan_.checkpointDir.empty()) unlink(tracePath(plan_, files_, run).c_str());
  }

  // Once its row is written, a run's kept files move from DIR/.partial into DIR.
  void keepFiles(const Run& run) {
    const std::pair<const std::string*, const char*> kept[] = {
        {&plan_.traceDir, ".trace.tsv"},     {&plan_.groupsDir, ".groups.tsv"},
        {&plan_.pictureDir, ".png"},         {&plan_.domainsDir, ".domains.tsv"},
        {&plan_.culturesDir, ".cultures.tsv"}};
    for (const auto& [dir, suffix] : kept) {
      if (dir->empty()) continue;
      const std::string from = partialPath(*dir, run, suffix);
      const std::string to = *dir + "/" + stemOf(run) + suffix;
      if (rename(from.c_str(), to.c_str()) == 0 || errno == ENOENT) continue;
      std::fprintf(stderr, "culture_sweep: cannot move %s to %s: %s\n", from.c_str(), to.c_str(),
                   std::strerror(errno));
      exitStatus_ = 2;
    }
  }

  // Waits up to half a second for output of any run, then reads what came; a pipe at its end
  // is closed.
  void readOutput() {
    std::vector<pollfd> fds;
    for (const Child& c : children_) {
      if (c.outFd >= 0) fds.push_back({c.outFd, POLLIN, 0});
      if (c.errFd >= 0) fds.push_back({c.errFd, POLLIN, 0});
    }
    if (poll(fds.data(), fds.size(), 500) < 0 && errno != EINTR) {
      std::fprintf(stderr, "culture_sweep: poll: %s\n", std::strerror(errno));
      stopSignal = SIGTERM;
    }
    for (const pollfd& p : fds) {
      if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      for (Child& c : children_) {
        if (p.fd != c.outFd && p.fd != c.errFd) continue;
        char buffer[65536];
        const ssize_t n = read(p.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) break;
        if (n > 0) {
          appendCapped(p.fd == c.outFd ? c.out : c.err, buffer, static_cast<size_t>(n));
          break;
        }
        close(p.fd);
        (p.fd == c.outFd ? c.outFd : c.errFd) = -1;
        break;
      }
    }
  }

  // A run whose pipes are both closed has ended or is about to: reap it and record its row.
  void reapEnded() {
    for (size_t k = 0; k < children_.size();) {
      Child& c = children_[k];
      if (c.outFd >= 0 || c.errFd >= 0) {
        ++k;
        continue;
      }
      settle(c);
      // Its files are where they belong: another sweep may write them now.
      unlock(c);
      children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(k));
    }
  }

  // Waits for the run's process to end and does what its end calls for: a row, a fresh start
  // after a refused checkpoint, or nothing for a run a signal stopped.
  void settle(const Child& c) {
    int wstatus = 0;
    while (waitpid(c.pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - c.start).count();
    const int status = childStatus(wstatus);
    const std::string refused = c.resumed && status == 1 ? resumeRefusal(c.out) : "";
    if (!plan_.checkpointDir.empty() && status == stoppedStatus) {
      leaveStopped(c.run);
    } else if (!refused.empty()) {
      startAfresh(c.run, refused);
    } else if (!stopping_) {
      recordEnded(c, status, seconds);
    } else {
      // Runs ended by the stop are not results: they are made again when the sweep resumes,
      // from their checkpoints when they have them.
      dropScratchTrace(c.run);
    }
  }

  // A run stopped by SIGTERM or SIGINT with its checkpoint written: not a result, whether the
  // stop came from this sweep or from elsewhere (a scheduler, a user). A run stopped from
  // elsewhere is left for the next sweep to resume, not restarted here against the wish of
  // whoever stopped it.
  void leaveStopped(const Run& run) {
    if (stopping_ || stopSignal) return;
    std::fprintf(stderr,
                 "culture_sweep: %s was stopped by a signal after writing its checkpoint; "
                 "it is not recorded, and the next sweep goes on with it\n",
                 stemOf(run).c_str());
    ++leftStopped_;
  }

  // A checkpoint the program will not go on from (damaged, cut short, its trace gone, or
  // written for another command line) would refuse the run every time: it goes, and the run
  // starts again from step 0.
  void startAfresh(const Run& run, const std::string& refused) {
    const std::string checkpoint = checkpointPath(plan_, run);
    unlink(checkpoint.c_str());
    std::fprintf(stderr,
                 "culture_sweep: %s: the program would not go on from its checkpoint: %s; "
                 "the run starts again from step 0\n",
                 stemOf(run).c_str(), refused.c_str());
    if (stopping_) return;
    Run again = run;
    again.fresh = true;
    again_.push_back(std::move(again));
  }

  // Writes the row of a run that ended, then moves its kept files and drops its checkpoint;
  // when the row cannot be written the sweep stops.
  void recordEnded(const Child& c, int status, double seconds) {
    std::vector<std::string> fields;
    const bool failed = status != 0 || !parseResultLine(c.out, fields);
    if (record(rowOf(plan_, files_, c.run, status, seconds, c.out, c.err, endState(c.run)))) {
      keepFiles(c.run);
      dropCheckpoint(c.run);
      progress_.finished(failed);
    } else {
      terminateAll();
    }
    dropScratchTrace(c.run);
  }

  const SweepPlan& plan_;
  const RunFiles& files_;
  const int fd_;
  Progress& progress_;
  std::vector<Child> children_;
  std::vector<Run> again_;     // runs to start again from step 0, before the next of todo
  std::vector<Held> held_;     // runs whose files another process still writes
  std::set<std::string> waited_;  // stems of the runs said to wait for such a process
  uint64_t leftStopped_ = 0;   // runs stopped with their checkpoints by a signal from elsewhere
  uint64_t leftHeld_ = 0;      // runs left to a process that still writes their files
  bool stopping_ = false;
  int exitStatus_ = 0;
};

}  // namespace

uint64_t runCount(const SweepPlan& plan) {
  constexpr uint64_t limit = 1000000000;
  uint64_t n = plan.replicas > 0 ? static_cast<uint64_t>(plan.replicas) : 0;
  if (n > limit) return 0;
  for (const auto& values : plan.grid) {
    n *= values.size();
    if (n > limit) return 0;
  }
  return n;
}

bool prepareDirectory(const std::string& dir, std::string& err, bool withPartial) {
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    err = "cannot create " + dir + ": " + std::strerror(errno);
    return false;
  }
  const std::string partial = withPartial ? dir + "/.partial" : dir;
  if (withPartial && mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
    err = "cannot create files in " + dir + ": " + std::strerror(errno);
    return false;
  }
  std::string probe = partial + "/probe.XXXXXX";
  const int fd = mkstemp(probe.data());
  if (fd < 0) {
    err = "cannot create files in " + dir + ": " + std::strerror(errno);
    return false;
  }
  close(fd);
  unlink(probe.c_str());
  return true;
}

namespace {

// The longest suffix after the stem of the names of a run's files in each kind of directory:
// the temporary files the programs write whole files through (NAME.tmpXXXXXX) included.
constexpr size_t traceSuffixRoom = sizeof ".trace.tsv" - 1;
constexpr size_t groupsSuffixRoom = sizeof ".groups.tsv.tmpXXXXXX" - 1;
constexpr size_t pictureSuffixRoom = sizeof ".png.tmpXXXXXX" - 1;
constexpr size_t domainsSuffixRoom = sizeof ".domains.tsv.tmpXXXXXX" - 1;
constexpr size_t culturesSuffixRoom = sizeof ".cultures.tsv.tmpXXXXXX" - 1;
constexpr size_t checkpointSuffixRoom = sizeof ".ckpt.trace.tsv" - 1;  // as long as ".ckpt.tmpXXXXXX"
// The longest stem shortFileStem makes: 64 bytes of values, "~", 16 digits, "_r", a replica of
// up to 10 digits, "_s" and a seed of up to 9.
constexpr size_t longestShortStem = 64 + 1 + 16 + 2 + 10 + 2 + 9;

// Sets files.stemRoom from the directories the runs' files go to, and files.lockDirs; false
// after saying why when some run's files could not be named there, even with a shortened stem.
bool nameTheRuns(const SweepPlan& plan, RunFiles& files) {
  struct Place {
    std::string dir;
    size_t suffix;
    const char* option;
  };
  std::vector<Place> places;
  const std::pair<const std::string*, std::pair<size_t, const char*>> kept[] = {
      {&plan.traceDir, {traceSuffixRoom, "--trace-dir"}},
      {&plan.groupsDir, {groupsSuffixRoom, "--groups-dir"}},
      {&plan.pictureDir, {pictureSuffixRoom, "--picture-dir"}},
      {&plan.domainsDir, {domainsSuffixRoom, "--domains-dir"}},
      {&plan.culturesDir, {culturesSuffixRoom, "--cultures-dir"}}};
  for (const auto& [dir, how] : kept)
    if (!dir->empty()) {
      places.push_back({*dir, how.first, how.second});
      places.push_back({*dir + "/.partial", how.first, how.second});
    }
  if (!plan.checkpointDir.empty()) places.push_back({plan.checkpointDir, checkpointSuffixRoom, "--checkpoint-dir"});

  // The longest stem a run of the grid can have unshortened.
  size_t longest = 0;
  const size_t positional = positionalCount(plan.program);
  for (size_t j = 0; j < plan.grid.size(); ++j) {
    size_t most = 0;
    // An option not at its default is written name-value (stemValues).
    const std::string name =
        j < positional ? "" : std::string(programs::griddedOptions[j - positional].name) + "-";
    for (const std::string& v : plan.grid[j]) most = std::max(most, runFileStem({name + v}, "", "").size() - 4);
    longest += most + 1;
  }
  longest += 1 + std::to_string(plan.replicas).size() + 2 + 9;
  for (const Place& p : places) {
    const size_t most = nameMax(p.dir);
    const size_t room = most > p.suffix ? most - p.suffix : 0;
    files.stemRoom = std::min(files.stemRoom, room);
    if (room < std::min(longest, longestShortStem)) {
      std::fprintf(stderr,
                   "culture_sweep: %s: file names in %s may have at most %zu bytes, too few for the runs' "
                   "files (%zu needed)\n",
                   p.option, p.dir.c_str(), most, std::min(longest, longestShortStem) + p.suffix);
      return false;
    }
    if (p.dir.size() + 1 + std::min(longest, room) + p.suffix >= PATH_MAX) {
      std::fprintf(stderr,
                   "culture_sweep: %s: the paths of the runs' files in %s would be longer than the %d "
                   "bytes a path may have\n",
                   p.option, p.dir.c_str(), PATH_MAX - 1);
      return false;
    }
  }
  // One lock a directory: a directory given twice (as two kinds of kept files) has one.
  std::set<std::pair<dev_t, ino_t>> seen;
  auto lockIn = [&](const std::string& dir, const char* suffix) {
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0 && !seen.insert({st.st_dev, st.st_ino}).second) return;
    files.lockDirs.push_back({dir, suffix});
  };
  if (!plan.checkpointDir.empty()) lockIn(plan.checkpointDir, checkpointLockSuffix);
  for (const auto& [dir, how] : kept)
    if (!dir->empty()) lockIn(*dir + "/.partial", partialLockSuffix);
  return true;
}

}  // namespace

int runSweep(const SweepPlan& plan) {
  RunFiles files;
  if (!nameTheRuns(plan, files)) return 1;
  const int fd = openResultFile(plan.outPath);
  if (fd < 0) return 2;
  PresentRuns present;
  if (!resumeFile(plan, fd, present, files)) return 2;
  const RunList runs = runsToMake(plan, present, files, checkpointFiles(plan.checkpointDir));
  if (runs.otherSeeds)
    std::fprintf(stderr, "culture_sweep: %s: %s made with other seeds (another --seed-base); %s kept\n",
                 plan.outPath.c_str(),
                 runs.otherSeeds == 1 ? "1 row already there was"
                                      : (std::to_string(runs.otherSeeds) + " rows already there were").c_str(),
                 runs.otherSeeds == 1 ? "it is" : "they are");
  // The leftovers of recorded runs go, unless a process still holds the run's lock.
  for (const Leftovers& gone : runs.stale) {
    std::string err;
    const std::string lockPath = plan.checkpointDir + "/" + gone.stem + checkpointLockSuffix;
    const int lock = takeLock(lockPath, err);
    if (lock < 0) continue;
    for (const std::string& path : gone.paths)
      if (path != lockPath) unlink(path.c_str());
    dropLock(lockPath, lock);
  }
  if (runs.resumable)
    std::fprintf(stderr, "culture_sweep: %s from %s in %s\n",
                 runs.resumable == 1 ? "1 run goes on" : (std::to_string(runs.resumable) + " runs go on").c_str(),
                 runs.resumable == 1 ? "its checkpoint" : "their checkpoints", plan.checkpointDir.c_str());
  if (plan.traceDir.empty() && plan.checkpointDir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string scratch = std::string(tmp && *tmp ? tmp : "/tmp") + "/culture_sweep.XXXXXX";
    if (!mkdtemp(scratch.data())) {
      std::fprintf(stderr, "culture_sweep: cannot create a scratch directory %s: %s\n",
                   scratch.c_str(), std::strerror(errno));
      close(fd);
      return 2;
    }
    files.scratchDir = scratch;
  }

  int exitStatus = 0;
  uint64_t failed = runs.alreadyFailed;
  {
    const StopSignals signals;
    Progress progress(runs.inSlice, runs.already, present.seconds, plan.jobs);
    ChildLoop loop(plan, files, fd, progress);
    exitStatus = loop.run(runs.todo);
    failed += loop.failed();
    progress.end(plan.outPath);
    close(fd);
  }
  if (!files.scratchDir.empty()) rmdir(files.scratchDir.c_str());
  if (exitStatus > 128) {
    // In a SLURM array task the rerun is a requeue of the task (its script allows it).
    const char* job = std::getenv("SLURM_ARRAY_JOB_ID");
    const char* task = std::getenv("SLURM_ARRAY_TASK_ID");
    const std::string requeue =
        job && *job && task && *task ? std::string(" (this SLURM task: scontrol requeue ") + job + "_" + task + ")"
                                     : "";
    std::fprintf(stderr, "culture_sweep: stopped by signal %d; rerun the command to resume%s\n",
                 exitStatus - 128, requeue.c_str());
  }
  // A sweep that is whole but for failed runs says so by its status; one that is not whole
  // (stopped, or some run left for the next sweep) says that first.
  if (exitStatus == 0 && failed > 0) {
    std::fprintf(stderr, "culture_sweep: %s; %s in %s (--retry-failed makes %s again)\n",
                 failed == 1 ? "1 run of the sweep failed" : (std::to_string(failed) + " runs of the sweep failed").c_str(),
                 failed == 1 ? "its row is" : "their rows are", plan.outPath.c_str(), failed == 1 ? "it" : "them");
    exitStatus = failedRunsStatus;
  }
  return exitStatus;
}

}  // namespace sweep
