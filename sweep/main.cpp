// culture_sweep: command line of the sweep tool (run, summarize, SLURM array scripts).
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "sweep/sweep.h"

namespace {

// The text of --help; the programs are those of programs::all.
std::string usageText() {
  return "Usage: culture_sweep run [options] PROGRAM simT tranT ...\n"
         "       culture_sweep summarize [options] FILE...\n"
         "\n"
         "run: runs PROGRAM (" + sweep::programChoice() + ") on every\n"
         "point of a grid. Each of its positional arguments is a value, a list a,b,c or a range\n"
         "lo:hi:step (inclusive; lists may hold ranges). Every run gets its own seed, passed with\n"
         "--seed, and appends one row to the output file as it ends; rerunning the same command\n"
         "skips the runs the file already holds.\n"
         "  --out FILE        the result file (required)\n"
         "  --replicas R      runs per grid point, 1 to 1000000000 (default 1)\n"
         "  --seed-base S     signed 64-bit number from which every run's seed derives (default 1)\n"
         "  --jobs N          runs at a time (default: the processors this process may use)\n"
         "  --bin-dir DIR     where the programs are (default: the directory of culture_sweep)\n"
         "  --slice K/N       only the runs whose index is K-1 modulo N (1 <= K <= N)\n"
         "  --retry-failed    run again the runs that the file records as failed\n"
         "  --trace-dir DIR   keep every run's trace in DIR, named after its row\n"
         "  --groups-dir DIR  keep every run's group sizes in DIR\n"
         "  --picture-dir DIR keep every run's picture in DIR\n"
         "  --domains-dir DIR keep every run's domain sizes in DIR\n"
         "  --cultures-dir DIR\n"
         "                    keep every run's final cultures in DIR\n"
         "  --trace-every N, --trace-log K\n"
         "                    when the runs write trace rows (default: 10 per decade)\n"
         "  --checkpoint-dir DIR\n"
         "                    every run writes its checkpoint to DIR (on a timer, and when a signal\n"
         "                    stops the sweep); a rerun goes on with the unfinished runs from them\n"
         "  --checkpoint-every SECONDS\n"
         "                    seconds between two checkpoints of a run (default 600)\n"
         "  --slurm N         print a SLURM array-job script of N tasks instead of running; task K\n"
         "                    runs --slice K/N into FILE.K and resumes it when requeued; with\n"
         "                    --checkpoint-dir, SIGTERM 120 s before the time limit makes it\n"
         "                    checkpoint its runs and stop\n"
         "  --slurm-cpus C    processors of every task and its --jobs (default 1)\n"
         "  --sbatch OPTION   add the line \"#SBATCH OPTION\" to the script (repeatable)\n"
         "The programs' model options, before or after PROGRAM; the first three are gridded like the\n"
         "positional arguments, and the rows get their columns field, noise and initial after the\n"
         "parameters (a run at an option's default is the run without it, seed and all):\n"
         "  --field VALUES    mode, external or local (default mode)\n"
         "  --noise VALUES    drift rates from 0 to 1 (default 0)\n"
         "  --initial VALUES  uniform or poisson (default uniform)\n"
         "  --field-culture T1,...,TF\n"
         "                    passed unchanged to the runs of --field external\n"
         "  --initial-file FILE\n"
         "                    passed unchanged to every run (not with --initial)\n"
         "\n"
         "summarize: for every parameter point of the files, the successful replicas, the failed\n"
         "runs, the runs that froze, the mean and standard error of the largest and second group\n"
         "fractions and of the groups per agent, and the mean end step of the frozen runs; where the\n"
         "files record the domains, the largest-domain fraction, the domains per agent and the\n"
         "freezing step of the frozen runs (mean and standard error) instead of the end step. A point\n"
         "where some run stopped at simT before freezing is marked and named on standard error.\n"
         "Points that differ only in simT are one point when every run of each of them froze.\n"
         "  --fluctuations    also, for largest, second and domain_largest: the variance over the\n"
         "                    replicas, the susceptibility (agents x variance) and the Binder\n"
         "                    cumulant, the last two with bootstrap standard errors\n"
         "  --bootstrap N     resamples of those errors, 2 to 1000000 (default 200)\n"
         "  --where PARAM=VALUES\n"
         "                    only the points whose PARAM is one of VALUES, a list or range as in a\n"
         "                    grid (repeatable)\n"
         "  --no-pool         keep points that differ only in simT apart\n"
         "  --histogram COLUMN\n"
         "                    instead of the table, per point the histogram of COLUMN over the\n"
         "                    replicas; with --plot PARAM, one panel per point, PARAM along the rows\n"
         "  --bins K          bins of --histogram, 1 to 100000 (default 20)\n"
         "  --plot PARAM      also write BASE.gp, and BASE.png when gnuplot is installed: a summarized\n"
         "                    column against PARAM, one curve per value of every other parameter\n"
         "                    that varies\n"
         "  --plot-y COLUMN   the column drawn: largest (default), second, groups, end_step,\n"
         "                    active_links, seconds, domain_largest, domains, freeze_step, or\n"
         "                    largest, second or domain_largest with _var, _chi or _binder\n"
         "  --logx, --logy    logarithmic axes; points at or below 0 on them are left out\n"
         "  --by PARAM        the parameter whose values give the curves their colours\n"
         "  --by2 PARAM       the parameter whose values give the curves their point types\n"
         "  --plot-out BASE   name of the plot files (default: FILE without .tsv, then _PARAM, the\n"
         "                    column drawn and the options that change the plot)\n"
         "  --traces DIR      instead of the table of points, the traces kept in DIR (by run\n"
         "                    --trace-dir) averaged per point and step: mean and standard error\n"
         "  --plot-trace COLUMN\n"
         "                    with --traces, draw that trace column against step, one curve per\n"
         "                    point, into BASE.gp and BASE.png (default: FILE without .tsv, then\n"
         "                    _trace_COLUMN and the options that change the plot)\n"
         "  --per-agent       with --plot-trace, against sweeps (step / agents) instead of step\n"
         "  --sizes DIR       instead of the table of points, the sizes of the groups or domains kept in\n"
         "                    DIR (by run --groups-dir or --domains-dir) pooled per point in bins\n"
         "                    [2^j, 2^(j+1)): the count of each bin and its density, the count over\n"
         "                    the bin's width and the point's total\n"
         "  --sizes-of KIND   groups or domains: the files --sizes reads where DIR holds both\n"
         "  --plot-sizes      with --sizes, draw the densities against size on logarithmic axes, one\n"
         "                    curve per point, into BASE.gp and BASE.png (default: FILE without .tsv,\n"
         "                    then _sizes and the options that change the plot)\n"
         "\n"
         "  --help, --version\n";
}

[[noreturn]] void usageError(const std::string& message) {
  std::fprintf(stderr, "culture_sweep: %s\n(culture_sweep --help lists the options)\n",
               message.c_str());
  std::exit(1);
}

bool parseInt(const std::string& text, int64_t& value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && !text.empty();
}

int64_t intOption(const std::string& name, const std::string& text, int64_t lo, int64_t hi) {
  int64_t v = 0;
  if (!parseInt(text, v) || v < lo || v > hi)
    usageError(name + " needs a whole number from " + std::to_string(lo) + " to " +
               std::to_string(hi) + ", not \"" + text + "\"");
  return v;
}

// Reads "--name value" or "--name=value" at argv[i]; true when argv[i] is that option.
bool optionValue(int argc, char** argv, int& i, const char* name, std::string& value) {
  const size_t n = std::strlen(name);
  if (std::strncmp(argv[i], name, n) != 0) return false;
  if (argv[i][n] == '=') {
    value = argv[i] + n + 1;
    return true;
  }
  if (argv[i][n] != '\0') return false;
  if (i + 1 >= argc) usageError(std::string(name) + " needs a value");
  value = argv[++i];
  return true;
}

std::string selfPath() {
  std::vector<char> buf(PATH_MAX + 1);
  const ssize_t n = readlink("/proc/self/exe", buf.data(), PATH_MAX);
  if (n <= 0) {
    std::fprintf(stderr, "culture_sweep: cannot read /proc/self/exe\n");
    std::exit(2);
  }
  return std::string(buf.data(), static_cast<size_t>(n));
}

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::vector<char> buf(PATH_MAX + 1);
  if (!getcwd(buf.data(), buf.size())) return path;
  return std::string(buf.data()) + "/" + path;
}

