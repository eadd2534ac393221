// Parameter sweeps over the programs: grids, seeds, result files, runs, summaries.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "programs/description.h"

namespace sweep {

// The programs a sweep runs, as a user names them: "a, b or c" (programs::all, in its order).
const std::string& programChoice();

// The positional parameters of a program, by name, in command-line order; empty when the
// program is not one of programs::all.
const std::vector<std::string>& parameterNames(const std::string& program);

using programs::ValueKind;

// The positional parameters, then the gridded options (programs::griddedOptions), by the names
// of their result columns: every parameter of a point.
const std::vector<std::string>& gridNames(const std::string& program);
// The number of positional parameters of a program: where its options start in gridNames.
size_t positionalCount(const std::string& program);
// The default of gridded option k, as the program reads it.
const std::string& optionDefault(size_t option);
// What a point's seeds come from, given its canonical values (gridNames): the positional
// values, then "name=value" for every option not at its default, so that an option at its
// default is the point without it.
std::vector<std::string> seedValues(const std::string& program, const std::vector<std::string>& canon);
// The values that name a run's kept files (runFileStem): the positional values as written,
// then "name-value" for every option not at its default.
std::vector<std::string> stemValues(const std::string& program, const std::vector<std::string>& values);

// The kind of every parameter of a program (gridNames), in that order.
const std::vector<ValueKind>& parameterKinds(const std::string& program);

// "1 run", "2 runs": a count and its noun, singular or plural.
std::string counted(uint64_t n, const char* singular, const char* plural);

// Whether the program reads text whole as a value of kind: its scan takes every character and
// the number it reads is the one written (no wrap, no saturation, no sign an unsigned count
// would fold). False with the reason in err, naming what the program would read instead.
bool readsWhole(ValueKind kind, const std::string& text, std::string& err);

// The value as the program reads it, written one way: numbers as numbers ("0.0" and "0" are
// one value), characters as themselves; the text unchanged when the program would not read
// it whole.
std::string canonicalValue(ValueKind kind, const std::string& text);

// Whether the program accepts text, which it reads whole, as its parameter `index`: a count of
// agents of at least 1, a probability from 0 to 1, a boundary O or P, and so on, as the program
// checks them or would fail at once without (the parameter's programs::Range). False with the
// reason in err.
bool acceptedValue(const std::string& program, size_t index, const std::string& text, std::string& err);

// Expands one grid argument into the values it stands for: a value, a list a,b,c, ranges
// lo:hi:step (inclusive, decimal arithmetic on the text) or a list mixing both; without ranges
// (a text parameter, such as a file name) a ':' is part of its value. False, with the reason
// in err, when the argument is malformed.
bool expandValues(const std::string& arg, std::vector<std::string>& values, std::string& err, bool ranges = true);

// A permutation of 0..n-1 chosen by key (1 <= n <= 2^62).
uint64_t permuteBelow(uint64_t key, uint64_t x, uint64_t n);

// How a result file's runs got their seeds.
enum class SeedRule {
  ByIndex,  // from the run's place in the grid (files without a seed_rule column)
  ByPoint,  // from the point's values and the replica: refining a grid keeps every seed
};

// Seed passed with --seed to run `index` of a sweep with base seedBase: a value in
// 0..999999999, distinct for distinct indices below 10^9.
int64_t runSeed(int64_t seedBase, uint64_t index);

// Seed of a replica (1, 2, ...) of the point whose canonical values are given: a value in
// 0..999999999, distinct among the first 10^9 replicas of one point.
int64_t pointSeed(int64_t seedBase, const std::vector<std::string>& canonicalValues, int64_t replica);

// The five fields of the result line (the last line of out not starting with "#");
// false when there is no such line or it does not hold five tab-separated fields.
bool parseResultLine(const std::string& out, std::vector<std::string>& fields);

// Whether the program's agents are not told by its parameters (programs::AgentsRule without a
// count: a network read from a file), so that its rows record them in the column agents.
bool agentsRecorded(const std::string& program);
// The agents a run printed in its header, the line "#\tSize: N" of out: N, or "" when out has
// no such line with a whole number of at least 1.
std::string agentsOfOutput(const std::string& out);

// Columns of a result file of the program: program, its parameters, replica, seed, seed_rule,
// the five result fields, the end state (end, end_step, groups, active_links, froze),
// status, seconds, stderr and output, then the domains at the end (domain_largest, domains)
// and freeze_step; then, for a program whose agents are recorded, agents. withOptions adds the
// columns of the gridded options after the parameters (a sweep that gives one of them).
std::vector<std::string> headerColumns(const std::string& program, bool withOptions = false);
// The columns of files made before the domains were recorded: headerColumns up to output.
std::vector<std::string> endStateHeaderColumns(const std::string& program);
// The columns of files made before the seed rule and the end state were recorded: program,
// parameters, replica, seed, the five result fields, status, seconds, stderr.
std::vector<std::string> firstHeaderColumns(const std::string& program);

// Where the cells of a row are, under one of the two headers. Cells a header lacks are npos.
struct Columns {
  static constexpr size_t npos = static_cast<size_t>(-1);
  size_t params = 0;  // parameters, in cells 1 .. params
  size_t replica = npos, seed = npos, seedRule = npos, result = npos, largest = npos,
         second = npos, end = npos, endStep = npos, groups = npos, activeLinks = npos,
         froze = npos, status = npos, seconds = npos, stderrText = npos, output = npos,
         domainLargest = npos, domains = npos, freezeStep = npos, agents = npos;
  bool current = false;      // a header with the end state
  bool withDomains = false;  // a header with the domains and freeze_step too
  bool withOptions = false;  // a header with the gridded options after the parameters
};
Columns columnsOf(const std::vector<std::string>& header);

// The cell of a row, or "" where the header has no such column.
inline const std::string& cellOf(const std::vector<std::string>& row, size_t column) {
  static const std::string none;
  return column < row.size() ? row[column] : none;
}

// The cells of a line split at every tab.
std::vector<std::string> splitTabs(const std::string& line);

// Text of a cell with backslash, tab, newline and carriage return written as \\, \t, \n, \r.
std::string escapeCell(const std::string& text);
// One row: the cells joined by tabs, ended by a newline.
std::string formatRow(const std::vector<std::string>& cells);

// A result file as read back: its header and its complete rows.
struct ResultFile {
  std::vector<std::string> header;
  std::string program;
  Columns columns;
  std::vector<std::vector<std::string>> rows;
  size_t completeBytes = 0;  // length of the text up to the last newline
};

// Whether a row records a run that succeeded: status 0 and a result line.
bool succeeded(const std::vector<std::string>& row, const Columns& columns);

// The agents of a row's point: from its parameters by the program's programs::AgentsRule, or
// the row's agents cell where the program's agents are recorded; 0 when neither tells.
uint64_t agentsOfRow(const std::string& program, const std::vector<std::string>& row, const Columns& columns);

// A row's values of every parameter of gridNames, as written: an option the header lacks has
// its default.
std::vector<std::string> pointValues(const std::string& program, const std::vector<std::string>& row,
                                     const Columns& columns);
// A row's values of every parameter of gridNames as the program reads them (canonicalValue of
// each), an option the header lacks at its default.
std::vector<std::string> canonicalPoint(const std::string& program, const std::vector<std::string>& row,
                                        const Columns& columns);

// What a run's final trace row says about its end: end (frozen, limit or none), end_step,
// groups, active_links, domain_largest and domains, "" each where the trace has no final row;
// froze, "yes" when the run ended in a state where nothing can change any more (the check
// ended it, or its last step left no active link and no agent the field can change), else
// "no"; and freezeStep, the row's last_copy for a run that froze, else "".
struct EndState {
  std::string end, endStep, groups, activeLinks, froze, domainLargest, domains, freezeStep;
};
// From the text of a trace file; fieldOnly when B >= 1, where no partner is ever met and only
// the field can change an agent.
EndState endStateOf(const std::string& traceText, bool fieldOnly);

// The name, without extension, of the files a sweep keeps for one run (its trace, groups and
// picture): the parameter values as the row writes them, joined by "_", then _r<replica> and
// _s<seed>. Characters other than letters, digits, '.', '+' and '-' are written %XX.
std::string runFileStem(const std::vector<std::string>& values, const std::string& replica,
                        const std::string& seed);

// The stem of the kept files of a run whose values part (the escaped values joined by "_") is
// too long for the file names of its directories: the first 64 bytes of that part, "~", 16
// hexadecimal digits of a 64-bit hash of the whole part, then _r<replica>_s<seed>. At most 104
// bytes; "~" appears in no other stem, so a shortened stem never meets an unshortened one.
std::string shortFileStem(const std::vector<std::string>& values, const std::string& replica,
                          const std::string& seed);
// runFileStem when it has at most room bytes, else shortFileStem.
std::string keptFileStem(const std::vector<std::string>& values, const std::string& replica,
                         const std::string& seed, size_t room);
// The 64-bit hash of shortFileStem: splitmix64 folded over the bytes of text.
uint64_t stemHash(const std::string& text);

// Reads path; false with the reason in err when it cannot be read, is not a regular file, has
// no header, a header of an unknown program or a row with another number of cells than the
// header.
bool readResultFile(const std::string& path, ResultFile& file, std::string& err);
// The same for the text of a result file read from path.
bool parseResultFile(const std::string& path, const std::string& text, ResultFile& file, std::string& err);
// Whether text, without a line end, is the start of the header row of a sweep: what a stop
// leaves of a header it cut short.
bool isCutHeader(const std::string& text);
// Checks every cell of every row against its column: the parameters as the program reads them
// (and, for a run that succeeded, in the range it accepts), replica 1 to 10^9, seed 0 to
// 999999999, the fractions from 0 to 1, the end state, status 0 to 255, seconds and the
// escapes of the text cells. False with "PATH:LINE: column NAME: reason" in err.
bool checkRows(const std::string& path, const ResultFile& file, std::string& err);

// The parameter names of a header (the columns between program and replica).
std::vector<std::string> headerParameters(const std::vector<std::string>& header);

// ----- Files --------------------------------------------------------------------------------

// Opens path with flags (of open(2); O_CREAT makes it with mode) only when it is, or is made, a
// regular file: an existing directory, device, FIFO or socket is refused before it is opened,
// and nothing waits on a FIFO. -1 with the reason in err ("is a directory", "is a FIFO, not a
// regular file", "cannot be opened: ...").
int openRegular(const std::string& path, int flags, std::string& err, mode_t mode = 0666);
// Appends to text the whole of the regular file open at fd, never more than the size it had
// when the read began; false with the reason in err.
bool readOpenFile(int fd, std::string& text, std::string& err);
// openRegular for reading, then readOpenFile; missing (when given) tells that path does not
// exist. err holds the reason without the path.
bool readRegularFile(const std::string& path, std::string& text, std::string& err, bool* missing = nullptr);
// The first line of a regular file and its last `tail` bytes, starting after a line end (the
// whole file when it is no longer than that), joined so that the text reads as the file with
// its middle rows left out.
bool readFileEnds(const std::string& path, size_t tail, std::string& text, std::string& err);
// The longest file name a directory takes (pathconf), 255 when it does not say.
size_t nameMax(const std::string& dir);

// Takes the lock of path: opens (creating) the regular file there and locks it with flock;
// the descriptor (close-on-exec), or -1 when another process holds it, -2 with the reason in
// err. A lock file removed by its holder between the open and the lock is opened again.
int takeLock(const std::string& path, std::string& err);
// Removes the lock file path held at fd, then lets go of the lock.
void dropLock(const std::string& path, int fd);

// What a sweep runs and where its rows go.
struct SweepPlan {
  std::string program;
  std::string programPath;                  // executable started for every run
  std::vector<std::vector<std::string>> grid;  // values of every parameter of gridNames
  bool optionsGiven = false;  // a gridded option was given: a new file has their columns
  // --field-culture and --initial-file as given ("" when not), passed on unchanged.
  std::string fieldCulture, initialFile;
  int64_t replicas = 1;
  int64_t seedBase = 1;
  int64_t jobs = 1;
  int64_t sliceK = 1, sliceN = 1;           // runs whose index is K-1 modulo N
  bool retryFailed = false;
  std::string outPath;
  // Directories that keep every run's trace, group sizes, picture, domain sizes and final
  // cultures ("" for none); each run's files are named by runFileStem.
  std::string traceDir, groupsDir, pictureDir, domainsDir, culturesDir;
  std::vector<std::string> traceOptions;  // --trace-every N or --trace-log K, passed to every run
  // Directory of the runs' checkpoints ("" for none): run files DIR/<stem>.ckpt, with the
  // seconds between two checkpoints ("" for the programs' default).
  std::string checkpointDir, checkpointEvery;
};

// Exit status of a program stopped by SIGTERM or SIGINT after writing its checkpoint; also
// that of a sweep that made its other runs but left some stopped that way.
using programs::stoppedStatus;
// Exit status of a sweep whose runs are all in the file, some of them failed.
constexpr int failedRunsStatus = 3;

// Makes dir (one level) when it does not exist and checks that files can be created in it;
// false with the reason in err. Kept-file directories (withPartial) also get DIR/.partial,
// where the files of unfinished runs are written.
bool prepareDirectory(const std::string& dir, std::string& err, bool withPartial = true);

// Number of runs in the whole grid (all slices), or 0 when it exceeds 10^9.
uint64_t runCount(const SweepPlan& plan);

// Runs the plan's runs that its file does not hold yet, jobs at a time, appending one row per
// run; returns the process exit status (0 done, 1 names that cannot be made, 2 file trouble,
// 128 + signal when stopped, stoppedStatus when some run was stopped with its checkpoint while
// the sweep went on or left to a process that still writes its files, failedRunsStatus when
// every run is in the file and some failed).
int runSweep(const SweepPlan& plan);

// What summarize is asked for beyond the table of points.
struct SummaryOptions {
  std::string plotParam, plotBase;  // --plot PARAM, --plot-out BASE ("" for no plot)
  std::string plotY = "largest";    // --plot-y: the summarized column the plot draws
  bool logX = false, logY = false;  // --logx, --logy
  std::string tracesDir;            // --traces DIR: average the runs' traces kept there
  std::string plotTrace, plotTraceBase;  // --plot-trace COLUMN and the name of its files
  bool fluctuations = false;        // --fluctuations: variance, susceptibility, Binder cumulant
  int64_t bootstrap = 200;          // --bootstrap N: resamples for the errors of the last two
  bool bootstrapGiven = false;
  std::string histogram;            // --histogram COLUMN: per-point histograms instead of the table
  int64_t bins = 20;                // --bins K
  std::vector<std::pair<std::string, std::string>> where;  // --where PARAM=VALUES, in order
  std::string by, by2;              // --by, --by2: the parameters of colour and point type
  bool pool = true;                 // points that differ only in simT, all frozen, are one (--no-pool)
  bool perAgent = false;            // --per-agent: --plot-trace against step / agents
  std::string sizesDir;             // --sizes DIR: the size distributions of the kept group or domain files
  std::string sizesOf;              // --sizes-of groups|domains: which files, where DIR holds both
  bool plotSizes = false;           // --plot-sizes: draw them, into plotSizesBase
  std::string plotSizesBase;
};

// Prints, per parameter point of the rows of the files (at least one), replicas, failures,
// the runs that froze, and the mean and standard error of the fractions and of the groups per
// agent, with --fluctuations also their fluctuations; warns about points whose runs stopped
// before freezing; with --traces prints the traces averaged per point instead, with
// --histogram the histograms of a column, with --sizes the distributions of the kept group or
// domain sizes in logarithmic bins; writes the plots asked for. Returns the exit status.
int summarize(const std::vector<std::string>& paths, const SummaryOptions& options);

}  // namespace sweep
