// Summaries of result files: replicas, failures, how the runs ended, means, standard errors and
// fluctuations per point, histograms; points chosen and pooled across simT; traces averaged
// per point; plots.
#include "sweep/sweep.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include "sweep/statistics.h"

extern char** environ;

namespace sweep {

namespace {

using Row = std::vector<std::string>;

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// A number only when the whole text converts.
bool asNumber(const std::string& text, double& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return *end == '\0';
}

// Parameter values compare as numbers when both are numbers, as text otherwise.
bool valueLess(const std::string& a, const std::string& b) {
  double x, y;
  if (asNumber(a, x) && asNumber(b, y) && x != y) return x < y;
  return a < b;
}

// A row and the columns of the file it comes from.
struct RunRow {
  const Row* row = nullptr;
  const Columns* columns = nullptr;
  size_t file = 0;  // index of that file among the paths
};

// The columns of the rows of which a replica gives one sample each, in the order of
// Point::samples. Every fraction that is an order parameter gets its variance, susceptibility
// and Binder cumulant: a new such column of the rows is one line here.
struct SampleColumn {
  const char* name;     // in the rows, and in --plot-y and --histogram
  const char* label;    // what a sample is, on the axis of a plot
  bool perAgent;        // the cell over the agents of the point
  bool frozenOnly;      // taken only from the runs that froze
  bool fraction;        // from 0 to 1: a histogram spans [0, 1]
  bool orderParameter;  // with --fluctuations: _var, _chi and _binder
};
const SampleColumn sampleColumns[] = {
    {"largest", "largest-group fraction", false, false, true, true},
    {"second", "second-group fraction", false, false, true, true},
    {"groups", "groups per agent", true, false, true, false},
    {"end_step", "end step of the runs that froze", false, true, false, false},
    {"active_links", "fraction of active links at the end", false, false, true, false},
    {"seconds", "wall seconds of a run", false, false, false, false},
    {"domain_largest", "largest-domain fraction", false, false, true, true},
    {"domains", "domains per agent", true, false, true, false},
    {"freeze_step", "freezing step of the runs that froze", false, true, false, false},
};
constexpr size_t sampleColumnCount = std::size(sampleColumns);
constexpr size_t largestColumn = 0, secondColumn = 1, groupsColumn = 2, endStepColumn = 3,
                 domainLargestColumn = 6, domainsColumn = 7, freezeStepColumn = 8;

// Index of a sample column by name, or sampleColumnCount.
size_t sampleColumnOf(const std::string& name) {
  size_t k = 0;
  while (k < sampleColumnCount && name != sampleColumns[k].name) ++k;
  return k;
}

// What a plot draws of a sample column per point.
enum class Statistic { Mean, Variance, Susceptibility, Binder };
struct Plotted {
  size_t column = largestColumn;
  Statistic statistic = Statistic::Mean;
};
// The fluctuation statistics by the suffix of their columns.
const std::pair<const char*, Statistic> fluctuationSuffixes[] = {
    {"_var", Statistic::Variance}, {"_chi", Statistic::Susceptibility}, {"_binder", Statistic::Binder}};

// Reads a --plot-y name: a sample column, or an order parameter with a fluctuation suffix.
bool plottedOf(const std::string& name, Plotted& plotted) {
  plotted = Plotted{sampleColumnOf(name), Statistic::Mean};
  if (plotted.column < sampleColumnCount) return true;
  for (const auto& [suffix, statistic] : fluctuationSuffixes) {
    const size_t n = std::strlen(suffix);
    if (name.size() <= n || name.compare(name.size() - n, n, suffix) != 0) continue;
    const size_t k = sampleColumnOf(name.substr(0, name.size() - n));
    if (k < sampleColumnCount && sampleColumns[k].orderParameter) {
      plotted = Plotted{k, statistic};
      return true;
    }
  }
  return false;
}

// One parameter point: what its successful replicas gave and how many runs failed. The samples
// hold one value per replica that has one: every replica has largest and second; groups (per
// agent) and active_links only where the row records the end state, end steps only of the runs
// that froze.
struct Point {
  Row values;  // one per parameter, as its first row writes them; a pooled simT lists its values
  Row canon;   // the same, as the program reads them
  Row order;   // the values that sort the points: those of a pooled point's smallest simT
  double agents = notANumber;  // of every successful run, nan when they differ or are not known
  std::array<std::vector<double>, sampleColumnCount> samples;
  std::array<Fluctuations, sampleColumnCount> fluctuations{};  // of the order parameters
  std::vector<RunRow> replicaRuns;  // the successful runs
  int64_t failed = 0;
  size_t froze = 0;       // successful runs that ended where nothing could change any more
  size_t cutOff = 0;      // successful runs that stopped at simT before freezing
  size_t unknownEnd = 0;  // successful runs whose row has no end state
  size_t simTs = 1;       // points of different simT pooled into this one