int64_t processorCount() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? n : 1;
}

// A directory option's value: not empty.
std::string directoryOption(const std::string& name, const std::string& value) {
  if (value.empty()) usageError(name + " needs a directory");
  return value;
}

// An option's value that names something: not empty.
std::string nameOption(const std::string& name, const std::string& value, const char* what) {
  if (value.empty()) usageError(name + " needs " + what);
  return value;
}

// An --sbatch value becomes one line of the script: no line end or other control character
// may cut it or hide what follows, and an empty one would make a bare #SBATCH line.
std::string sbatchOption(const std::string& value) {
  if (value.empty()) usageError("--sbatch needs an option for sbatch, such as --time=01:00:00");
  for (size_t k = 0; k < value.size(); ++k) {
    const auto c = static_cast<unsigned char>(value[k]);
    if (c < 0x20 || c == 0x7f) {
      char code[8];
      std::snprintf(code, sizeof code, "0x%02X", c);
      usageError("--sbatch: the value holds a control character (" + std::string(c == '\n' ? "a line end, " : "") +
                 code + " at byte " + std::to_string(k + 1) + "); each option is one line of the script");
    }
  }
  return value;
}

// Seconds before its time limit at which a SLURM task is told to stop: room for the runs to
// write their checkpoints (SLURM may send the signal up to a minute earlier).
constexpr int slurmWarningSeconds = 120;

