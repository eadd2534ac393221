// Helpers of the sweep tool's tests: the tool, scratch directories, child processes, rows.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.h"
#include "support/scratch.h"

extern char** environ;


inline const std::string binDir = KOVRA_BIN_DIR;
inline const std::string tool = binDir + "/culture_sweep";
// The header of a culture_nolattice result file, that of files made before the domains were
// recorded, and that of files made before the seed rule and the end state were recorded.
inline const std::string nolatticeHeader =
    "program\tsimT\ttranT\tsize\tFeatures\tTraits\tB\treplica\tseed\tseed_rule\tout_Features\t"
    "out_B\tout_Traits\tlargest\tsecond\tend\tend_step\tgroups\tactive_links\tfroze\tstatus\t"
    "seconds\tstderr\toutput\tdomain_largest\tdomains\tfreeze_step\n";
inline const std::string endStateNolatticeHeader =
    "program\tsimT\ttranT\tsize\tFeatures\tTraits\tB\treplica\tseed\tseed_rule\tout_Features\t"
    "out_B\tout_Traits\tlargest\tsecond\tend\tend_step\tgroups\tactive_links\tfroze\tstatus\t"
    "seconds\tstderr\toutput\n";
inline const std::string earlierNolatticeHeader =
    "program\tsimT\ttranT\tsize\tFeatures\tTraits\tB\treplica\tseed\tout_Features\tout_B\t"
    "out_Traits\tlargest\tsecond\tstatus\tseconds\tstderr\n";

using Row = std::vector<std::string>;

inline std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(s);
  while (std::getline(in, part, sep)) parts.push_back(part);
  if (!s.empty() && s.back() == sep) parts.push_back("");
  return parts;
}

// The rows of a result file after its header, each split into cells.
inline std::vector<Row> rowsOf(const std::string& text) {
  std::vector<Row> rows;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) rows.push_back(split(line, '\t'));
  return rows;
}

// A result file (or a summary) with its cells found by column name.
struct Table {
  Row header;
  std::vector<Row> rows;

  size_t column(const std::string& name) const {
    const auto it = std::find(header.begin(), header.end(), name);
    EXPECT_NE(it, header.end()) << "no column " << name;
    return static_cast<size_t>(it - header.begin());
  }
  const std::string& at(const Row& row, const std::string& name) const {
    static const std::string none = "<none>";
    const size_t c = column(name);
    return c < row.size() ? row[c] : none;
  }
};

inline Table tableOf(const std::string& text) {
  Table t;
  std::istringstream in(text);
  std::string line;
  if (std::getline(in, line)) t.header = split(line, '\t');
  while (std::getline(in, line)) t.rows.push_back(split(line, '\t'));
  return t;
}

// The rows of a result file without their wall seconds, sorted: what two runs of the same
// sweep must agree on.
inline std::vector<Row> comparable(const Table& t) {
  const size_t seconds = t.column("seconds");
  std::vector<Row> rows = t.rows;
  for (Row& r : rows)
    if (r.size() > seconds) r.erase(r.begin() + static_cast<std::ptrdiff_t>(seconds));
  std::sort(rows.begin(), rows.end());
  return rows;
}
inline std::vector<Row> comparable(const std::string& text) { return comparable(tableOf(text)); }

class SweepDir : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return scratch_.path(name); }
  Scratch scratch_{"sweep"};
};

// Starts path with args (and env when not empty), standard output and error into files;
// in a process group of its own when newGroup is set.
inline pid_t start(const std::string& path, const std::vector<std::string>& args,
            const std::string& outFile, const std::string& errFile, bool newGroup = false,
            const std::vector<std::string>& env = {}) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (newGroup) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
  }
  std::vector<std::string> strings = {path};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = env;
  std::vector<char*> envp;
  for (std::string& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(),
                             env.empty() ? environ : envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

inline int waitStatus(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// This process's environment with PATH replaced.
inline std::vector<std::string> environmentWithPath(const std::string& pathValue) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "PATH=", 5) != 0) env.push_back(*e);
  env.push_back("PATH=" + pathValue);
  return env;
}

// Waits up to 30 s for done(); whether it came.
inline bool waitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The names in a directory that end with tail.
inline std::set<std::string> namesEndingWith(const Scratch& scratch, const std::string& dir,
                                             const std::string& tail) {
  std::set<std::string> found;
  for (const std::string& name : scratch.names(dir))
    if (endsWith(name, tail)) found.insert(name);
  return found;
}

// Whether every one of n traces in dir (named ...tail) has a row after its header: the run
// has started and set up its signals.
inline bool tracesStarted(const Scratch& scratch, const std::string& dir, const std::string& tail, size_t n) {
  const std::set<std::string> traces = namesEndingWith(scratch, dir, tail);
  if (traces.size() < n) return false;
  for (const std::string& t : traces)
    if (tableOf(readText(scratch.path(dir + "/" + t))).rows.empty()) return false;
  return true;
}

// The processes whose parent is pid.
inline std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> kids;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return kids;
  while (const dirent* e = readdir(proc)) {
    const std::string name = e->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = readText("/proc/" + name + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // After the command name in parentheses: the state, then the parent's id.
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long parent = 0;
    if (rest >> state >> parent && parent == pid) kids.push_back(static_cast<pid_t>(std::stol(name)));
  }
  closedir(proc);
  return kids;
}

// Runs the tool with args like runProgram, in a child that prepare sets up first (its limits,
// signals or environment), for at most seconds.
inline ProgramRun runToolPrepared(const std::vector<std::string>& args, const std::function<void()>& prepare,
                                  int seconds = childSeconds) {
  return runInChild(
      [&]() -> std::string {
        prepare();
        std::vector<std::string> strings = {tool};
        strings.insert(strings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : strings) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(tool.c_str(), argv.data());
        return "cannot start " + tool;
      },
      seconds);
}

// Whether a process is gone: reaped, or ended and waiting to be (a zombie).
inline bool processGone(pid_t pid) {
  const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close == std::string::npos || stat.compare(close + 1, 3, " Z ") == 0 || stat.compare(close + 1, 3, " X ") == 0;
}

inline bool gnuplotInstalled() {
  for (const std::string& dir : split(std::getenv("PATH") ? std::getenv("PATH") : "", ':'))
    if (!dir.empty() && access((dir + "/gnuplot").c_str(), X_OK) == 0) return true;
  return false;
}