  size_t replicas() const { return replicaRuns.size(); }
  // Whether every replica froze, so that simT did not matter to the figures.
  bool allFroze() const { return replicas() > 0 && froze == replicas() && cutOff == 0 && unknownEnd == 0; }
  // Whether the figures are those of the final states: "yes" when every replica froze, "no" when
  // some stopped at simT before freezing, "unknown" when some replica's end is not recorded (or
  // there is no replica at all).
  const char* final() const {
    if (cutOff > 0) return "no";
    if (unknownEnd > 0 || replicas() == 0) return "unknown";
    return "yes";
  }
};

// A figure in the given format, nan where there is none.
std::string figure(double v, const char* format) {
  if (std::isnan(v)) return "nan";
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

// Mean and standard error as the tables print them: nan where the samples cannot give one.
std::string meanAndError(const std::vector<double>& v) {
  char text[96];
  if (v.empty()) return "nan\tnan";
  if (v.size() == 1)
    std::snprintf(text, sizeof text, "%.6f\tnan", mean(v));
  else
    std::snprintf(text, sizeof text, "%.6f\t%.6f", mean(v), standardError(v));
  return text;
}

// Reads the files, which must all hold sweeps of one program (made before or after the end
// state was recorded); the exit status, 0 or, after saying why, 2 for a file that cannot be
// read and 1 for a mix of programs or a cell that its column cannot hold.
int readSweeps(const std::vector<std::string>& paths, std::vector<ResultFile>& files) {
  files.assign(paths.size(), ResultFile{});
  for (size_t i = 0; i < paths.size(); ++i) {
    std::string err;
    if (!readResultFile(paths[i], files[i], err)) {
      std::fprintf(stderr, "culture_sweep: %s\n", err.c_str());
      return 2;
    }
    if (!checkRows(paths[i], files[i], err)) {
      std::fprintf(stderr, "culture_sweep: %s\n", err.c_str());
      return 1;
    }
    if (files[i].program != files[0].program) {
      std::fprintf(stderr, "culture_sweep: %s and %s hold sweeps of different programs\n",
                   paths[0].c_str(), paths[i].c_str());
      return 1;
    }
  }
  return 0;
}

// Every run of the files once, in the order first read, and the program of the files.
struct Runs {
  std::vector<RunRow> rows;
  std::string program;
};

// A run is its point (values as numbers), replica and seed: runs with other seeds are other
// runs. A run may be in several files (slices rerun, files given twice): a successful row wins
// over a failed one, the first over later copies; the copies are counted and reported.
Runs distinctRuns(const std::vector<ResultFile>& files) {
  Runs runs;
  runs.program = files.front().program;
  std::map<Row, size_t> seen;  // identity -> index in runs.rows
  size_t duplicates = 0;
  for (size_t i = 0; i < files.size(); ++i)
    for (const Row& row : files[i].rows) {
      const Columns& c = files[i].columns;
      Row id = canonicalPoint(files[i].program, row, c);
      id.push_back(cellOf(row, c.replica));
      id.push_back(cellOf(row, c.seed));
      auto [it, fresh] = seen.emplace(std::move(id), runs.rows.size());
      if (fresh) {
        runs.rows.push_back({&row, &c, i});
        continue;
      }
      ++duplicates;
      RunRow& kept = runs.rows[it->second];
      if (!succeeded(*kept.row, *kept.columns) && succeeded(row, c)) kept = {&row, &c, i};
    }
  if (duplicates)
    std::fprintf(stderr, "culture_sweep: %s\n",
                 (duplicates == 1 ? std::string("1 row repeats a run already read and is not counted")
                                  : std::to_string(duplicates) + " rows repeat a run already read and are not counted")
                     .c_str());
  return runs;
}

// Index of a parameter of the program by name, or npos.
size_t parameterIndex(const std::string& program, const char* name) {
  const std::vector<std::string>& names = parameterNames(program);
  const auto it = std::find(names.begin(), names.end(), name);
  return it == names.end() ? Columns::npos : static_cast<size_t>(it - names.begin());
}

// The number of agents of a row's point (agentsOfRow: from the parameters, or the agents the
// run printed where the program's are recorded); nan when neither tells.
double agentsOf(const std::string& program, const Row& row, const Columns& columns) {
  const uint64_t n = agentsOfRow(program, row, columns);
  return n > 0 ? static_cast<double>(n) : notANumber;
}

// The agents of a point that holds runs with `other` agents: nan once two of them differ (a
// network file changed between runs), since no one number then scales the point's figures.
double sharedAgents(double agents, double other, bool first) {
  if (first) return other;
  return agents == other ? agents : notANumber;
}

// The points sorted by their values (numbers as numbers).
void sortPoints(std::vector<Point>& points) {
  std::sort(points.begin(), points.end(), [](const Point& a, const Point& b) {
    return std::lexicographical_compare(a.order.begin(), a.order.end(), b.order.begin(),
                                        b.order.end(), valueLess);
  });
}

// The parameter points of the runs, sorted by their values (numbers as numbers); a point's
// values are those of its first row. A run counts as a replica only when it succeeded and its
// largest and second cells hold numbers.
std::vector<Point> pointsOf(const std::string& program, const std::vector<RunRow>& runs,
                            const std::vector<ResultFile>& files, size_t params) {
  // Where every sample column is in the rows of each file (npos where a file has none).
  std::vector<std::array<size_t, sampleColumnCount>> cells(files.size());
  for (size_t f = 0; f < files.size(); ++f)
    for (size_t k = 0; k < sampleColumnCount; ++k) {
      const Row& header = files[f].header;
      const auto at = std::find(header.begin(), header.end(), sampleColumns[k].name);
      cells[f][k] = at == header.end() ? Columns::npos : static_cast<size_t>(at - header.begin());
    }
  std::map<Row, Point> byValues;  // canonical values -> point
  for (const RunRow& run : runs) {
    const Row& row = *run.row;
    const Columns& c = *run.columns;
    // The parameters shown: the gridded options only where some file has them.
    Row values = pointValues(program, row, c), canon = canonicalPoint(program, row, c);
    values.resize(params);
    canon.resize(params);
    auto [at, fresh] = byValues.try_emplace(canon);
    Point& p = at->second;
    if (fresh) {
      p.values = p.order = values;
      p.canon = std::move(canon);
    }
    double largest, second;
    if (!succeeded(row, c) || !asNumber(cellOf(row, c.largest), largest) ||
        !asNumber(cellOf(row, c.second), second)) {
      ++p.failed;
      continue;
    }
    const double agents = agentsOf(program, row, c);
    p.agents = sharedAgents(p.agents, agents, p.replicaRuns.empty());
    p.replicaRuns.push_back(run);
    const std::string& froze = cellOf(row, c.froze);
    for (size_t k = 0; k < sampleColumnCount; ++k) {
      const SampleColumn& s = sampleColumns[k];
      double v;
      if ((s.frozenOnly && froze != "yes") || !asNumber(cellOf(row, cells[run.file][k]), v)) continue;
      if (s.perAgent) {
        if (!(agents > 0 && std::isfinite(agents))) continue;
        v /= agents;
      }
      p.samples[k].push_back(v);
    }
    if (froze == "yes") {
      ++p.froze;
    } else if (froze == "no") {
      if (cellOf(row, c.end) != "frozen") ++p.cutOff;
    } else {
      ++p.unknownEnd;
    }
  }
  std::vector<Point> points;
  for (auto& [canon, p] : byValues) points.push_back(std::move(p));
  sortPoints(points);
  return points;
}

// Whether parameter j takes more than one value (as the program reads it) among the points.
bool varies(const std::vector<Point>& points, size_t j) {
  for (const Point& p : points)
    if (p.canon[j] != points.front().canon[j]) return true;
  return false;
}

// ----- Choosing and pooling points ------------------------------------------------------------

// The parameters of the program, for messages: " simT tranT ...".
std::string parameterList(const std::vector<std::string>& params) {
  std::string names;
  for (const std::string& p : params) names += " " + p;
  return names;
}

// The place of the parameter name among the program's parameters; false after saying, under
// the option text given, which parameters the program has.
bool parameterIndex(const std::string& program, const std::vector<std::string>& params, const std::string& given,
                    const std::string& name, size_t& index) {
  const auto at = std::find(params.begin(), params.end(), name);
  if (at == params.end()) {
    std::fprintf(stderr, "culture_sweep: %s: %s has the parameters%s\n", given.c_str(), program.c_str(),
                 parameterList(params).c_str());
    return false;
  }
  index = static_cast<size_t>(at - params.begin());
  return true;
}

// The points that --where keeps: for every PARAM=VALUES given, those whose PARAM is one of the
// values, compared as the program reads them (the values may be lists and ranges, as in a
// grid). False after saying why when a parameter is unknown or given twice, a value is not one
// the program reads whole, no point has one of the values, or no point has them all.
bool choosePoints(const std::string& program, const std::vector<std::string>& params,
                  const SummaryOptions& options, std::vector<Point>& points) {
  const std::vector<ValueKind>& kinds = parameterKinds(program);
  std::vector<std::pair<size_t, std::set<std::string>>> chosen;
  std::string all;  // every condition, for the message when no point meets them all
  for (const auto& [name, text] : options.where) {
    const std::string given = "--where " + name + "=" + text;
    size_t j = 0;
    if (!parameterIndex(program, params, given, name, j)) return false;
    for (const auto& [k, values] : chosen)
      if (k == j) {
        std::fprintf(stderr, "culture_sweep: --where %s is given twice; give all its values in one --where\n",
                     name.c_str());
        return false;
      }
    std::vector<std::string> values;
    std::string err;
    if (!expandValues(text, values, err, kinds[j] != ValueKind::Text)) {
      std::fprintf(stderr, "culture_sweep: %s: %s\n", given.c_str(), err.c_str());
      return false;
    }
    std::set<std::string> canon;
    for (const std::string& v : values) {
      if (!readsWhole(kinds[j], v, err)) {
        std::fprintf(stderr, "culture_sweep: %s: \"%s\": %s\n", given.c_str(), v.c_str(), err.c_str());
        return false;
      }
      const std::string c = canonicalValue(kinds[j], v);
      if (std::none_of(points.begin(), points.end(), [&](const Point& p) { return p.canon[j] == c; })) {
        std::fprintf(stderr, "culture_sweep: %s: no point of the files has %s=%s\n", given.c_str(),
                     name.c_str(), v.c_str());
        return false;
      }
      canon.insert(c);
    }
    chosen.emplace_back(j, std::move(canon));
    all += (all.empty() ? "" : " ") + name + "=" + text;
  }
  if (chosen.empty()) return true;
  std::vector<Point> kept;
  for (Point& p : points)
    if (std::all_of(chosen.begin(), chosen.end(),
                    [&](const auto& c) { return c.second.count(p.canon[c.first]) > 0; }))
      kept.push_back(std::move(p));
  if (kept.empty()) {
    std::fprintf(stderr, "culture_sweep: --where: no point of the files has all of %s\n", all.c_str());
    return false;
  }
  points = std::move(kept);
  return true;
}

// Points that differ only in simT are one point when every replica of each of them froze: simT
// does not change the outcome of a run that froze. A pooled point's simT lists the values it
// holds, ascending and joined by ","; points with a run that stopped at simT, or whose end is
// not recorded, stay as they are.
void poolAcrossSimT(std::vector<Point>& points, size_t simT) {
  std::vector<Point> pooled;
  std::map<Row, size_t> byRest;  // canonical values but simT -> index in pooled
  std::map<size_t, std::vector<std::pair<std::string, std::string>>> simTValues;  // as written, as read
  for (Point& p : points) {
    if (!p.allFroze()) {
      pooled.push_back(std::move(p));
      continue;
    }
    Row rest = p.canon;
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(simT));
    const auto [it, fresh] = byRest.emplace(std::move(rest), pooled.size());
    simTValues[it->second].emplace_back(p.values[simT], p.canon[simT]);
    if (fresh) {
      pooled.push_back(std::move(p));
      continue;
    }
    Point& into = pooled[it->second];
    into.agents = sharedAgents(into.agents, p.agents, into.replicaRuns.empty());
    for (size_t k = 0; k < sampleColumnCount; ++k)
      into.samples[k].insert(into.samples[k].end(), p.samples[k].begin(), p.samples[k].end());
    into.replicaRuns.insert(into.replicaRuns.end(), p.replicaRuns.begin(), p.replicaRuns.end());
    into.failed += p.failed;
    into.froze += p.froze;
    ++into.simTs;
  }
  for (auto& [at, values] : simTValues) {
    if (values.size() < 2) continue;
    std::sort(values.begin(), values.end(),
              [](const auto& a, const auto& b) { return valueLess(a.second, b.second); });
    Point& p = pooled[at];
    p.values[simT] = p.canon[simT] = "";
    for (const auto& [written, read] : values) {
      p.values[simT] += (p.values[simT].empty() ? "" : ",") + written;
      p.canon[simT] += (p.canon[simT].empty() ? "" : ",") + read;
    }
    p.order[simT] = values.front().first;
  }
  points = std::move(pooled);
  sortPoints(points);
}

// The variance, susceptibility and Binder cumulant of every order parameter of every point,
// with their bootstrap errors.
void computeFluctuations(std::vector<Point>& points, int64_t resamples) {
  for (Point& p : points)
    for (size_t k = 0; k < sampleColumnCount; ++k)
      if (sampleColumns[k].orderParameter)
        p.fluctuations[k] = fluctuationsOf(p.samples[k], bootstrapSeed(p.canon, sampleColumns[k].name, resamples),
                                           resamples);
}

// ----- The table -------------------------------------------------------------------------------

// The table on standard output: one line per point, the mean and standard error of every
// averaged column; nan where the replicas cannot give a figure. The mean end step is that of the
// runs that froze, printed to a tenth of a step (the steps are whole numbers, so a mean of two
// is exact); froze is "unknown" when some replica's row has no end state. When some file
// records the domains (withDomains), the domain columns and the mean and standard error of the
// freezing step of the runs that froze take the place of the end step, whose value is only
// known to the cadence of the check that ended the run. With fluctuations,
// then, per order parameter: the variance and the susceptibility (agents times the variance)
// to six significant digits, as they span orders of magnitude, and the Binder cumulant to six
// decimals, the last two with their bootstrap errors.
void printTable(const std::vector<std::string>& params,
                const std::vector<Point>& points, bool fluctuations, bool withDomains) {
  for (const std::string& p : params) std::printf("%s\t", p.c_str());
  std::printf(
      "replicas\tfailed\tfroze\tlargest_mean\tlargest_se\tsecond_mean\tsecond_se\t"
      "groups_mean\tgroups_se\t%sfinal",
      withDomains ? "domain_largest_mean\tdomain_largest_se\tdomains_mean\tdomains_se\tfreeze_step_mean\t"
                    "freeze_step_se\t"
                  : "end_step_mean\t");
  // Files without the domains give no sample of them: no columns of their fluctuations.
  auto shownFluctuations = [&](size_t k) {
    return sampleColumns[k].orderParameter && (withDomains || k != domainLargestColumn);
  };
  if (fluctuations)
    for (size_t k = 0; k < sampleColumnCount; ++k)
      if (const SampleColumn& s = sampleColumns[k]; shownFluctuations(k))
        std::printf("\t%s_var\t%s_chi\t%s_chi_se\t%s_binder\t%s_binder_se", s.name, s.name, s.name, s.name, s.name);
  std::printf("\n");
  for (const Point& p : points) {
    for (const std::string& v : p.values) std::printf("%s\t", v.c_str());
    const std::string froze = p.unknownEnd > 0 ? "unknown" : std::to_string(p.froze);
    std::printf("%zu\t%lld\t%s\t%s\t%s\t%s\t", p.replicas(), static_cast<long long>(p.failed),
                froze.c_str(), meanAndError(p.samples[largestColumn]).c_str(),
                meanAndError(p.samples[secondColumn]).c_str(), meanAndError(p.samples[groupsColumn]).c_str());
    if (withDomains)
      std::printf("%s\t%s\t%s", meanAndError(p.samples[domainLargestColumn]).c_str(),
                  meanAndError(p.samples[domainsColumn]).c_str(), meanAndError(p.samples[freezeStepColumn]).c_str());
    else if (p.samples[endStepColumn].empty())
      std::printf("nan");
    else
      std::printf("%.1f", mean(p.samples[endStepColumn]));
    std::printf("\t%s", p.final());
    if (fluctuations) {
      const double agents = p.agents;
      for (size_t k = 0; k < sampleColumnCount; ++k) {
        if (!shownFluctuations(k)) continue;
        const Fluctuations& f = p.fluctuations[k];
        std::printf("\t%s\t%s\t%s\t%s\t%s", figure(f.variance, "%.6g").c_str(),
                    figure(agents * f.variance, "%.6g").c_str(), figure(agents * f.varianceError, "%.6g").c_str(),
                    figure(f.binder, "%.6f").c_str(), figure(f.binderError, "%.6f").c_str());
      }
    }
    std::printf("\n");
  }
  std::fflush(stdout);
}

// On standard error: the runs of each file whose end is not recorded, then every point where
// some run stopped at simT before freezing, named by the parameters that tell the points apart.
void warnAboutEnds(const std::vector<std::string>& paths, const std::string& program,
                   const std::vector<std::string>& params, const std::vector<Point>& points) {
  std::vector<size_t> unknown(paths.size(), 0);
  for (const Point& p : points)
    for (const RunRow& run : p.replicaRuns)
      if (cellOf(*run.row, run.columns->froze).empty()) ++unknown[run.file];
  for (size_t i = 0; i < paths.size(); ++i)
    if (unknown[i] > 0)
      std::fprintf(stderr, "culture_sweep: %s in %s %s; whether %s is unknown\n",
                   counted(unknown[i], "run", "runs").c_str(), paths[i].c_str(),
                   unknown[i] == 1 ? "was recorded without its end state" : "were recorded without their end state",
                   unknown[i] == 1 ? "it froze" : "they froze");
  const size_t simT = parameterIndex(program, "simT");
  std::vector<size_t> named;
  for (size_t j = 0; j < params.size(); ++j)
    if (j != simT && varies(points, j)) named.push_back(j);
  // Runs with drift never freeze: their points say so once, together.
  const auto noiseAt = static_cast<size_t>(std::find(params.begin(), params.end(), "noise") - params.begin());
  const auto drifting = [&](const Point& p) {
    return noiseAt < p.canon.size() && std::strtod(p.canon[noiseAt].c_str(), nullptr) > 0;
  };
  size_t drifted = 0;
  for (const Point& p : points) {
    if (p.cutOff == 0) continue;
    if (drifting(p)) {
      ++drifted;
      continue;
    }
    std::string at;
    for (const size_t j : named) at += (at.empty() ? " at " : " ") + params[j] + "=" + p.values[j];
    std::fprintf(stderr,
                 "culture_sweep: %zu of %s%s stopped at simT=%s before freezing; %s not final\n",
                 p.cutOff, counted(p.replicas(), "run", "runs").c_str(), at.c_str(), cellOf(p.values, simT).c_str(),
                 p.cutOff == 1 ? "its fractions are" : "their fractions are");
  }
  if (drifted > 0)
    std::fprintf(stderr,
                 "culture_sweep: %s with drift (noise above 0), whose runs never freeze: %s those at simT\n",
                 counted(drifted, "point", "points").c_str(), drifted == 1 ? "its fractions are" : "their fractions are");
}

// ----- Histograms ------------------------------------------------------------------------------

// The span of the bins of a column: [0, 1] for a fraction, else from the least to the greatest
// sample of the points (one unit wide when they are all equal), so that every point's bins are
// the same.
std::pair<double, double> histogramSpan(const std::vector<Point>& points, size_t column) {
  if (sampleColumns[column].fraction) return {0.0, 1.0};
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const Point& p : points)
    for (const double x : p.samples[column]) {
      lo = std::min(lo, x);
      hi = std::max(hi, x);
    }
  if (!(hi > lo)) hi = lo + 1;
  return {lo, hi};
}

// The edge k of `bins` bins over [lo, hi].
double binEdge(const std::pair<double, double>& span, size_t k, size_t bins) {
  return span.first + (span.second - span.first) * static_cast<double>(k) / static_cast<double>(bins);
}

// The histograms on standard output: per point that has values of the column and per bin, the
// replicas with a value, the bin's edges, its count and the fraction of those replicas in it.
void printHistograms(const std::vector<std::string>& params, const std::vector<Point>& points, size_t column,
                     size_t bins) {
  const std::pair<double, double> span = histogramSpan(points, column);
  for (const std::string& p : params) std::printf("%s\t", p.c_str());
  std::printf("replicas\tbin_low\tbin_high\tcount\tfraction\n");
  for (const Point& p : points) {
    const std::vector<double>& v = p.samples[column];
    if (v.empty()) continue;
    const std::vector<size_t> counts = histogramCounts(v, span.first, span.second, bins);
    for (size_t k = 0; k < bins; ++k) {
      for (const std::string& value : p.values) std::printf("%s\t", value.c_str());
      std::printf("%zu\t%s\t%s\t%zu\t%.6f\n", v.size(), figure(binEdge(span, k, bins), "%.6g").c_str(),
                  figure(binEdge(span, k + 1, bins), "%.6g").c_str(), counts[k],
                  static_cast<double>(counts[k]) / static_cast<double>(v.size()));
    }
  }
  std::fflush(stdout);
}

// ----- Plots -------------------------------------------------------------------------------

std::string gnuplotQuote(const std::string& s) {
  std::string q = "'";
  for (const char c : s) q += c == '\'' ? std::string("''") : std::string(1, c);
  return q + "'";
}

// One curve of a plot: its key title ("" for none), its rows x, value, error as the script
// holds them, and the same as numbers.
struct PlotCurve {
  std::string title;
  std::string data;
  std::vector<std::array<double, 3>> drawn;
};

// What a gnuplot script draws.
struct PlotDrawing {
  std::string what;    // the script's first comment: what is drawn against what
  std::string errors;  // what an error bar is
  std::string title;   // a gnuplot string expression
  std::string xlabel, ylabel;
  bool logX = false, logY = false;
  bool fromZero = true;  // a linear y axis starts at 0
  std::vector<PlotCurve> curves;
  std::vector<std::pair<size_t, size_t>> styles;  // colour and point type of every curve
  std::vector<std::string> notes;                 // said on standard error when the plot is drawn
};

// Ten colours that stay apart on screen and paper, and the thirteen distinct symbols of gnuplot's
// png terminal: 130 curves at most have a pair of their own.
const char* const curveColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd",
                                    "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};
constexpr size_t colourCount = std::size(curveColours);
constexpr size_t pointTypeCount = 13;
constexpr size_t styledCurves = colourCount * pointTypeCount;

// The rank of every value among the distinct values (numbers as numbers).
std::vector<size_t> ranksOf(const std::vector<std::string>& values) {
  std::vector<std::string> distinct = values;
  std::sort(distinct.begin(), distinct.end(), valueLess);
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  std::vector<size_t> ranks;
  for (const std::string& v : values)
    ranks.push_back(static_cast<size_t>(std::lower_bound(distinct.begin(), distinct.end(), v, valueLess) -
                                        distinct.begin()));
  return ranks;
}

// The colour and point type of every curve (at most 130). With --by, the rank of the curve's
// value of that parameter picks the colour; with --by2, of its parameter the point type; what
// neither picks counts the earlier curves that share the other; without either, curve c has
// colour c mod 10 and point type c mod 13, which repeat together only after 130 curves. A
// curve whose pair an earlier curve has takes the next free point type of its colour (then of
// the next colour), so no two curves share both.
std::vector<std::pair<size_t, size_t>> curveStyles(const std::vector<std::string>& byValues,
                                                   const std::vector<std::string>& by2Values, size_t curves) {
  std::vector<size_t> colour(curves), type(curves);
  const std::vector<size_t> byRank = ranksOf(byValues), by2Rank = ranksOf(by2Values);
  // How many of the curves before c have the value v.
  auto earlier = [](const std::vector<size_t>& of, size_t c, size_t v) {
    return static_cast<size_t>(std::count(of.begin(), of.begin() + static_cast<std::ptrdiff_t>(c), v));
  };
  for (size_t c = 0; c < curves; ++c) {
    colour[c] = byValues.empty() ? c : byRank[c];
    type[c] = by2Values.empty() ? c : by2Rank[c];
    if (!byValues.empty() && by2Values.empty()) type[c] = earlier(colour, c, colour[c]);
    if (byValues.empty() && !by2Values.empty()) colour[c] = earlier(type, c, type[c]);
  }
  std::set<std::pair<size_t, size_t>> taken;
  std::vector<std::pair<size_t, size_t>> styles;
  for (size_t c = 0; c < curves; ++c) {
    std::pair<size_t, size_t> style{colour[c] % colourCount, type[c] % pointTypeCount};
    for (size_t d = 0; d < styledCurves; ++d) {
      const std::pair<size_t, size_t> next{(colour[c] + d / pointTypeCount) % colourCount,
                                           (type[c] + d) % pointTypeCount};
      if (taken.count(next) == 0) {
        style = next;
        break;
      }
    }
    taken.insert(style);
    styles.push_back(style);
  }
  return styles;
}

// The picture, and the metrics of the png terminal's default font in pixels.
constexpr int pictureWidth = 960, pictureHeight = 640;
constexpr int charWidth = 11, lineHeight = 17;
// Curves up to this many have their key inside the plot.
constexpr size_t fewCurves = 4;

// The drawn range of the values of a curve coordinate (0 for x, 1 for y with its error bars);
// on a logarithmic axis only what lies above 0.
std::pair<double, double> drawnRange(const std::vector<PlotCurve>& curves, int axis, bool logarithmic) {
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const PlotCurve& c : curves)
    for (const auto& d : c.drawn) {
      const double v = d[static_cast<size_t>(axis)];
      const double spread = axis == 1 ? d[2] : 0.0;
      for (const double x : {v, v - spread, v + spread})
        if (std::isfinite(x) && (!logarithmic || x > 0)) {
          lo = std::min(lo, x);
          hi = std::max(hi, x);
        }
    }
  return {lo, hi};
}