std::string shellQuote(const std::string& s) {
  std::string q = "'";
  for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The options that name a directory of the runs' files, in the order the directories are made
// ready; the SLURM script passes them on as absolute paths.
const std::pair<const char*, std::string sweep::SweepPlan::*> directoryOptions[] = {
    {"--trace-dir", &sweep::SweepPlan::traceDir},
    {"--groups-dir", &sweep::SweepPlan::groupsDir},
    {"--picture-dir", &sweep::SweepPlan::pictureDir},
    {"--domains-dir", &sweep::SweepPlan::domainsDir},
    {"--cultures-dir", &sweep::SweepPlan::culturesDir},
    {"--checkpoint-dir", &sweep::SweepPlan::checkpointDir}};

// The run command as given: the plan its options fill, what only a SLURM script uses, and what
// follows the options.
struct RunRequest {
  sweep::SweepPlan plan;
  std::string binDir;
  bool jobsGiven = false, slurmCpusGiven = false;
  int64_t slurmTasks = 0, slurmCpus = 1;
  std::vector<std::pair<std::string, std::string>> passed;  // options the script passes on
  std::vector<std::string> sbatch;                          // values of --sbatch, in order
  std::vector<std::string> positional;                      // the program, then its arguments
  // The grid argument of every gridded option, "" when not given.
  std::vector<std::string> options = std::vector<std::string>(programs::griddedOptions.size());
};

// The place of a gridded option in programs::griddedOptions.
size_t optionIndex(std::string_view name) {
  size_t k = 0;
  while (k < programs::griddedOptions.size() && programs::griddedOptions[k].name != name) ++k;
  return k;
}

// Reads a gridded option (programs::griddedOptions) or a passed one at argv[i]; true when
// argv[i] is one.
bool modelOptionAt(int argc, char** argv, int& i, RunRequest& run) {
  std::string value;
  for (size_t k = 0; k < programs::griddedOptions.size(); ++k) {
    const std::string name = "--" + std::string(programs::griddedOptions[k].name);
    if (!optionValue(argc, argv, i, name.c_str(), value)) continue;
    if (!run.options[k].empty()) usageError(name + " is given twice; give all its values in one");
    run.options[k] = nameOption(name, value, "values");
    run.plan.optionsGiven = true;
    run.passed.emplace_back(name, value);
    return true;
  }
  for (const std::string_view passed : programs::passedOptions) {
    const std::string name = "--" + std::string(passed);
    if (!optionValue(argc, argv, i, name.c_str(), value)) continue;
    std::string& into = passed == "field-culture" ? run.plan.fieldCulture : run.plan.initialFile;
    if (!into.empty()) usageError(name + " is given twice");
    into = nameOption(name, value, passed == "field-culture" ? "the traits of the field" : "a file");
    run.passed.emplace_back(name, passed == "initial-file" ? absolute(value) : value);
    return true;
  }
  return false;
}

// Reads one of directoryOptions at argv[i]; true when argv[i] is one.
bool directoryOptionAt(int argc, char** argv, int& i, RunRequest& run) {
  std::string value;
  for (const auto& [name, dir] : directoryOptions)
    if (optionValue(argc, argv, i, name, value)) {
      run.plan.*dir = directoryOption(name, value);
      run.passed.emplace_back(name, absolute(run.plan.*dir));
      return true;
    }
  return false;
}

// --trace-every N or --trace-log K, of which a run takes one, once.
void traceOption(RunRequest& run, const char* name, const std::string& value, int64_t most) {
  if (!run.plan.traceOptions.empty()) usageError("give one of --trace-every and --trace-log, once");
  intOption(name, value, 1, most);
  run.plan.traceOptions = {name, value};
  run.passed.emplace_back(name, value);
}

// A --checkpoint-every value, read as the programs read it, so that every run accepts it.
std::string checkpointEveryOption(const std::string& value) {
  double seconds = 0;
  if (!programs::readsCheckpointEvery(value, seconds))
    usageError("--checkpoint-every needs " + std::string(programs::checkpointEvery.wanted) + ", not \"" + value +
               "\"");
  return value;
}

// The options of run, each value checked as it is read, and what follows them; how the options
// go together is for checkRun.
RunRequest parseRun(int argc, char** argv) {
  RunRequest run;
  sweep::SweepPlan& plan = run.plan;
  std::string value;
  int i = 2;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    if (directoryOptionAt(argc, argv, i, run) || modelOptionAt(argc, argv, i, run)) continue;
    if (optionValue(argc, argv, i, "--out", value)) {
      plan.outPath = value;
    } else if (optionValue(argc, argv, i, "--replicas", value)) {
      plan.replicas = intOption("--replicas", value, 1, 1000000000);
    } else if (optionValue(argc, argv, i, "--seed-base", value)) {
      plan.seedBase = intOption("--seed-base", value, INT64_MIN, INT64_MAX);
    } else if (optionValue(argc, argv, i, "--jobs", value)) {
      plan.jobs = intOption("--jobs", value, 1, 4096);
      run.jobsGiven = true;
    } else if (optionValue(argc, argv, i, "--bin-dir", value)) {
      run.binDir = directoryOption("--bin-dir", value);
    } else if (optionValue(argc, argv, i, "--slice", value)) {
      const size_t slash = value.find('/');
      if (slash == std::string::npos) usageError("--slice needs K/N, not \"" + value + "\"");
      plan.sliceN = intOption("--slice N", value.substr(slash + 1), 1, 1000000000);
      plan.sliceK = intOption("--slice K", value.substr(0, slash), 1, plan.sliceN);
    } else if (std::strcmp(argv[i], "--retry-failed") == 0) {
      plan.retryFailed = true;
    } else if (optionValue(argc, argv, i, "--trace-every", value)) {
      traceOption(run, "--trace-every", value, INT64_MAX);
    } else if (optionValue(argc, argv, i, "--trace-log", value)) {
      traceOption(run, "--trace-log", value, 1000000);
    } else if (optionValue(argc, argv, i, "--checkpoint-every", value)) {
      plan.checkpointEvery = checkpointEveryOption(value);
      run.passed.emplace_back("--checkpoint-every", value);
    } else if (optionValue(argc, argv, i, "--slurm", value)) {
      run.slurmTasks = intOption("--slurm", value, 1, 1000000);
    } else if (optionValue(argc, argv, i, "--slurm-cpus", value)) {
      run.slurmCpus = intOption("--slurm-cpus", value, 1, 4096);
      run.slurmCpusGiven = true;
    } else if (optionValue(argc, argv, i, "--sbatch", value)) {
      run.sbatch.push_back(sbatchOption(value));
    } else {
      usageError(std::string("unknown option ") + argv[i]);
    }
  }
  run.positional.assign(argv + i, argv + argc);
  return run;
}

// The values of every parameter of plan.program (sweep::gridNames), expanded from its argument:
// the positional ones, then the gridded options, named --NAME in the messages, at their
// defaults where they are not given.
std::vector<std::vector<std::string>> gridOf(const sweep::SweepPlan& plan, const std::vector<std::string>& arguments,
                                             const std::vector<std::string>& options) {
  std::vector<std::vector<std::string>> grid;
  const std::vector<sweep::ValueKind>& kinds = sweep::parameterKinds(plan.program);
  std::vector<std::string> names = sweep::parameterNames(plan.program), given = arguments;
  for (size_t k = 0; k < programs::griddedOptions.size(); ++k) {
    names.push_back("--" + std::string(programs::griddedOptions[k].name));
    given.push_back(k < options.size() && !options[k].empty() ? options[k]
                                                               : std::string(programs::griddedOptions[k].byDefault));
  }
  for (size_t j = 0; j < names.size(); ++j) {
    std::vector<std::string> values;
    std::string err;
    if (!sweep::expandValues(given[j], values, err, kinds[j] != sweep::ValueKind::Text))
      usageError(names[j] + ": " + err);
    // Every value must reach the program as written, and two values are one point when the
    // program reads them as the same number.
    std::map<std::string, std::string> seen;  // as the program reads it -> as written
    for (const std::string& v : values) {
      if (!sweep::readsWhole(kinds[j], v, err) || !sweep::acceptedValue(plan.program, j, v, err))
        usageError(names[j] + ": \"" + v + "\": " + err);
      const auto [at, fresh] = seen.emplace(sweep::canonicalValue(kinds[j], v), v);
      if (!fresh)
        usageError(names[j] + ": " + at->second + " and " + v + " are the same value to " +
                   plan.program);
    }
    grid.push_back(values);
  }
  return grid;
}