// The corner of the plot that the fewest drawn points (with their error bars) would lie under,
// for a key of the given titles: top right, top left, bottom right or bottom left, in that
// order among equals.
std::string emptiestCorner(const PlotDrawing& drawing) {
  size_t longest = 0, titled = 0;
  for (const PlotCurve& c : drawing.curves) {
    longest = std::max(longest, c.title.size());
    titled += c.title.empty() ? 0 : 1;
  }
  const double keyWidth = std::min(1.0, static_cast<double>((longest + 8) * charWidth) / (pictureWidth - 150));
  const double keyHeight = std::min(1.0, (static_cast<double>(titled) + 0.5) * lineHeight / (pictureHeight - 130));
  auto scaled = [](double v, std::pair<double, double> range, bool logarithmic) {
    if (logarithmic) {
      v = std::log10(v);
      range = {std::log10(range.first), std::log10(range.second)};
    }
    return range.second > range.first ? (v - range.first) / (range.second - range.first) : 0.5;
  };
  const std::pair<double, double> xs = drawnRange(drawing.curves, 0, drawing.logX);
  std::pair<double, double> ys = drawnRange(drawing.curves, 1, drawing.logY);
  if (!drawing.logY && drawing.fromZero) ys.first = 0;
  const char* const corners[] = {"top right", "top left", "bottom right", "bottom left"};
  std::array<size_t, 4> under{};
  for (const PlotCurve& c : drawing.curves)
    for (const auto& d : c.drawn) {
      // The point with its error bar, as far as the axis shows it.
      const double x = scaled(d[0], xs, drawing.logX);
      const double low = drawing.logY && !(d[1] - d[2] > 0) ? 0.0 : scaled(d[1] - d[2], ys, drawing.logY);
      const double high = scaled(d[1] + d[2], ys, drawing.logY);
      const bool right = x >= 1 - keyWidth, left = x <= keyWidth, top = high >= 1 - keyHeight,
                 bottom = low <= keyHeight;
      under[0] += top && right;
      under[1] += top && left;
      under[2] += bottom && right;
      under[3] += bottom && left;
    }
  return corners[std::min_element(under.begin(), under.end()) - under.begin()];
}

// The key and the picture's height: inside the plot, in its emptiest corner, for a few curves;
// below it for more, in the fewest columns that leave the graph at least two thirds of the
// picture's height (as many as fit its width, the picture growing taller where even that is
// not enough). Below, the margins are fixed, so the graph's share is what is computed here.
std::string keyLayout(const PlotDrawing& drawing, int& height) {
  height = pictureHeight;
  size_t longest = 0, titled = 0;
  for (const PlotCurve& c : drawing.curves) {
    longest = std::max(longest, c.title.size());
    titled += c.title.empty() ? 0 : 1;
  }
  if (titled <= fewCurves) return "set key inside " + emptiestCorner(drawing) + "\n";
  // Above the graph two title lines and a gap; below it the tick labels and the x label.
  const double top = 3.0 * lineHeight, bottom = 3.5 * lineHeight;
  const size_t entry = (longest + 8) * charWidth;
  const size_t fit = std::max<size_t>(1, static_cast<size_t>(pictureWidth - 2 * charWidth) / entry);
  size_t columns = 1, rows = titled;
  double keyHeight = 0;
  for (columns = 1;; ++columns) {
    rows = (titled + columns - 1) / columns;
    keyHeight = (static_cast<double>(rows) + 0.5) * lineHeight;
    if (3 * (top + bottom + keyHeight) <= pictureHeight || columns >= fit) break;
  }
  height = std::max(pictureHeight, static_cast<int>(std::ceil(3 * (top + bottom + keyHeight))));
  const double h = height;
  char text[320];
  std::snprintf(text, sizeof text,
                "set tmargin at screen %.6f\nset bmargin at screen %.6f\n"
                "set key at screen 0.5, screen %.6f center top vertical maxrows %zu\n",
                1 - top / h, (bottom + keyHeight) / h, keyHeight / h, rows);
  return text;
}

// "10⁻⁶": a power of ten with its exponent in superscript digits.
std::string powerOfTen(int exponent) {
  static const char* const digits[] = {"⁰", "¹", "²", "³", "⁴", "⁵", "⁶", "⁷", "⁸", "⁹"};
  std::string text = exponent < 0 ? "⁻" : "";
  for (const char d : std::to_string(std::abs(exponent))) text += digits[d - '0'];
  return "10" + text;
}

// A logarithmic axis over [lo, hi]: its ticks are the powers of ten around them, labelled as
// such (every one up to 12 decades, else evenly fewer), with unlabelled ticks between, and it
// spans those decades: gnuplot's scaling reaches out to the ticks, and an x axis, whose scaling
// would stop at the data, is given the range.
std::string logAxis(const char* axis, std::pair<double, double> range) {
  std::string text = std::string("set logscale ") + axis + "\n";
  if (!(range.first > 0) || !std::isfinite(range.second)) return text;
  const int first = static_cast<int>(std::floor(std::log10(range.first)));
  int last = static_cast<int>(std::ceil(std::log10(range.second)));
  if (last <= first) last = first + 1;
  const int every = std::max(1, (last - first + 11) / 12);
  std::string ticks;
  char mark[64];
  for (int e = first; e <= last; ++e) {
    const bool labelled = (e - first) % every == 0;
    std::snprintf(mark, sizeof mark, "%s\"%s\" 1e%d%s", ticks.empty() ? "" : ", ",
                  labelled ? powerOfTen(e).c_str() : "", e, labelled ? "" : " 1");
    ticks += mark;
    if (every > 1 || e == last) continue;
    for (int m = 2; m <= 9; ++m) {
      std::snprintf(mark, sizeof mark, ", \"\" %de%d 1", m, e);
      ticks += mark;
    }
  }
  char span[64] = "";
  if (axis[0] == 'x') std::snprintf(span, sizeof span, "set xrange [1e%d:1e%d]\n", first, last);
  return text + span + "set " + axis + "tics (" + ticks + ")\n";
}