// " --a, --b and --c": the names of options, for messages.
template <typename Options>
std::string modelOptionList(const Options& options) {
  std::string list;
  for (size_t k = 0; k < options.size(); ++k) {
    std::string_view name;
    if constexpr (std::is_same_v<typename Options::value_type, std::string_view>)
      name = options[k];
    else
      name = options[k].name;
    (list += k == 0 ? " --" : k + 1 == options.size() ? " and --" : ", --") += name;
  }
  return list;
}

// How the options go together, then the program and its grid, which fill plan.program and
// plan.grid; every refusal is a usage error.
void checkRun(RunRequest& run) {
  sweep::SweepPlan& plan = run.plan;
  if (plan.outPath.empty()) usageError("run needs --out FILE");
  if (run.slurmTasks == 0 && (run.slurmCpusGiven || !run.sbatch.empty()))
    usageError(std::string(run.slurmCpusGiven ? "--slurm-cpus" : "--sbatch") +
               " shapes the script of --slurm, which is not given");
  if (!plan.checkpointEvery.empty() && plan.checkpointDir.empty())
    usageError("--checkpoint-every times the checkpoints of --checkpoint-dir, which is not given");
  if (run.positional.empty()) usageError("run needs a program and its arguments");
  plan.program = run.positional.front();
  // The program's own leading options may follow its name, as on its command line.
  std::vector<char*> after;
  for (std::string& a : run.positional) after.push_back(a.data());
  int at = 1;
  for (; at < static_cast<int>(after.size()) && std::strncmp(after[static_cast<size_t>(at)], "--", 2) == 0; ++at)
    if (!modelOptionAt(static_cast<int>(after.size()), after.data(), at, run))
      usageError(std::string("unknown option ") + after[static_cast<size_t>(at)] + " of " + plan.program +
                 " (a sweep grids" + modelOptionList(programs::griddedOptions) + " and passes on" +
                 modelOptionList(programs::passedOptions) + ")");
  run.positional.erase(run.positional.begin() + 1, run.positional.begin() + at);
  const std::vector<std::string>& names = sweep::parameterNames(plan.program);
  if (names.empty())
    usageError("unknown program " + plan.program + " (" + sweep::programChoice() + ")");
  std::string syntax;
  for (const std::string& n : names) syntax += " " + n;
  const std::vector<std::string> arguments(run.positional.begin() + 1, run.positional.end());
  if (arguments.size() != names.size())
    usageError(plan.program + " takes " + std::to_string(names.size()) + " arguments:" + syntax +
               "; got " + std::to_string(arguments.size()));
  plan.grid = gridOf(plan, arguments, run.options);
  // What the programs would refuse at once: the field culture without an external field, and
  // the initial cultures both drawn a chosen way and read from a file.
  const size_t field = names.size() + optionIndex("field");
  if (!plan.fieldCulture.empty() &&
      std::find(plan.grid[field].begin(), plan.grid[field].end(), "external") == plan.grid[field].end())
    usageError("--field-culture gives the culture of --field external, which no point has");
  if (!plan.initialFile.empty() && !run.options[optionIndex("initial")].empty())
    usageError("--initial-file gives the initial cultures; --initial cannot be given with it");
}

// Makes the directories of the runs' files ready; false after saying which one cannot be.
bool prepareDirectories(const sweep::SweepPlan& plan) {
  for (const auto& [option, dir] : directoryOptions) {
    std::string err;
    // The checkpoints go into the directory itself: no partial files to move.
    if (!(plan.*dir).empty() &&
        !sweep::prepareDirectory(plan.*dir, err, dir != &sweep::SweepPlan::checkpointDir)) {
      std::fprintf(stderr, "culture_sweep: %s: %s\n", option, err.c_str());
      return false;
    }
  }
  return true;
}

// Sets plan.programPath, in --bin-dir or else beside culture_sweep (self); false after saying
// that it cannot be run.
bool locateProgram(RunRequest& run, const std::string& self) {
  if (run.binDir.empty()) run.binDir = directoryOf(self);
  run.plan.programPath = run.binDir + "/" + run.plan.program;
  if (access(run.plan.programPath.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "culture_sweep: cannot run %s (--bin-dir names the directory)\n",
                 run.plan.programPath.c_str());
    return false;
  }
  return true;
}

// The command of a SLURM task: this sweep's slice K (the task's id) into out.K, with every
// option and argument of the sweep, paths made absolute.
std::string slurmCommand(const RunRequest& run, const std::string& self, const std::string& out) {
  const sweep::SweepPlan& plan = run.plan;
  std::string cmd = "exec " + shellQuote(self) + " run --bin-dir " + shellQuote(absolute(run.binDir)) +
                    " --out " + shellQuote(out) + ".\"$SLURM_ARRAY_TASK_ID\" --slice \"$SLURM_ARRAY_TASK_ID\"/" +
                    std::to_string(run.slurmTasks) + " --replicas " + std::to_string(plan.replicas) +
                    " --seed-base " + std::to_string(plan.seedBase) + " --jobs " + std::to_string(run.slurmCpus);
  if (plan.retryFailed) cmd += " --retry-failed";
  for (const auto& [name, v] : run.passed) cmd += " " + name + " " + shellQuote(v);
  cmd += ' ';
  cmd += plan.program;
  for (size_t j = 1; j < run.positional.size(); ++j) {
    cmd += ' ';
    cmd += shellQuote(run.positional[j]);
  }
  return cmd;
}

// Prints the SLURM array script of the sweep (total runs, self the path of culture_sweep).
void printSlurmScript(const RunRequest& run, const std::string& self, uint64_t total) {
  if (static_cast<uint64_t>(run.slurmTasks) > total)
    usageError("--slurm " + std::to_string(run.slurmTasks) + " asks for more tasks than the " +
               sweep::counted(total, "run", "runs"));
  const std::string out = absolute(run.plan.outPath);
  std::printf("#!/bin/bash\n");
  std::printf("# Made by culture_sweep: task K runs the runs whose index is K-1 modulo %lld\n",
              static_cast<long long>(run.slurmTasks));
  std::printf("# into %s.K; afterwards: culture_sweep summarize %s.*\n", out.c_str(), out.c_str());
  std::printf("#SBATCH --job-name=culture_sweep\n");
  std::printf("#SBATCH --array=1-%lld\n", static_cast<long long>(run.slurmTasks));
  std::printf("#SBATCH --ntasks=1\n");
  std::printf("#SBATCH --cpus-per-task=%lld\n", static_cast<long long>(run.slurmCpus));
  std::printf("#SBATCH --output=%s.%%a.log\n", out.c_str());
  // A task may be requeued (after a lost node, a preemption or by scontrol requeue); its
  // log then goes on in the same file. The rerun resumes the slice's file.
  std::printf("#SBATCH --requeue\n");
  std::printf("#SBATCH --open-mode=append\n");
  // With checkpoints, the sweep (the batch shell, by exec) gets SIGTERM some minutes
  // before the time limit, so its runs write their checkpoints in time; without them a
  // warning would only lose the runs that could still have finished.
  if (!run.plan.checkpointDir.empty()) std::printf("#SBATCH --signal=B:TERM@%d\n", slurmWarningSeconds);
  for (const std::string& s : run.sbatch) std::printf("#SBATCH %s\n", s.c_str());
  std::printf("%s\n", slurmCommand(run, self, out).c_str());
}

int runCommand(int argc, char** argv) {
  RunRequest run = parseRun(argc, argv);
  checkRun(run);
  // A SLURM script makes no directory: its tasks do, where they run.
  if (run.slurmTasks == 0 && !prepareDirectories(run.plan)) return 1;
  const uint64_t total = sweep::runCount(run.plan);
  if (total == 0) usageError("the grid times the replicas exceeds 1000000000 runs");
  const std::string self = selfPath();
  if (!locateProgram(run, self)) return 2;
  if (run.slurmTasks > 0) {
    printSlurmScript(run, self, total);
    return 0;
  }
  if (!run.jobsGiven) run.plan.jobs = processorCount();
  return sweep::runSweep(run.plan);
}

// The default name of plot files: the first file without .tsv, then _ and the suffix with
// every character other than a letter or digit written _. A suffix longer than 120 bytes keeps
// its first 100, then ~ and the 16 hexadecimal digits of its hash, so that names stay within
// what file systems take and two different suffixes still give two names.
std::string plotName(const std::string& file, const std::string& suffix) {
  std::string base = file;
  if (base.size() > 4 && base.compare(base.size() - 4, 4, ".tsv") == 0) base.erase(base.size() - 4);
  std::string tail;
  for (const char c : suffix) tail += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  if (tail.size() > 120) {
    char digest[17];
    std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(sweep::stemHash(tail)));
    tail = tail.substr(0, 100) + "~" + digest;
  }
  return base + "_" + tail;
}