// The whole gnuplot script of a plot of curves, drawing into base.png.
std::string plotScript(const PlotDrawing& drawing, const std::string& base) {
  int height = pictureHeight;
  const std::string key = keyLayout(drawing, height);
  std::ostringstream gp;
  gp << "# " << drawing.what << ", error bars " << drawing.errors << ".\n"
     << "# Curves titled \"not final\" hold points where some run stopped at simT before "
        "freezing.\n"
     << "set terminal png size " << pictureWidth << "," << height << "\n"
     << "set termoption noenhanced\n";
  if (drawing.logX || drawing.logY) gp << "set encoding utf8\n";
  gp << "set output " << gnuplotQuote(base + ".png") << "\n"
     << "set title " << drawing.title << "\n"
     << "set xlabel " << gnuplotQuote(drawing.xlabel) << "\n"
     << "set ylabel " << gnuplotQuote(drawing.ylabel) << "\n";
  if (drawing.logX) gp << logAxis("x", drawnRange(drawing.curves, 0, true));
  // A logarithmic axis cannot start at 0: it spans the decades of the data.
  if (drawing.logY)
    gp << logAxis("y", drawnRange(drawing.curves, 1, true));
  else if (drawing.fromZero)
    gp << "set yrange [0:*]\n";
  if (!drawing.logX) gp << "set autoscale xfix\n";
  gp << "set offsets graph 0.02, graph 0.02, 0, 0\n"
     << "set grid\n"
     << key;
  for (size_t c = 0; c < drawing.curves.size(); ++c)
    gp << "$curve" << c << " << EOD\n" << drawing.curves[c].data << "EOD\n";
  gp << "plot";
  for (size_t c = 0; c < drawing.curves.size(); ++c) {
    const std::string& title = drawing.curves[c].title;
    gp << (c ? ", \\\n    " : " ") << "$curve" << c << " using 1:2:3 with yerrorlines lc rgb '"
       << curveColours[drawing.styles[c].first] << "' pt " << 1 + drawing.styles[c].second << " "
       << (title.empty() ? std::string("notitle") : "title " + gnuplotQuote(title));
  }
  gp << "\n";
  return gp.str();
}

// Whether the plot files may be written: neither is something other than a regular file (gnuplot
// would write its image into a FIFO or a device as well); false after saying why.
bool plotFilesWritable(const std::string& base) {
  for (const char* suffix : {".gp", ".png"}) {
    struct stat st {};
    if (stat((base + suffix).c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      std::fprintf(stderr, "culture_sweep: cannot write %s%s: it is not a regular file\n", base.c_str(), suffix);
      return false;
    }
  }
  return true;
}

// Writes the script to base.gp and, when gnuplot can be started, has it draw base.png; a
// missing gnuplot is explained but is no failure, the script being the plot's lasting form.
int drawPlot(const std::string& text, const std::string& base) {
  const std::string script = base + ".gp";
  std::string why;
  if (!plotFilesWritable(base)) return 2;
  const int fd = openRegular(script, O_WRONLY | O_CREAT | O_TRUNC, why);
  if (fd < 0) {
    std::fprintf(stderr, "culture_sweep: cannot write %s: it %s\n", script.c_str(), why.c_str());
    return 2;
  }
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::fprintf(stderr, "culture_sweep: cannot write %s: %s\n", script.c_str(),
                   std::strerror(n < 0 ? errno : EIO));
      close(fd);
      return 2;
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0) {
    std::fprintf(stderr, "culture_sweep: cannot write %s: %s\n", script.c_str(), std::strerror(errno));
    return 2;
  }
  const char* argv[] = {"gnuplot", script.c_str(), nullptr};
  pid_t pid;
  const int rc = posix_spawnp(&pid, "gnuplot", nullptr, nullptr, const_cast<char**>(argv), environ);
  if (rc != 0) {
    std::fprintf(stderr,
                 "culture_sweep: wrote %s; gnuplot could not be started (%s), so no %s.png: "
                 "install gnuplot (Debian: gnuplot-nox) and run gnuplot %s\n",
                 script.c_str(), std::strerror(rc), base.c_str(), script.c_str());
    return 0;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "culture_sweep: gnuplot failed on %s\n", script.c_str());
    return 2;
  }
  std::fprintf(stderr, "culture_sweep: wrote %s and %s.png\n", script.c_str(), base.c_str());
  return 0;
}

// Two title lines: the program and the replicas per drawn point, then the parameters that
// stay fixed (given by their indices).
std::string plotTitle(const std::string& program, size_t minReplicas, size_t maxReplicas,
                      const std::vector<std::string>& params, const std::vector<size_t>& fixed,
                      const Point& any) {
  std::string title = program + ", ";
  title += minReplicas == maxReplicas ? counted(minReplicas, "replica", "replicas") + " per point"
                                      : std::to_string(minReplicas) + " to " +
                                            std::to_string(maxReplicas) + " replicas per point";
  std::string line;
  for (const size_t j : fixed) line += (line.empty() ? "" : " ") + params[j] + "=" + any.values[j];
  return gnuplotQuote(title) + " . \"\\n\" . " + gnuplotQuote(line);
}

// How the parameters of a plot's points are shown: those that tell its curves (or panels)
// apart, and those that are fixed, for the title.
struct PlotParameters {
  std::vector<size_t> curves, fixed;
  size_t simT = Columns::npos;  // simT, when pooling: shown only for points that did not all freeze
};

// The parameters of the drawn points other than `along` (the x axis, or npos): those that
// vary tell the curves apart, those that do not are fixed. When pooling, simT matters only to
// points where some run did not freeze: it tells curves apart only where two points differ in
// nothing else, and is fixed only while some point did not freeze; otherwise it is left out.
PlotParameters plotParameters(const std::string& program, const std::vector<std::string>& params,
                              const std::vector<const Point*>& drawn, size_t along, bool pool) {
  PlotParameters shown;
  const size_t simT = pool ? parameterIndex(program, "simT") : Columns::npos;
  shown.simT = simT;
  for (size_t j = 0; j < params.size(); ++j) {
    if (j == along) continue;
    bool differ = false;
    for (const Point* p : drawn) differ = differ || p->canon[j] != drawn.front()->canon[j];
    if (j != simT) {
      (differ ? shown.curves : shown.fixed).push_back(j);
      continue;
    }
    std::set<Row> rest;  // the other values of the points
    bool twins = false, allFroze = true;
    for (const Point* p : drawn) {
      Row others = p->canon;
      others.erase(others.begin() + static_cast<std::ptrdiff_t>(j));
      twins = twins || !rest.insert(std::move(others)).second;
      allFroze = allFroze && p->allFroze();
    }
    if (twins)
      shown.curves.push_back(j);
    else if (!differ && !allFroze)
      shown.fixed.push_back(j);
  }
  return shown;
}

// A point's values of the parameters that tell curves apart, as the program reads them; a
// pooled simT stands for every simT.
Row curveKey(const PlotParameters& shown, const Point& p) {
  Row key;
  for (const size_t j : shown.curves) key.push_back(j == shown.simT && p.allFroze() ? "" : p.canon[j]);
  return key;
}

// A curve name from the values of the parameters that tell curves apart, "name=value, ...". A
// point whose runs all froze names no simT: when simT tells its curve apart from a twin that
// did not freeze, and nothing else names the curve, it is the curve where all runs froze.
std::string curveName(const std::vector<std::string>& params, const PlotParameters& shown, const Point& p,
                      const char* separator = ", ") {
  std::string name;
  bool pooled = false;
  for (const size_t j : shown.curves) {
    if (j == shown.simT && p.allFroze()) {
      pooled = true;
      continue;
    }
    name += (name.empty() ? "" : separator) + params[j] + "=" + p.values[j];
  }
  return name.empty() && pooled ? "all runs froze" : name;
}

// The title of a curve that holds a point where some run stopped at simT before freezing.
std::string markNotFinal(const std::string& name, bool notFinal) {
  if (!notFinal) return name;
  return name.empty() ? "not final" : name + " (not final)";
}

// Whether --by or --by2 names a parameter the plot can colour by: false after saying why.
bool styleParameter(const std::string& program, const std::vector<std::string>& params, const char* option,
                    const std::string& name, size_t along, size_t& index) {
  index = Columns::npos;
  if (name.empty()) return true;
  if (!parameterIndex(program, params, std::string(option) + " " + name, name, index)) return false;
  if (index == along) {
    std::fprintf(stderr, "culture_sweep: %s %s: %s is the x axis of the plot\n", option, name.c_str(), name.c_str());
    return false;
  }
  return true;
}

// The styles of the curves whose first points are given, by --by and --by2 (npos when not given).
std::vector<std::pair<size_t, size_t>> stylesOf(const std::vector<const Point*>& firsts, size_t by, size_t by2) {
  std::vector<std::string> byValues, by2Values;
  for (const Point* p : firsts) {
    if (by != Columns::npos) byValues.push_back(p->canon[by]);
    if (by2 != Columns::npos) by2Values.push_back(p->canon[by2]);
  }
  return curveStyles(byValues, by2Values, firsts.size());
}

// Refuses a plot of more curves than colour and point type tell apart.
bool fewEnoughCurves(const char* option, const std::string& value, size_t curves) {
  if (curves <= styledCurves) return true;
  std::fprintf(stderr,
               "culture_sweep: %s %s: %zu curves are more than the %zu that colour and point type tell "
               "apart; choose fewer points with --where\n",
               option, value.c_str(), curves, styledCurves);
  return false;
}

// "1 point with B at or below 0 is": the note of what a logarithmic axis leaves out.
std::string leftOut(const char* option, size_t n, const char* what, const std::string& value) {
  return std::string(option) + ": " + counted(n, what, (std::string(what) + "s").c_str()) + " with " + value +
         " at or below 0 " + (n == 1 ? "is" : "are") + " left out of the plot";
}

// The value and error a --plot draws for a point, false where it has none: the mean and its
// standard error, or a fluctuation statistic and its bootstrap error.
bool plottedValue(const Point& p, const Plotted& plotted, double& value, double& error) {
  const std::vector<double>& v = p.samples[plotted.column];
  const Fluctuations& f = p.fluctuations[plotted.column];
  const double agents = p.agents;
  switch (plotted.statistic) {
    case Statistic::Mean:
      if (v.empty()) return false;
      value = mean(v);
      error = v.size() > 1 ? standardError(v) : 0.0;
      return true;
    case Statistic::Variance:
      value = f.variance;
      error = f.varianceError;
      break;
    case Statistic::Susceptibility:
      value = agents * f.variance;
      error = agents * f.varianceError;
      break;
    case Statistic::Binder:
      value = f.binder;
      error = f.binderError;
      break;
  }
  if (std::isnan(error)) error = 0;
  return std::isfinite(value);
}

// The label of the y axis of a --plot.
std::string plottedLabel(const Plotted& plotted) {
  const std::string label = sampleColumns[plotted.column].label;
  switch (plotted.statistic) {
    case Statistic::Mean: break;
    case Statistic::Variance: return "variance of the " + label;
    case Statistic::Susceptibility: return "susceptibility: agents x variance of the " + label;
    case Statistic::Binder: return "Binder cumulant of the " + label;
  }
  return "mean " + label;
}

// The points drawn on one curve of a --plot: those sharing the values of the parameters that
// tell the curves apart.
struct Curve {
  Row key;                           // those values, as the program reads them
  std::vector<const Point*> points;  // sorted along the plotted parameter
};