// The parts of a default plot name after what is drawn: every option given that changes the
// picture, in a fixed order, so that two different plots never get one name.
std::string plotOptionsSuffix(const sweep::SummaryOptions& options) {
  std::string suffix;
  if (options.logX) suffix += "_logx";
  if (options.logY) suffix += "_logy";
  for (const auto& [param, values] : options.where) suffix += "_where_" + param + "_" + values;
  if (!options.by.empty()) suffix += "_by_" + options.by;
  if (!options.by2.empty()) suffix += "_by2_" + options.by2;
  if (!options.pool) suffix += "_nopool";
  if (options.perAgent) suffix += "_per_agent";
  if (options.bootstrapGiven) suffix += "_boot" + std::to_string(options.bootstrap);
  return suffix;
}

// The summarize command as given: its options, whether two of them were given (the default
// plot names tell), and the files.
struct SummarizeRequest {
  sweep::SummaryOptions options;
  bool plotYGiven = false, binsGiven = false;
  std::vector<std::string> files;
};

// The options of summarize, each value checked as it is read, and the files after them; how the
// options go together is for checkSummarize.
SummarizeRequest parseSummarize(int argc, char** argv) {
  SummarizeRequest request;
  sweep::SummaryOptions& options = request.options;
  std::string value;
  int i = 2;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    if (optionValue(argc, argv, i, "--plot", value)) {
      options.plotParam = nameOption("--plot", value, "a parameter");
    } else if (optionValue(argc, argv, i, "--plot-out", value)) {
      options.plotBase = nameOption("--plot-out", value, "a name for the plot files");
    } else if (optionValue(argc, argv, i, "--plot-y", value)) {
      options.plotY = nameOption("--plot-y", value, "a column");
      request.plotYGiven = true;
    } else if (std::strcmp(argv[i], "--logx") == 0) {
      options.logX = true;
    } else if (std::strcmp(argv[i], "--logy") == 0) {
      options.logY = true;
    } else if (optionValue(argc, argv, i, "--traces", value)) {
      options.tracesDir = directoryOption("--traces", value);
    } else if (optionValue(argc, argv, i, "--plot-trace", value)) {
      options.plotTrace = nameOption("--plot-trace", value, "a trace column");
    } else if (std::strcmp(argv[i], "--fluctuations") == 0) {
      options.fluctuations = true;
    } else if (optionValue(argc, argv, i, "--bootstrap", value)) {
      options.bootstrap = intOption("--bootstrap", value, 2, 1000000);
      options.bootstrapGiven = true;
    } else if (optionValue(argc, argv, i, "--histogram", value)) {
      options.histogram = nameOption("--histogram", value, "a column");
    } else if (optionValue(argc, argv, i, "--bins", value)) {
      options.bins = intOption("--bins", value, 1, 100000);
      request.binsGiven = true;
    } else if (optionValue(argc, argv, i, "--where", value)) {
      const size_t eq = value.find('=');
      if (eq == std::string::npos || eq == 0 || eq + 1 == value.size())
        usageError("--where needs PARAM=VALUES, such as B=0,0.1 or side=20:40:10, not \"" + value + "\"");
      options.where.emplace_back(value.substr(0, eq), value.substr(eq + 1));
    } else if (optionValue(argc, argv, i, "--by", value)) {
      options.by = nameOption("--by", value, "a parameter");
    } else if (optionValue(argc, argv, i, "--by2", value)) {
      options.by2 = nameOption("--by2", value, "a parameter");
    } else if (std::strcmp(argv[i], "--no-pool") == 0) {
      options.pool = false;
    } else if (std::strcmp(argv[i], "--per-agent") == 0) {
      options.perAgent = true;
    } else if (optionValue(argc, argv, i, "--sizes", value)) {
      options.sizesDir = directoryOption("--sizes", value);
    } else if (optionValue(argc, argv, i, "--sizes-of", value)) {
      if (value != "groups" && value != "domains")
        usageError("--sizes-of needs groups or domains, not \"" + value + "\"");
      options.sizesOf = value;
    } else if (std::strcmp(argv[i], "--plot-sizes") == 0) {
      options.plotSizes = true;
    } else {
      usageError(std::string("unknown option ") + argv[i]);
    }
  }
  request.files.assign(argv + i, argv + argc);
  return request;
}