// The x axis of a --plot, the parameter x, and the parameters by and by2 of --by and --by2 (npos
// when not given); false after saying why when the files hold no run, the parameter is unknown
// or takes one value, or --by or --by2 cannot style the curves.
bool pointPlotParameters(const std::string& program, const std::vector<std::string>& params,
                         const std::vector<Point>& points, const SummaryOptions& options, size_t& x, size_t& by,
                         size_t& by2) {
  const std::string& plotParam = options.plotParam;
  if (points.empty()) {
    std::fprintf(stderr, "culture_sweep: --plot %s: the files hold no run\n", plotParam.c_str());
    return false;
  }
  if (!parameterIndex(program, params, "--plot " + plotParam, plotParam, x)) return false;
  if (!varies(points, x)) {
    std::fprintf(stderr,
                 "culture_sweep: --plot %s: %s takes the one value %s in the files; plot against "
                 "a parameter that varies\n",
                 plotParam.c_str(), plotParam.c_str(), points.front().values[x].c_str());
    return false;
  }
  return styleParameter(program, params, "--by", options.by, x, by) &&
         styleParameter(program, params, "--by2", options.by2, x, by2);
}

// The points of a --plot that have a value to draw, where a logarithmic axis can show it, with
// a note of those it leaves out; false after saying why when a value of x is not a number or
// no point is left.
bool drawnPoints(const std::vector<Point>& points, const SummaryOptions& options,
                 const Plotted& plotted, size_t x, std::vector<const Point*>& drawn,
                 std::vector<std::string>& notes) {
  const std::string& plotParam = options.plotParam;
  size_t belowX = 0, belowY = 0;
  for (const Point& p : points) {
    double value, error, position;
    if (!plottedValue(p, plotted, value, error)) continue;
    if (!asNumber(p.values[x], position)) {
      std::fprintf(stderr, "culture_sweep: --plot %s: value %s is not a number\n",
                   plotParam.c_str(), p.values[x].c_str());
      return false;
    }
    if (options.logX && !(position > 0)) {
      ++belowX;
      continue;
    }
    if (options.logY && !(value > 0)) {
      ++belowY;
      continue;
    }
    drawn.push_back(&p);
  }
  if (drawn.empty()) {
    if (belowX + belowY == 0)
      std::fprintf(stderr, "culture_sweep: --plot %s: no point has a value of %s to plot\n",
                   plotParam.c_str(), options.plotY.c_str());
    else
      std::fprintf(stderr, "culture_sweep: --plot %s: no point lies above 0 on the logarithmic %s\n",
                   plotParam.c_str(), belowX > 0 && belowY > 0 ? "axes" : belowX > 0 ? "x axis" : "y axis");
    return false;
  }
  if (belowX > 0) notes.push_back(leftOut("--logx", belowX, "point", plotParam));
  if (belowY > 0) notes.push_back(leftOut("--logy", belowY, "point", "a value of " + options.plotY));
  return true;
}

// The drawn points shared out among the curves, in the order of their first point, each
// curve's points sorted along x.
std::vector<Curve> curvesOf(const PlotParameters& shown, const std::vector<const Point*>& drawn, size_t x) {
  std::vector<Curve> curves;
  std::map<Row, size_t> index;  // key -> curve
  for (const Point* p : drawn) {
    const Row key = curveKey(shown, *p);
    const auto [it, fresh] = index.emplace(key, curves.size());
    if (fresh) curves.push_back(Curve{key, {}});
    curves[it->second].points.push_back(p);
  }
  for (Curve& c : curves)
    std::sort(c.points.begin(), c.points.end(), [x](const Point* a, const Point* b) {
      return valueLess(a->values[x], b->values[x]);
    });
  return curves;
}

// What a --plot says of itself: its comment, title and axes.
void describePointPlot(const std::string& program, const std::vector<std::string>& params,
                       const SummaryOptions& options, const Plotted& plotted, const PlotParameters& shown,
                       const std::vector<const Point*>& drawn, PlotDrawing& drawing) {
  size_t minReplicas = SIZE_MAX, maxReplicas = 0;
  for (const Point* p : drawn) {
    minReplicas = std::min(minReplicas, p->replicas());
    maxReplicas = std::max(maxReplicas, p->replicas());
  }
  const bool mean = plotted.statistic == Statistic::Mean;
  drawing.what = (mean ? "Mean " : "") + options.plotY + " against " + options.plotParam;
  drawing.errors = mean ? "one standard error of the mean"
                        : "one bootstrap standard error (" + std::to_string(options.bootstrap) + " resamples)";
  drawing.title = plotTitle(program, minReplicas, maxReplicas, params, shown.fixed, *drawn.front());
  drawing.xlabel = options.plotParam;
  drawing.ylabel = plottedLabel(plotted);
  drawing.logX = options.logX;
  drawing.logY = options.logY;
  drawing.fromZero = plotted.statistic != Statistic::Binder;
}

// One curve of a --plot: a row x, value, error per point, and its title.
PlotCurve pointCurve(const std::vector<std::string>& params,
                     const PlotParameters& shown, const Plotted& plotted, size_t x, const Curve& c) {
  // Variances span orders of magnitude: six significant digits.
  const char* format = plotted.statistic == Statistic::Variance || plotted.statistic == Statistic::Susceptibility
                           ? "\t%.6g\t%.6g\n"
                           : "\t%.6f\t%.6f\n";
  PlotCurve curve;
  bool notFinal = false;
  char line[128];
  for (const Point* p : c.points) {
    double value = 0, error = 0, position = 0;
    plottedValue(*p, plotted, value, error);
    asNumber(p->values[x], position);
    std::snprintf(line, sizeof line, format, value, error);
    curve.data += p->values[x] + line;
    curve.drawn.push_back({position, value, error});
    notFinal = notFinal || p->cutOff > 0;
  }
  curve.title = markNotFinal(curveName(params, shown, *c.points.front()), notFinal);
  return curve;
}

// The --plot of the points: the column of --plot-y against the parameter options.plotParam, one
// curve per combination of the other parameters that vary. Points at or below 0 on a
// logarithmic axis are left out, with a note. False after saying why when the parameter is
// unknown, takes one value or a value that is not a number, when --by or --by2 cannot style the
// curves, when there are too many curves, or when nothing can be drawn.
bool pointPlot(const std::string& program, const std::vector<std::string>& params,
               const std::vector<Point>& points, const SummaryOptions& options, const Plotted& plotted,
               PlotDrawing& drawing) {
  size_t x = 0, by = Columns::npos, by2 = Columns::npos;
  if (!pointPlotParameters(program, params, points, options, x, by, by2)) return false;
  std::vector<const Point*> drawn;
  if (!drawnPoints(points, options, plotted, x, drawn, drawing.notes)) return false;
  const PlotParameters shown = plotParameters(program, params, drawn, x, options.pool);
  const std::vector<Curve> curves = curvesOf(shown, drawn, x);
  if (!fewEnoughCurves("--plot", options.plotParam, curves.size())) return false;
  describePointPlot(program, params, options, plotted, shown, drawn, drawing);
  std::vector<const Point*> firsts;
  for (const Curve& c : curves) {
    drawing.curves.push_back(pointCurve(params, shown, plotted, x, c));
    firsts.push_back(c.points.front());
  }
  drawing.styles = stylesOf(firsts, by, by2);
  return true;
}

// ----- Histogram plots -------------------------------------------------------------------------

// The most panels a histogram plot draws, and the pixels of each.
constexpr size_t mostPanels = 100;
constexpr int panelWidth = 320, panelHeight = 240;

// The places of a histogram plot's panels: a column per value of the plotted parameter x, a row
// per combination of the other parameters that vary, and the point of every place that has one.
struct PanelGrid {
  std::vector<std::string> columnValues;  // of x, as the program reads them, sorted
  std::vector<Row> rowKeys;               // in the order of their first point
  std::map<std::pair<Row, std::string>, const Point*> cell;
  size_t minReplicas = SIZE_MAX, maxReplicas = 0;  // of the replicas with a value, per point
};

PanelGrid panelGrid(const PlotParameters& shown, const std::vector<const Point*>& drawn, size_t x, size_t column) {
  PanelGrid grid;
  for (const Point* p : drawn) {
    grid.columnValues.push_back(p->canon[x]);
    const Row key = curveKey(shown, *p);
    if (std::find(grid.rowKeys.begin(), grid.rowKeys.end(), key) == grid.rowKeys.end()) grid.rowKeys.push_back(key);
    grid.cell[{key, p->canon[x]}] = p;
    grid.minReplicas = std::min(grid.minReplicas, p->samples[column].size());
    grid.maxReplicas = std::max(grid.maxReplicas, p->samples[column].size());
  }
  std::vector<std::string>& values = grid.columnValues;
  std::sort(values.begin(), values.end(), valueLess);
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return grid;
}

// The bins of a histogram plot: their span, number and width.
struct PlotBins {
  std::pair<double, double> span;
  size_t count = 0;
  double width = 0;
};

// The bars of every drawn point's panel as the script holds them (centre, fraction of the
// replicas), with the highest fraction, the lowest above 0 and the bars a logarithmic axis leaves
// out.
struct PanelBars {
  std::vector<std::string> data;  // per drawn point
  double highest = 0, lowest = 1;
  size_t belowX = 0, belowY = 0;
};

PanelBars panelBars(const std::vector<const Point*>& drawn, size_t column, const PlotBins& bins,
                    const SummaryOptions& options) {
  PanelBars bars;
  bars.data.resize(drawn.size());
  for (size_t i = 0; i < drawn.size(); ++i) {
    const std::vector<double>& v = drawn[i]->samples[column];
    const std::vector<size_t> counts = histogramCounts(v, bins.span.first, bins.span.second, bins.count);
    for (size_t k = 0; k < bins.count; ++k) {
      const double centre = binEdge(bins.span, k, bins.count) + bins.width / 2;
      const double share = static_cast<double>(counts[k]) / static_cast<double>(v.size());
      if (options.logX && !(centre > 0)) {
        ++bars.belowX;
        continue;
      }
      if (options.logY && !(share > 0)) {
        ++bars.belowY;
        continue;
      }
      char line[96];
      std::snprintf(line, sizeof line, "%.6g\t%.6f\n", centre, share);
      bars.data[i] += line;
      bars.highest = std::max(bars.highest, share);
      if (share > 0) bars.lowest = std::min(bars.lowest, share);
    }
  }
  return bars;
}

// The start of a histogram plot's script: what it draws, the picture, the title over the panels
// and the x axis.
std::string histogramHead(const std::string& program, const std::vector<std::string>& params,
                          const SummaryOptions& options, size_t column, const PlotParameters& shown,
                          const PanelGrid& grid, const Point& any, const PlotBins& bins) {
  const size_t columns = grid.columnValues.size(), rows = grid.rowKeys.size();
  const int pictureW = std::max(pictureWidth, static_cast<int>(columns) * panelWidth);
  const int pictureH = static_cast<int>(rows) * panelHeight + 4 * lineHeight;
  const std::string label = sampleColumns[column].label;
  std::string title = plotTitle(program, grid.minReplicas, grid.maxReplicas, params, shown.fixed, any);
  title = gnuplotQuote("Fraction of the replicas per bin of the " + label) + " . \"\\n\" . " + title;
  std::ostringstream gp;
  gp << "# Histograms of " << options.histogram << " over the replicas of every point, " << bins.count
     << " bins from " << figure(bins.span.first, "%.6g") << " to " << figure(bins.span.second, "%.6g")
     << ": one panel per point.\n"
     << "set terminal png size " << pictureW << "," << pictureH << "\n"
     << "set termoption noenhanced\n";
  if (options.logX || options.logY) gp << "set encoding utf8\n";
  gp << "set output " << gnuplotQuote(options.plotBase + ".png") << "\n"
     << "set multiplot layout " << rows << "," << columns << " rowsfirst title " << title << "\n"
     << "set style fill solid 0.5 border -1\n"
     << "set boxwidth " << figure(bins.width, "%.6g") << "\n"
     << "set grid\n"
     << "unset key\n";
  if (options.logX) {
    gp << logAxis("x", {bins.span.first + bins.width / 2, bins.span.second - bins.width / 2});
  } else {
    gp << "set xrange [" << figure(bins.span.first, "%.6g") << ":" << figure(bins.span.second, "%.6g") << "]\n";
  }
  return gp.str();
}

// The panels, row by row, with an empty place where a row has no point of a column; the
// parameter by of --by (npos when not given) picks their colours, else every row has its own.
std::string histogramPanels(const std::vector<std::string>& params, const PlotParameters& shown,
                            const PanelGrid& grid, const std::vector<const Point*>& drawn, const PanelBars& bars,
                            size_t x, size_t by) {
  std::vector<std::string> byValues;
  for (const Point* p : drawn)
    if (by != Columns::npos) byValues.push_back(p->canon[by]);
  const std::vector<size_t> byRank = ranksOf(byValues);
  std::ostringstream gp;
  for (size_t r = 0; r < grid.rowKeys.size(); ++r)
    for (const std::string& value : grid.columnValues) {
      const auto found = grid.cell.find({grid.rowKeys[r], value});
      if (found == grid.cell.end()) {
        gp << "set multiplot next\n";
        continue;
      }
      const Point* p = found->second;
      const size_t i = static_cast<size_t>(std::find(drawn.begin(), drawn.end(), p) - drawn.begin());
      const size_t colour = (by == Columns::npos ? r : byRank[i]) % colourCount;
      PlotParameters named = shown;
      named.curves.insert(named.curves.begin(), x);
      std::sort(named.curves.begin(), named.curves.end());
      gp << "$panel" << i << " << EOD\n" << bars.data[i] << "EOD\n"
         << "set title " << gnuplotQuote(markNotFinal(curveName(params, named, *p, " "), p->cutOff > 0)) << "\n"
         << "plot $panel" << i << " using 1:2 with boxes lc rgb '" << curveColours[colour] << "' notitle\n";
    }
  return gp.str();
}

// The histograms of a column as one panel per point, in a grid whose columns are the values of
// options.plotParam and whose rows are the combinations of the other parameters that vary.
// Every panel draws the fraction of the point's replicas in each bin; --by colours the panels
// by a parameter (else every row has its colour). False after saying why when the parameter is
// unknown, when there are more than 100 panels, or nothing can be drawn.
bool histogramPlot(const std::string& program, const std::vector<std::string>& params,
                   const std::vector<Point>& points, const SummaryOptions& options, size_t column,
                   std::string& script, std::vector<std::string>& notes) {
  const std::string& plotParam = options.plotParam;
  size_t x = 0;
  if (!parameterIndex(program, params, "--plot " + plotParam, plotParam, x)) return false;
  size_t by;
  if (!styleParameter(program, params, "--by", options.by, Columns::npos, by)) return false;
  std::vector<const Point*> drawn;
  for (const Point& p : points)
    if (!p.samples[column].empty()) drawn.push_back(&p);
  if (drawn.empty()) {
    std::fprintf(stderr, "culture_sweep: --histogram %s: no point has a value of %s\n", options.histogram.c_str(),
                 options.histogram.c_str());
    return false;
  }
  const PlotParameters shown = plotParameters(program, params, drawn, x, options.pool);
  const PanelGrid grid = panelGrid(shown, drawn, x, column);
  const size_t columns = grid.columnValues.size(), rows = grid.rowKeys.size();
  if (columns * rows > mostPanels) {
    std::fprintf(stderr,
                 "culture_sweep: --histogram %s --plot %s: %zu panels (%zu values of %s times %zu) are more "
                 "than %zu; choose fewer points with --where\n",
                 options.histogram.c_str(), plotParam.c_str(), columns * rows, columns, plotParam.c_str(), rows,
                 mostPanels);
    return false;
  }
  PlotBins bins;
  bins.count = static_cast<size_t>(options.bins);
  bins.span = histogramSpan(points, column);
  bins.width = (bins.span.second - bins.span.first) / static_cast<double>(bins.count);
  const PanelBars bars = panelBars(drawn, column, bins, options);
  const std::string yAxis =
      options.logY ? logAxis("y", {bars.lowest, bars.highest})
                   : "set yrange [0:" + figure(std::min(1.0, bars.highest * 1.05 + 1e-9), "%.6g") + "]\n";
  if (bars.belowX > 0) notes.push_back(leftOut("--logx", bars.belowX, "bin", "its centre"));
  if (bars.belowY > 0) notes.push_back(leftOut("--logy", bars.belowY, "bin", "a fraction of the replicas"));
  script = histogramHead(program, params, options, column, shown, grid, *drawn.front(), bins) + yAxis +
           histogramPanels(params, shown, grid, drawn, bars, x, by) + "unset multiplot\n";
  return true;
}

// ----- Traces ------------------------------------------------------------------------------

// The numeric columns of a trace, which --traces averages, in the order of the trace. Traces
// made before the domains were recorded have only the first requiredTraceColumns.
constexpr size_t traceColumnCount = 10, requiredTraceColumns = 7;
const char* const traceColumns[traceColumnCount] = {
    "largest", "second", "groups", "active_links", "field_same", "field_active", "copies",
    "domain_largest", "domains", "last_copy"};

// One run's trace: its rows by step.
struct Trace {
  std::vector<int64_t> steps;                                // increasing
  std::vector<std::array<double, traceColumnCount>> values;  // nan where a cell is empty
  bool frozen = false;  // it ended where nothing can change: its last row holds for later steps
  bool domains = false;  // it has the columns after the required ones
};

enum class TraceRead { Read, Missing, Malformed };

// The lines of a text that ends with a line end, each split at its tabs.
std::vector<Row> tabbedLines(const std::string& text) {
  std::vector<Row> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t nl = text.find('\n', start);
    lines.push_back(splitTabs(text.substr(start, nl - start)));
    start = nl + 1;
  }
  return lines;
}

// Where the cells of a trace's rows are, by its header: a column the header lacks is at or past
// its end.
struct TraceCells {
  size_t width = 0;  // cells of every row
  size_t step = 0, end = 0;
  std::array<size_t, traceColumnCount> values{};  // of traceColumns
};

// The cells of a trace with this header; false when it lacks step, end or a required column.
bool traceCellsOf(const Row& header, TraceCells& cells) {
  auto columnOf = [&](const char* name) {
    return static_cast<size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  };
  cells.width = header.size();
  for (size_t k = 0; k < traceColumnCount; ++k) cells.values[k] = columnOf(traceColumns[k]);
  cells.step = columnOf("step");
  cells.end = columnOf("end");
  if (cells.step >= cells.width || cells.end >= cells.width) return false;
  for (size_t k = 0; k < requiredTraceColumns; ++k)
    if (cells.values[k] >= cells.width) return false;
  return true;
}

// The step of a trace row (`at` names it): a whole number after the step of the row before.
bool traceStep(const std::string& text, const std::string& at, const Trace& trace, int64_t& step,
               std::string& why) {
  const auto [parsed, ec] = std::from_chars(text.data(), text.data() + text.size(), step);
  if (ec != std::errc() || parsed != text.data() + text.size() || text.empty() || step < 0) {
    why = at + ": step \"" + text + "\" is not a whole number";
    return false;
  }
  if (!trace.steps.empty() && step <= trace.steps.back()) {
    why = at + ": step " + text + " does not come after step " + std::to_string(trace.steps.back());
    return false;
  }
  return true;
}

// Appends line i of a trace (1 the first after the header) to trace, last telling whether no
// line follows; false with the reason in why.
bool readTraceRow(const Row& row, size_t i, bool last, const TraceCells& cells, Trace& trace,
                  std::string& why) {
  const std::string at = "line " + std::to_string(i + 1);
  if (row.size() != cells.width) {
    why = at + " has " + counted(row.size(), "cell", "cells") + ", the header " + std::to_string(cells.width);
    return false;
  }
  int64_t step = 0;
  if (!traceStep(row[cells.step], at, trace, step, why)) return false;
  std::array<double, traceColumnCount> values{};
  for (size_t k = 0; k < traceColumnCount; ++k) {
    values[k] = notANumber;
    if (cells.values[k] >= cells.width) continue;
    const std::string& cell = row[cells.values[k]];
    if (!cell.empty() && !asNumber(cell, values[k])) {
      why = at + ": " + traceColumns[k] + " \"" + cell + "\" is not a number";
      return false;
    }
  }
  if (row[cells.end].empty() == last) {
    why = last ? "has no final row (its run did not finish)" : at + " says how the run ended but is not the last row";
    return false;
  }
  trace.steps.push_back(step);
  trace.values.push_back(values);
  return true;
}

// Reads the trace at path. Missing when there is no such file; Malformed, with the reason in
// why, when it cannot be read or is not a whole trace: a header naming the columns, rows of as
// many cells with increasing whole steps and numbers (or nothing) in the numeric columns, the
// last row, and only it, saying how the run ended. fieldOnly as for endStateOf.
TraceRead readTrace(const std::string& path, bool fieldOnly, Trace& trace, std::string& why) {
  std::string text;
  bool missing = false;
  if (!readRegularFile(path, text, why, &missing)) return missing ? TraceRead::Missing : TraceRead::Malformed;
  if (text.empty() || text.back() != '\n') {
    why = text.empty() ? "is empty" : "ends in the middle of a line";
    return TraceRead::Malformed;
  }
  const std::vector<Row> lines = tabbedLines(text);
  TraceCells cells;
  if (!traceCellsOf(lines.front(), cells)) {
    why = "line 1 is not the header of a trace";
    return TraceRead::Malformed;
  }
  trace = Trace{};
  for (size_t i = 1; i < lines.size(); ++i)
    if (!readTraceRow(lines[i], i, i + 1 == lines.size(), cells, trace, why)) return TraceRead::Malformed;
  if (trace.steps.empty()) {
    why = "has no row";
    return TraceRead::Malformed;
  }
  trace.frozen = endStateOf(text, fieldOnly).froze == "yes";
  trace.domains = cells.values[requiredTraceColumns] < cells.width;
  return TraceRead::Read;
}

// A point's traces averaged step by step over its replicas.
struct AveragedTrace {
  const Point* point = nullptr;
  size_t replicas = 0;
  std::vector<int64_t> steps;
  std::vector<std::array<std::vector<double>, traceColumnCount>> samples;  // per step, column
  bool domains = false;  // some trace has the columns after the required ones
};

// The steps where every replica has a row, or has already frozen (its last row then stands for
// every later step); past the last row of a run that did not freeze there is nothing to average.
AveragedTrace averageTraces(const Point& point, const std::vector<Trace>& traces) {
  AveragedTrace a;
  a.point = &point;
  a.replicas = traces.size();
  a.domains = std::any_of(traces.begin(), traces.end(), [](const Trace& t) { return t.domains; });
  std::vector<int64_t> all;
  for (const Trace& t : traces) all.insert(all.end(), t.steps.begin(), t.steps.end());
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  for (const int64_t step : all) {
    std::vector<const std::array<double, traceColumnCount>*> rows;
    for (const Trace& t : traces) {
      const auto it = std::lower_bound(t.steps.begin(), t.steps.end(), step);
      if (it != t.steps.end() && *it == step)
        rows.push_back(&t.values[static_cast<size_t>(it - t.steps.begin())]);
      else if (t.frozen && it == t.steps.end())
        rows.push_back(&t.values.back());
      else
        break;
    }
    if (rows.size() != traces.size()) continue;
    a.steps.push_back(step);
    auto& samples = a.samples.emplace_back();
    for (const auto* row : rows)
      for (size_t k = 0; k < traceColumnCount; ++k)
        if (!std::isnan((*row)[k])) samples[k].push_back((*row)[k]);
  }
  return a;
}