// How the options go together; every refusal is a usage error.
void checkSummarize(const SummarizeRequest& request) {
  const sweep::SummaryOptions& options = request.options;
  if (request.files.empty()) usageError("summarize needs at least one result file");
  if (!options.plotTrace.empty() && options.tracesDir.empty())
    usageError("--plot-trace needs --traces DIR");
  if (!options.tracesDir.empty() && !options.plotParam.empty())
    usageError("--plot draws the table of points; with --traces use --plot-trace");
  if (!options.histogram.empty() && !options.tracesDir.empty())
    usageError("--histogram and --traces each print instead of the table; give one of them");
  if (!options.sizesDir.empty() && (!options.tracesDir.empty() || !options.histogram.empty()))
    usageError(std::string("--sizes and ") + (options.tracesDir.empty() ? "--histogram" : "--traces") +
               " each print instead of the table; give one of them");
  if (!options.sizesDir.empty() && !options.plotParam.empty())
    usageError("--plot draws the table of points; with --sizes use --plot-sizes");
  if (options.plotSizes && options.sizesDir.empty()) usageError("--plot-sizes needs --sizes DIR");
  if (!options.sizesOf.empty() && options.sizesDir.empty())
    usageError("--sizes-of chooses the files of --sizes, which is not given");
  if (options.plotSizes && (options.logX || options.logY))
    usageError(std::string(options.logX ? "--logx" : "--logy") + ": --plot-sizes draws both axes logarithmic");
  if (options.fluctuations && (!options.tracesDir.empty() || !options.histogram.empty() || !options.sizesDir.empty()))
    usageError(std::string("--fluctuations adds columns to the table of points, which ") +
               (!options.tracesDir.empty() ? "--traces" : !options.histogram.empty() ? "--histogram" : "--sizes") +
               " replaces");
  if (request.binsGiven && options.histogram.empty())
    usageError("--bins sets the bins of --histogram, which is not given");
  if (request.plotYGiven && options.plotParam.empty()) usageError("--plot-y needs --plot PARAM");
  if (request.plotYGiven && !options.histogram.empty())
    usageError("--plot-y chooses the column of a --plot of the table; --histogram draws its own column");
  const bool plotting = !options.plotParam.empty() || !options.plotTrace.empty() || options.plotSizes;
  if (!plotting && !options.plotBase.empty())
    usageError("--plot-out names the files of --plot, --plot-trace or --plot-sizes, none of which is given");
  if (!plotting && (options.logX || options.logY))
    usageError(std::string(options.logX ? "--logx" : "--logy") +
               " sets an axis of --plot or --plot-trace, neither of which is given");
  if (!plotting && (!options.by.empty() || !options.by2.empty()))
    usageError(std::string(options.by.empty() ? "--by2" : "--by") +
               " styles the curves of --plot, --plot-trace or --plot-sizes, none of which is given");
  if (options.perAgent && options.plotTrace.empty())
    usageError("--per-agent sets the axis of --plot-trace, which is not given");
  if (!options.by.empty() && options.by == options.by2)
    usageError("--by and --by2 both name " + options.by + "; give each its own parameter");
  if (!options.by2.empty() && !options.histogram.empty())
    usageError("--by2 sets point types, which the panels of --histogram do not draw");
}

// The names of the plot files that --plot-out does not give, after the first file.
void namePlots(SummarizeRequest& request) {
  sweep::SummaryOptions& options = request.options;
  const std::vector<std::string>& files = request.files;
  if (!options.plotParam.empty() && options.plotBase.empty()) {
    const std::string drawn =
        options.histogram.empty()
            ? options.plotY
            : "hist_" + options.histogram + (request.binsGiven ? "_bins" + std::to_string(options.bins) : "");
    options.plotBase = plotName(files[0], options.plotParam + "_" + drawn + plotOptionsSuffix(options));
  }
  if (!options.plotTrace.empty())
    options.plotTraceBase = options.plotBase.empty()
                                ? plotName(files[0], "trace_" + options.plotTrace + plotOptionsSuffix(options))
                                : options.plotBase;
  if (options.plotSizes)
    options.plotSizesBase =
        options.plotBase.empty()
            ? plotName(files[0], "sizes" + (options.sizesOf.empty() ? "" : "_" + options.sizesOf) +
                                     plotOptionsSuffix(options))
            : options.plotBase;
}

int summarizeCommand(int argc, char** argv) {
  SummarizeRequest request = parseSummarize(argc, argv);
  checkSummarize(request);
  namePlots(request);
  return sweep::summarize(request.files, request.options);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) usageError("no command");
  const std::string command = argv[1];
  if (command == "--help") {
    std::fputs(usageText().c_str(), stdout);
    return 0;
  }
  if (command == "--version") {
    std::printf("culture_sweep %s\n", KOVRA_VERSION);
    return 0;
  }
  // No exception ends the sweep unexplained; its runs end with it (they are told so at start).
  try {
    if (command == "run") return runCommand(argc, argv);
    if (command == "summarize") return summarizeCommand(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "culture_sweep: out of memory\n");
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "culture_sweep: %s\n", e.what());
    return 2;
  }
  usageError("unknown command " + command + " (run or summarize)");
}