// Reads the traces in dir of every successful run and averages them per point: false after
// saying why (status 1) when no run has a trace there or a trace is malformed. Runs without a
// trace are left out, with a line counting them: a sweep made partly without --trace-dir still
// gives the averages of the runs that kept one.
bool tracesOf(const std::string& program, const std::vector<Point>& points, const std::string& dir,
              std::vector<AveragedTrace>& averaged) {
  const size_t b = parameterIndex(program, "B");
  size_t runs = 0, missing = 0;
  for (const Point& p : points) {
    double bValue = 0;
    const bool fieldOnly = b < p.canon.size() && asNumber(p.canon[b], bValue) && bValue >= 1;
    std::vector<Trace> traces;
    for (const RunRow& run : p.replicaRuns) {
      ++runs;
      const Row values = stemValues(program, pointValues(program, *run.row, *run.columns));
      const std::string& replica = cellOf(*run.row, run.columns->replica);
      const std::string& seed = cellOf(*run.row, run.columns->seed);
      std::string path = dir + "/" + runFileStem(values, replica, seed) + ".trace.tsv";
      Trace t;
      std::string why;
      TraceRead read = readTrace(path, fieldOnly, t, why);
      // A stem too long for the file names of its directories was shortened; which ones were
      // too short may not be known here, so both names are looked for.
      if (read == TraceRead::Missing || (read == TraceRead::Malformed && errno == ENAMETOOLONG)) {
        const std::string shortened = dir + "/" + shortFileStem(values, replica, seed) + ".trace.tsv";
        why.clear();
        const TraceRead second = readTrace(shortened, fieldOnly, t, why);
        if (second != TraceRead::Missing) {
          read = second;
          path = shortened;
        } else {
          read = TraceRead::Missing;
        }
      }
      if (read == TraceRead::Missing) {
        ++missing;
        continue;
      }
      if (read == TraceRead::Malformed) {
        std::fprintf(stderr, "culture_sweep: --traces: %s: %s\n", path.c_str(), why.c_str());
        return false;
      }
      traces.push_back(std::move(t));
    }
    if (!traces.empty()) averaged.push_back(averageTraces(p, traces));
  }
  if (averaged.empty()) {
    std::fprintf(stderr,
                 "culture_sweep: --traces %s: no trace of any run of the files there (make them "
                 "with culture_sweep run --trace-dir %s)\n",
                 dir.c_str(), dir.c_str());
    return false;
  }
  if (missing > 0)
    std::fprintf(stderr,
                 "culture_sweep: --traces %s: %zu of %s %s no trace there; each point is averaged "
                 "over the runs that have one\n",
                 dir.c_str(), missing, counted(runs, "successful run", "successful runs").c_str(),
                 missing == 1 ? "has" : "have");
  return true;
}

// The averaged traces on standard output: per point and step, the replicas and the mean and
// standard error of every numeric trace column over the replicas that have a value there; the
// columns after the required ones only when some trace has them.
void printTraces(const std::vector<std::string>& params, const std::vector<AveragedTrace>& traces) {
  const bool domains = std::any_of(traces.begin(), traces.end(), [](const AveragedTrace& a) { return a.domains; });
  const size_t shown = domains ? traceColumnCount : requiredTraceColumns;
  for (const std::string& p : params) std::printf("%s\t", p.c_str());
  std::printf("step\treplicas");
  for (size_t k = 0; k < shown; ++k) std::printf("\t%s_mean\t%s_se", traceColumns[k], traceColumns[k]);
  std::printf("\n");
  for (const AveragedTrace& a : traces)
    for (size_t s = 0; s < a.steps.size(); ++s) {
      for (const std::string& v : a.point->values) std::printf("%s\t", v.c_str());
      std::printf("%lld\t%zu", static_cast<long long>(a.steps[s]), a.replicas);
      for (size_t k = 0; k < shown; ++k) std::printf("\t%s", meanAndError(a.samples[s][k]).c_str());
      std::printf("\n");
    }
  std::fflush(stdout);
}

// One trace column's mean against step (logarithmic), one curve per point; trace points at or
// below 0 on a logarithmic axis are left out, with a note. False after saying why when no trace
// has a value of the column, or when --by, --by2 or the number of curves forbid the plot.
bool tracePlot(const std::string& program, const std::vector<std::string>& params,
               const std::vector<Point>& points, const std::vector<AveragedTrace>& traces,
               const SummaryOptions& options, PlotDrawing& drawing) {
  const size_t k = static_cast<size_t>(
      std::find(std::begin(traceColumns), std::end(traceColumns), options.plotTrace) -
      std::begin(traceColumns));
  size_t by, by2;
  if (!styleParameter(program, params, "--by", options.by, Columns::npos, by) ||
      !styleParameter(program, params, "--by2", options.by2, Columns::npos, by2))
    return false;
  std::vector<const Point*> all;
  for (const Point& p : points) all.push_back(&p);
  const PlotParameters shown = plotParameters(program, params, all, Columns::npos, options.pool);
  drawing.what = "Mean " + options.plotTrace + " of the traces against " +
                 (options.perAgent ? "sweeps (step / agents)" : "step");
  drawing.errors = "one standard error of the mean";
  drawing.xlabel = options.perAgent ? "sweeps (step / agents)" : "step";
  drawing.ylabel = "mean " + options.plotTrace;
  drawing.logX = true;
  drawing.logY = options.logY;
  size_t minReplicas = SIZE_MAX, maxReplicas = 0, belowX = 0, belowY = 0;
  std::vector<const Point*> firsts;
  char line[160];
  for (const AveragedTrace& a : traces) {
    PlotCurve drawn;
    // Per agent, the step over the point's agents: the time of traces of different sizes alike.
    const double agents = options.perAgent ? a.point->agents : 1.0;
    if (!(agents > 0 && std::isfinite(agents))) continue;
    for (size_t s = 0; s < a.steps.size(); ++s) {
      const std::vector<double>& v = a.samples[s][k];
      if (v.empty()) continue;
      const double m = mean(v), se = v.size() > 1 ? standardError(v) : 0.0;
      if (a.steps[s] <= 0) {
        ++belowX;
        continue;
      }
      if (options.logY && !(m > 0)) {
        ++belowY;
        continue;
      }
      const double x = static_cast<double>(a.steps[s]) / agents;
      if (options.perAgent)
        std::snprintf(line, sizeof line, "%.10g\t%.6f\t%.6f\n", x, m, se);
      else
        std::snprintf(line, sizeof line, "%lld\t%.6f\t%.6f\n", static_cast<long long>(a.steps[s]), m, se);
      drawn.data += line;
      drawn.drawn.push_back({x, m, se});
    }
    if (drawn.data.empty()) continue;
    drawn.title = markNotFinal(curveName(params, shown, *a.point), a.point->cutOff > 0);
    drawing.curves.push_back(std::move(drawn));
    firsts.push_back(a.point);
    minReplicas = std::min(minReplicas, a.replicas);
    maxReplicas = std::max(maxReplicas, a.replicas);
  }
  if (drawing.curves.empty()) {
    if (belowX + belowY == 0)
      std::fprintf(stderr, "culture_sweep: --plot-trace %s: no trace has a value of %s\n",
                   options.plotTrace.c_str(), options.plotTrace.c_str());
    else
      std::fprintf(stderr, "culture_sweep: --plot-trace %s: no trace point lies above 0 on the logarithmic axes\n",
                   options.plotTrace.c_str());
    return false;
  }
  if (!fewEnoughCurves("--plot-trace", options.plotTrace, drawing.curves.size())) return false;
  if (belowX > 0) drawing.notes.push_back(leftOut("--plot-trace", belowX, "trace point", "its step"));
  if (belowY > 0) drawing.notes.push_back(leftOut("--logy", belowY, "trace point", "a mean " + options.plotTrace));
  drawing.title = plotTitle(program, minReplicas, maxReplicas, params, shown.fixed, points.front());
  drawing.styles = stylesOf(firsts, by, by2);
  return true;
}

// ----- Size distributions ------------------------------------------------------------------------

// The kinds of size files a run keeps, by their extension: group sizes (--groups-dir) and
// domain sizes (--domains-dir), both rows "size\tcount" after that header.
struct SizeKind {
  const char* name;       // as --sizes-of takes it
  const char* extension;  // of the kept file
  const char* noun;       // what a row counts
  const char* option;     // of culture_sweep run that keeps the files
};
const SizeKind sizeKinds[] = {{"groups", ".groups.tsv", "group", "--groups-dir"},
                              {"domains", ".domains.tsv", "domain", "--domains-dir"}};

// The two names a run's kept file may have in dir: under its full stem, then under the
// shortened one (which of the run's directories were too short may not be known here).
std::array<std::string, 2> keptNames(const std::string& program, const RunRow& run, const std::string& dir,
                                     const char* extension) {
  const Row values = stemValues(program, pointValues(program, *run.row, *run.columns));
  const std::string& replica = cellOf(*run.row, run.columns->replica);
  const std::string& seed = cellOf(*run.row, run.columns->seed);
  return {dir + "/" + runFileStem(values, replica, seed) + extension,
          dir + "/" + shortFileStem(values, replica, seed) + extension};
}

// Whether something is at path (a file, or anything else that would be refused when read).
bool present(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// Which kind of size file the directory holds for the runs of the points: the one --sizes-of
// names, else the only kind found there. False after saying why when it holds both kinds
// (and --sizes-of does not choose) or neither.
bool sizeKindOf(const std::string& program, const std::vector<Point>& points, const SummaryOptions& options,
                const SizeKind*& kind) {
  for (const SizeKind& k : sizeKinds)
    if (options.sizesOf == k.name) kind = &k;
  if (!options.sizesOf.empty()) return true;
  std::array<bool, std::size(sizeKinds)> found{};
  for (const Point& p : points)
    for (const RunRow& run : p.replicaRuns)
      for (size_t k = 0; k < std::size(sizeKinds); ++k)
        for (const std::string& name : keptNames(program, run, options.sizesDir, sizeKinds[k].extension))
          found[k] = found[k] || present(name);
  if (found[0] && found[1]) {
    std::fprintf(stderr,
                 "culture_sweep: --sizes %s: it holds both group and domain files of the runs; choose one with "
                 "--sizes-of groups or --sizes-of domains\n",
                 options.sizesDir.c_str());
    return false;
  }
  if (!found[0] && !found[1]) {
    std::fprintf(stderr,
                 "culture_sweep: --sizes %s: no group or domain file of any run of the files there (make them "
                 "with culture_sweep run --groups-dir %s or --domains-dir %s)\n",
                 options.sizesDir.c_str(), options.sizesDir.c_str(), options.sizesDir.c_str());
    return false;
  }
  kind = &sizeKinds[found[0] ? 0 : 1];
  return true;
}

// A whole number of at least 1, as a size file writes it.
bool positiveCount(const std::string& text, int64_t& n) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty() && n >= 1;
}

// Adds the rows of the size file at path to counts (size -> groups of that size). agents, when
// finite, is what the sizes times the counts must add up to. False with the reason in why
// when the file cannot be read or is not a header "size\tcount" and rows of two whole numbers
// of at least 1, in increasing size.
bool readSizes(const std::string& path, double agents, std::map<int64_t, int64_t>& counts, std::string& why) {
  std::string text;
  if (!readRegularFile(path, text, why)) return false;
  if (text.empty() || text.back() != '\n') {
    why = text.empty() ? "is empty" : "ends in the middle of a line";
    return false;
  }
  const std::vector<Row> lines = tabbedLines(text);
  if (lines.front() != Row{"size", "count"}) {
    why = "line 1 is not the header size, count";
    return false;
  }
  std::map<int64_t, int64_t> read;
  int64_t previous = 0;
  double total = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    const Row& row = lines[i];
    const std::string at = "line " + std::to_string(i + 1);
    int64_t size = 0, count = 0;
    if (row.size() != 2) {
      why = at + " has " + counted(row.size(), "cell", "cells") + ", not 2";
      return false;
    }
    if (!positiveCount(row[0], size) || !positiveCount(row[1], count)) {
      why = at + ": \"" + row[positiveCount(row[0], size) ? 1 : 0] + "\" is not a whole number of at least 1";
      return false;
    }
    if (size <= previous) {
      why = at + ": size " + row[0] + " does not come after size " + std::to_string(previous);
      return false;
    }
    previous = size;
    read[size] = count;
    total += static_cast<double>(size) * static_cast<double>(count);
  }
  if (read.empty()) {
    why = "has no row";
    return false;
  }
  if (std::isfinite(agents) && total != agents) {
    why = "its sizes times their counts add up to " + figure(total, "%.0f") + ", not the " +
          figure(agents, "%.0f") + " agents of its point";
    return false;
  }
  for (const auto& [size, count] : read) counts[size] += count;
  return true;
}

// The size distribution of one point: its replicas with a size file and the groups (or domains)
// of every size, pooled over them.
struct SizeDistribution {
  const Point* point = nullptr;
  size_t replicas = 0;
  std::map<int64_t, int64_t> counts;
};

// The logarithmic bin of a size: j for sizes in [2^j, 2^(j+1)).
int binOf(int64_t size) { return 63 - __builtin_clzll(static_cast<unsigned long long>(size)); }

// Per bin j from 0 to the bin of the largest size: the groups whose sizes fall in it.
std::vector<int64_t> binCounts(const SizeDistribution& d) {
  std::vector<int64_t> bins(static_cast<size_t>(binOf(d.counts.rbegin()->first)) + 1, 0);
  for (const auto& [size, count] : d.counts) bins[static_cast<size_t>(binOf(size))] += count;
  return bins;
}

// The total of the counts of the bins.
double totalOf(const std::vector<int64_t>& bins) {
  double total = 0;
  for (const int64_t c : bins) total += static_cast<double>(c);
  return total;
}

// Reads the size files of kind in dir of every successful run and pools them per point: false
// after saying why (status 1) when a file is malformed. Runs without a file are left out, with
// a line counting them.
bool sizesOf(const std::string& program, const std::vector<Point>& points, const std::string& dir,
             const SizeKind& kind, std::vector<SizeDistribution>& distributions) {
  size_t runs = 0, missing = 0;
  for (const Point& p : points) {
    SizeDistribution d;
    d.point = &p;
    for (const RunRow& run : p.replicaRuns) {
      const double agents = agentsOf(program, *run.row, *run.columns);
      ++runs;
      const std::array<std::string, 2> names = keptNames(program, run, dir, kind.extension);
      const auto at = std::find_if(names.begin(), names.end(), present);
      if (at == names.end()) {
        ++missing;
        continue;
      }
      std::string why;
      if (!readSizes(*at, agents, d.counts, why)) {
        std::fprintf(stderr, "culture_sweep: --sizes: %s: %s\n", at->c_str(), why.c_str());
        return false;
      }
      ++d.replicas;
    }
    if (d.replicas > 0) distributions.push_back(std::move(d));
  }
  if (distributions.empty()) {
    std::fprintf(stderr,
                 "culture_sweep: --sizes %s: no %s file of any run of the files there (make them with "
                 "culture_sweep run %s %s)\n",
                 dir.c_str(), kind.noun, kind.option, dir.c_str());
    return false;
  }
  if (missing > 0)
    std::fprintf(stderr,
                 "culture_sweep: --sizes %s: %zu of %s %s no %s file there; each point pools the runs that "
                 "have one\n",
                 dir.c_str(), missing, counted(runs, "successful run", "successful runs").c_str(),
                 missing == 1 ? "has" : "have", kind.noun);
  return true;
}

// The size distributions on standard output: per point and logarithmic bin [bin_low, bin_high),
// the replicas pooled, the groups (or domains) of the bin and their density, the count over the
// bin's width and the point's total, so that the densities times the widths add up to 1.
void printSizes(const std::vector<std::string>& params, const std::vector<SizeDistribution>& distributions) {
  for (const std::string& p : params) std::printf("%s\t", p.c_str());
  std::printf("replicas\tbin_low\tbin_high\tcount\tdensity\n");
  for (const SizeDistribution& d : distributions) {
    const std::vector<int64_t> bins = binCounts(d);
    const double total = totalOf(bins);
    for (size_t j = 0; j < bins.size(); ++j) {
      for (const std::string& value : d.point->values) std::printf("%s\t", value.c_str());
      const double width = std::ldexp(1.0, static_cast<int>(j));
      std::printf("%zu\t%.0f\t%.0f\t%lld\t%s\n", d.replicas, width, 2 * width, static_cast<long long>(bins[j]),
                  figure(static_cast<double>(bins[j]) / (total * width), "%.6g").c_str());
    }
  }
  std::fflush(stdout);
}

// The density of the sizes against size on logarithmic axes, one curve per point: each bin with
// groups in it at the geometric mean of its least and greatest size, its error bar the square
// root of its count as a density; by and by2 are the parameters of --by and --by2 (npos when
// not given). False after saying why when there are too many curves.
bool sizePlot(const std::string& program, const std::vector<std::string>& params,
              const std::vector<SizeDistribution>& distributions, const SummaryOptions& options,
              const SizeKind& kind, size_t by, size_t by2, PlotDrawing& drawing) {
  if (!fewEnoughCurves("--plot-sizes", options.sizesDir, distributions.size())) return false;
  std::vector<const Point*> all;
  for (const SizeDistribution& d : distributions) all.push_back(d.point);
  const PlotParameters shown = plotParameters(program, params, all, Columns::npos, options.pool);
  drawing.what = std::string("Density of the ") + kind.noun + " sizes in bins [2^j, 2^(j+1)) against size";
  drawing.errors = "the square root of the bin's count, as a density";
  drawing.xlabel = std::string(kind.noun) + " size";
  drawing.ylabel = std::string("density of the ") + kind.noun + "s per unit of size";
  drawing.logX = drawing.logY = true;
  size_t minReplicas = SIZE_MAX, maxReplicas = 0;
  char line[128];
  for (const SizeDistribution& d : distributions) {
    PlotCurve curve;
    const std::vector<int64_t> bins = binCounts(d);
    const double total = totalOf(bins);
    for (size_t j = 0; j < bins.size(); ++j) {
      if (bins[j] == 0) continue;
      const double width = std::ldexp(1.0, static_cast<int>(j));
      const double x = std::sqrt(width * (2 * width - 1));
      const double density = static_cast<double>(bins[j]) / (total * width);
      const double error = std::sqrt(static_cast<double>(bins[j])) / (total * width);
      std::snprintf(line, sizeof line, "%.6g\t%.6g\t%.6g\n", x, density, error);
      curve.data += line;
      curve.drawn.push_back({x, density, error});
    }
    curve.title = markNotFinal(curveName(params, shown, *d.point), d.point->cutOff > 0);
    drawing.curves.push_back(std::move(curve));
    minReplicas = std::min(minReplicas, d.replicas);
    maxReplicas = std::max(maxReplicas, d.replicas);
  }
  drawing.title = plotTitle(program, minReplicas, maxReplicas, params, shown.fixed, *all.front());
  drawing.styles = stylesOf(all, by, by2);
  return true;
}

// Whether --histogram names a column of which the replicas give samples: false after saying why.
bool histogramColumn(const std::vector<std::string>& params, const std::string& name, size_t& column) {
  column = sampleColumnOf(name);
  if (column < sampleColumnCount) return true;
  std::string names;
  for (const SampleColumn& s : sampleColumns) names += std::string(" ") + s.name;
  static const char* const textColumns[] = {"program", "seed_rule", "end", "froze", "stderr", "output"};
  std::string why = "not a column of the replicas' outcomes";
  if (std::find(std::begin(textColumns), std::end(textColumns), name) != std::end(textColumns))
    why = "the column is not numeric";
  else if (std::find(params.begin(), params.end(), name) != params.end())
    why = "a parameter, with one value per point";
  std::fprintf(stderr, "culture_sweep: --histogram %s: %s; the histogram columns are%s\n", name.c_str(),
               why.c_str(), names.c_str());
  return false;
}

// The names --plot-y takes, for its message.
std::string plottedNames() {
  std::string names;
  for (const SampleColumn& s : sampleColumns) names += std::string(" ") + s.name;
  for (const SampleColumn& s : sampleColumns)
    if (s.orderParameter)
      for (const auto& [suffix, statistic] : fluctuationSuffixes) names += std::string(" ") + s.name + suffix;
  return names;
}

void sayNotes(const std::vector<std::string>& notes) {
  for (const std::string& note : notes) std::fprintf(stderr, "culture_sweep: %s\n", note.c_str());
}

}  // namespace

// The options and the plots asked for are checked and made ready before anything is printed,
// so that a refusal is the one line of a failed summary.
int summarize(const std::vector<std::string>& paths, const SummaryOptions& given) {
  SummaryOptions options = given;
  if (!options.plotTrace.empty() && std::find(std::begin(traceColumns), std::end(traceColumns),
                                              options.plotTrace) == std::end(traceColumns)) {
    std::string names;
    for (const char* name : traceColumns) names += std::string(" ") + name;
    std::fprintf(stderr, "culture_sweep: --plot-trace %s: the trace columns are%s\n",
                 options.plotTrace.c_str(), names.c_str());
    return 1;
  }
  Plotted plotted;
  if (!plottedOf(options.plotY, plotted)) {
    std::fprintf(stderr, "culture_sweep: --plot-y %s: the columns drawn are%s\n", options.plotY.c_str(),
                 plottedNames().c_str());
    return 1;
  }
  // A plot of a fluctuation statistic prints the columns it draws.
  if (plotted.statistic != Statistic::Mean) options.fluctuations = true;
  if (options.bootstrapGiven && !options.fluctuations) {
    std::fprintf(stderr,
                 "culture_sweep: --bootstrap sets the resamples of --fluctuations, which is not given\n");
    return 1;
  }
  std::vector<ResultFile> files;
  if (const int status = readSweeps(paths, files); status != 0) return status;
  // The gridded options are parameters where some file has their columns; files without them
  // hold runs at their defaults.
  const bool withOptions =
      std::any_of(files.begin(), files.end(), [](const ResultFile& f) { return f.columns.withOptions; });
  const std::vector<std::string> params =
      withOptions ? gridNames(files[0].program) : parameterNames(files[0].program);
  size_t histogram = sampleColumnCount;
  if (!options.histogram.empty() && !histogramColumn(params, options.histogram, histogram)) return 1;
  const Runs runs = distinctRuns(files);
  std::vector<Point> points = pointsOf(runs.program, runs.rows, files, params.size());
  if (!choosePoints(runs.program, params, options, points)) return 1;
  if (options.pool) poolAcrossSimT(points, parameterIndex(runs.program, "simT"));
  if (options.fluctuations) computeFluctuations(points, options.bootstrap);
  PlotDrawing drawing;
  if (!options.tracesDir.empty()) {
    std::vector<AveragedTrace> traces;
    if (!tracesOf(runs.program, points, options.tracesDir, traces)) return 1;
    if (!options.plotTrace.empty() && !tracePlot(runs.program, params, points, traces, options, drawing)) return 1;
    if (!options.plotTrace.empty() && !plotFilesWritable(options.plotTraceBase)) return 2;
    printTraces(params, traces);
    warnAboutEnds(paths, runs.program, params, points);
    if (options.plotTrace.empty()) return 0;
    sayNotes(drawing.notes);
    return drawPlot(plotScript(drawing, options.plotTraceBase), options.plotTraceBase);
  }
  if (!options.sizesDir.empty()) {
    const SizeKind* kind = nullptr;
    std::vector<SizeDistribution> distributions;
    size_t by = Columns::npos, by2 = Columns::npos;
    if (options.plotSizes && (!styleParameter(runs.program, params, "--by", options.by, Columns::npos, by) ||
                              !styleParameter(runs.program, params, "--by2", options.by2, Columns::npos, by2)))
      return 1;
    if (!sizeKindOf(runs.program, points, options, kind) ||
        !sizesOf(runs.program, points, options.sizesDir, *kind, distributions))
      return 1;
    if (options.plotSizes && !sizePlot(runs.program, params, distributions, options, *kind, by, by2, drawing))
      return 1;
    if (options.plotSizes && !plotFilesWritable(options.plotSizesBase)) return 2;
    printSizes(params, distributions);
    warnAboutEnds(paths, runs.program, params, points);
    if (!options.plotSizes) return 0;
    return drawPlot(plotScript(drawing, options.plotSizesBase), options.plotSizesBase);
  }
  if (histogram < sampleColumnCount) {
    std::string script;
    std::vector<std::string> notes;
    const bool plotting = !options.plotParam.empty();
    if (plotting && !histogramPlot(runs.program, params, points, options, histogram, script, notes)) return 1;
    if (plotting && !plotFilesWritable(options.plotBase)) return 2;
    printHistograms(params, points, histogram, static_cast<size_t>(options.bins));
    warnAboutEnds(paths, runs.program, params, points);
    if (!plotting) return 0;
    sayNotes(notes);
    return drawPlot(script, options.plotBase);
  }
  if (!options.plotParam.empty() && !pointPlot(runs.program, params, points, options, plotted, drawing)) return 1;
  if (!options.plotParam.empty() && !plotFilesWritable(options.plotBase)) return 2;
  const bool withDomains = std::any_of(files.begin(), files.end(), [](const ResultFile& f) { return f.columns.withDomains; });
  printTable(params, points, options.fluctuations, withDomains);
  warnAboutEnds(paths, runs.program, params, points);
  if (options.plotParam.empty()) return 0;
  sayNotes(drawing.notes);
  return drawPlot(plotScript(drawing, options.plotBase), options.plotBase);
}

}  // namespace sweep
