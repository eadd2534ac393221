// Summaries of result files: replicas, failures, how the runs ended, means and standard errors
// per point; traces averaged per point; plots.
#include "sweep.h"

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
#include <limits>
#include <map>
#include <sstream>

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

// One parameter point: what its successful replicas gave and how many runs failed. The samples
// hold one value per replica that has it: every replica has largest and second; groups (per
// agent) only where the row records the end state, end steps only of the runs that froze.
struct Point {
  Row values;  // one per parameter, as its first row writes them
  Row canon;   // the same, as the program reads them
  std::vector<double> largest, second, groups, endStep;
  std::vector<RunRow> replicaRuns;  // the successful runs
  int64_t failed = 0;
  size_t froze = 0;       // successful runs that ended where nothing could change any more
  size_t cutOff = 0;      // successful runs that stopped at simT before freezing
  size_t unknownEnd = 0;  // successful runs whose row has no end state

  size_t replicas() const { return largest.size(); }
  // Whether the figures are those of the final states: "yes" when every replica froze, "no" when
  // some stopped at simT before freezing, "unknown" when some replica's end is not recorded (or
  // there is no replica at all).
  const char* final() const {
    if (cutOff > 0) return "no";
    if (unknownEnd > 0 || replicas() == 0) return "unknown";
    return "yes";
  }
};

double mean(const std::vector<double>& v) {
  double s = 0;
  for (const double x : v) s += x;
  return s / static_cast<double>(v.size());
}

// Standard error of the mean from the sample standard deviation (n - 1 in the denominator).
double standardError(const std::vector<double>& v) {
  const double m = mean(v);
  double ss = 0;
  for (const double x : v) ss += (x - m) * (x - m);
  const double n = static_cast<double>(v.size());
  return std::sqrt(ss / (n - 1) / n);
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

// The number of agents of a point, from its values as the program reads them: side^dim on the
// small-world lattice, nn and size in the other two; nan when the values give none.
double agentsOf(const std::string& program, const Row& canon) {
  auto value = [&](const char* name) {
    double v;
    const size_t j = parameterIndex(program, name);
    return j < canon.size() && asNumber(canon[j], v) ? v : notANumber;
  };
  if (program == "culture_smallworld") return std::pow(value("side"), value("dim"));
  return value(program == "culture_deltarandom" ? "nn" : "size");
}

// The parameter points of the runs, sorted by their values (numbers as numbers); a point's
// values are those of its first row. A run counts as a replica only when it succeeded and its
// largest and second cells hold numbers.
std::vector<Point> pointsOf(const std::string& program, const std::vector<RunRow>& runs) {
  std::map<Row, Point> byValues;  // canonical values -> point
  for (const RunRow& run : runs) {
    const Row& row = *run.row;
    const Columns& c = *run.columns;
    const Row values(row.begin() + 1, row.begin() + 1 + static_cast<std::ptrdiff_t>(c.params));
    Row canon = canonicalPoint(program, row, c);
    auto [at, fresh] = byValues.try_emplace(canon);
    Point& p = at->second;
    if (fresh) {
      p.values = values;
      p.canon = std::move(canon);
    }
    double largest, second;
    if (!succeeded(row, c) || !asNumber(cellOf(row, c.largest), largest) ||
        !asNumber(cellOf(row, c.second), second)) {
      ++p.failed;
      continue;
    }
    p.largest.push_back(largest);
    p.second.push_back(second);
    p.replicaRuns.push_back(run);
    double groups, endStep;
    const double agents = agentsOf(program, p.canon);
    if (asNumber(cellOf(row, c.groups), groups) && agents > 0 && std::isfinite(agents))
      p.groups.push_back(groups / agents);
    const std::string& froze = cellOf(row, c.froze);
    if (froze == "yes") {
      ++p.froze;
      if (asNumber(cellOf(row, c.endStep), endStep)) p.endStep.push_back(endStep);
    } else if (froze == "no") {
      if (cellOf(row, c.end) != "frozen") ++p.cutOff;
    } else {
      ++p.unknownEnd;
    }
  }
  std::vector<Point> points;
  for (auto& [canon, p] : byValues) points.push_back(std::move(p));
  std::sort(points.begin(), points.end(), [](const Point& a, const Point& b) {
    return std::lexicographical_compare(a.values.begin(), a.values.end(), b.values.begin(),
                                        b.values.end(), valueLess);
  });
  return points;
}

// Whether parameter j takes more than one value (as the program reads it) among the points.
bool varies(const std::vector<Point>& points, size_t j) {
  for (const Point& p : points)
    if (p.canon[j] != points.front().canon[j]) return true;
  return false;
}

// The table on standard output: one line per point, the mean and standard error of every
// averaged column; nan where the replicas cannot give a figure. The mean end step is that of the
// runs that froze, printed to a tenth of a step (the steps are whole numbers, so a mean of two
// is exact); froze is "unknown" when some replica's row has no end state.
void printTable(const std::vector<std::string>& params, const std::vector<Point>& points) {
  for (const std::string& p : params) std::printf("%s\t", p.c_str());
  std::printf(
      "replicas\tfailed\tfroze\tlargest_mean\tlargest_se\tsecond_mean\tsecond_se\t"
      "groups_mean\tgroups_se\tend_step_mean\tfinal\n");
  for (const Point& p : points) {
    for (const std::string& v : p.values) std::printf("%s\t", v.c_str());
    const std::string froze = p.unknownEnd > 0 ? "unknown" : std::to_string(p.froze);
    std::printf("%zu\t%lld\t%s\t%s\t%s\t%s\t", p.replicas(), static_cast<long long>(p.failed),
                froze.c_str(), meanAndError(p.largest).c_str(), meanAndError(p.second).c_str(),
                meanAndError(p.groups).c_str());
    if (p.endStep.empty())
      std::printf("nan");
    else
      std::printf("%.1f", mean(p.endStep));
    std::printf("\t%s\n", p.final());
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
  for (const Point& p : points) {
    if (p.cutOff == 0) continue;
    std::string at;
    for (const size_t j : named) at += (at.empty() ? " at " : " ") + params[j] + "=" + p.values[j];
    std::fprintf(stderr,
                 "culture_sweep: %zu of %s%s stopped at simT=%s before freezing; %s not final\n",
                 p.cutOff, counted(p.replicas(), "run", "runs").c_str(), at.c_str(), cellOf(p.values, simT).c_str(),
                 p.cutOff == 1 ? "its fractions are" : "their fractions are");
  }
}

// ----- Plots -------------------------------------------------------------------------------

std::string gnuplotQuote(const std::string& s) {
  std::string q = "'";
  for (const char c : s) q += c == '\'' ? std::string("''") : std::string(1, c);
  return q + "'";
}

// One curve of a plot: its key title ("" for none) and its rows x, mean, standard error.
struct PlotCurve {
  std::string title;
  std::string data;
};

// What a gnuplot script draws.
struct PlotDrawing {
  std::string what;   // the script's first comment: what is drawn against what
  std::string title;  // a gnuplot string expression
  std::string xlabel, ylabel;
  bool logX = false, logY = false;
  std::vector<PlotCurve> curves;
};

// Ten colours that stay apart on screen and paper. Curve c has colour c % 10 and point type
// 1 + c % 13 (the thirteen distinct symbols of gnuplot's png terminal); 10 and 13 being
// coprime, the pair repeats only after 130 curves, and the first 13 curves also differ by symbol.
const char* const curveColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd",
                                    "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};
constexpr size_t colourCount = sizeof curveColours / sizeof curveColours[0];
constexpr size_t pointTypeCount = 13;

// The title of a curve that holds a point where some run stopped at simT before freezing.
std::string markNotFinal(const std::string& name, bool notFinal) {
  if (!notFinal) return name;
  return name.empty() ? "not final" : name + " (not final)";
}

// The whole gnuplot script, drawing into base.png.
std::string plotScript(const PlotDrawing& drawing, const std::string& base) {
  std::ostringstream gp;
  gp << "# " << drawing.what << ", error bars one standard error of the mean.\n"
     << "# Curves titled \"not final\" hold points where some run stopped at simT before "
        "freezing.\n"
     << "set terminal png size 960,640\n"
     << "set termoption noenhanced\n"
     << "set output " << gnuplotQuote(base + ".png") << "\n"
     << "set title " << drawing.title << "\n"
     << "set xlabel " << gnuplotQuote(drawing.xlabel) << "\n"
     << "set ylabel " << gnuplotQuote(drawing.ylabel) << "\n";
  if (drawing.logX) gp << "set logscale x\n";
  // A logarithmic axis cannot start at 0: gnuplot scales it from the data.
  if (drawing.logY)
    gp << "set logscale y\n";
  else
    gp << "set yrange [0:*]\n";
  gp << "set autoscale xfix\n"
     << "set offsets graph 0.02, graph 0.02, 0, 0\n"
     << "set grid\n"
     << "set key outside right top\n";
  for (size_t c = 0; c < drawing.curves.size(); ++c)
    gp << "$curve" << c << " << EOD\n" << drawing.curves[c].data << "EOD\n";
  gp << "plot";
  for (size_t c = 0; c < drawing.curves.size(); ++c) {
    const std::string& title = drawing.curves[c].title;
    gp << (c ? ", \\\n    " : " ") << "$curve" << c << " using 1:2:3 with yerrorlines lc rgb '"
       << curveColours[c % colourCount] << "' pt " << 1 + c % pointTypeCount << " "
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

// A curve name from the values of the given parameters, "name=value, ...".
std::string curveName(const std::vector<std::string>& params, const std::vector<size_t>& named,
                      const Point& p) {
  std::string name;
  for (size_t k = 0; k < named.size(); ++k)
    name += (k ? ", " : "") + params[named[k]] + "=" + p.values[named[k]];
  return name;
}

// The samples a --plot-y column draws, and how its axis is labelled.
const std::vector<double>& plottedSamples(const Point& p, const std::string& column) {
  if (column == "second") return p.second;
  if (column == "groups") return p.groups;
  if (column == "end_step") return p.endStep;
  return p.largest;
}
std::string plottedLabel(const std::string& column) {
  if (column == "second") return "mean second-group fraction";
  if (column == "groups") return "mean groups per agent";
  if (column == "end_step") return "mean end step of the runs that froze";
  return "mean largest-group fraction";
}

// The points drawn on one curve of a --plot: those sharing the values of the parameters that
// tell the curves apart.
struct Curve {
  Row key;                           // those values, as the program reads them
  std::vector<const Point*> points;  // sorted along the plotted parameter
};

// The --plot of the points: options.plotY against the parameter options.plotParam, one curve
// per combination of the other parameters that vary. False after saying why when the parameter
// is unknown, takes one value, has a value that is not a number (or not positive on a
// logarithmic axis), or when nothing can be drawn.
bool pointPlot(const std::string& program, const std::vector<std::string>& params,
               const std::vector<Point>& points, const SummaryOptions& options,
               PlotDrawing& drawing) {
  const std::string& plotParam = options.plotParam;
  if (points.empty()) {
    std::fprintf(stderr, "culture_sweep: --plot %s: the files hold no run\n", plotParam.c_str());
    return false;
  }
  const auto at = std::find(params.begin(), params.end(), plotParam);
  if (at == params.end()) {
    std::string names;
    for (const std::string& p : params) names += " " + p;
    std::fprintf(stderr, "culture_sweep: --plot %s: %s has the parameters%s\n", plotParam.c_str(),
                 program.c_str(), names.c_str());
    return false;
  }
  const size_t x = static_cast<size_t>(at - params.begin());
  if (!varies(points, x)) {
    std::fprintf(stderr,
                 "culture_sweep: --plot %s: %s takes the one value %s in the files; plot against "
                 "a parameter that varies\n",
                 plotParam.c_str(), plotParam.c_str(), points.front().values[x].c_str());
    return false;
  }
  std::vector<size_t> curveParams, fixedParams;
  for (size_t j = 0; j < params.size(); ++j)
    if (j != x) (varies(points, j) ? curveParams : fixedParams).push_back(j);

  std::vector<Curve> curves;    // in the order of their first point
  std::map<Row, size_t> index;  // key -> curve
  size_t minReplicas = SIZE_MAX, maxReplicas = 0;
  for (const Point& p : points) {
    if (plottedSamples(p, options.plotY).empty()) continue;
    double value;
    if (!asNumber(p.values[x], value)) {
      std::fprintf(stderr, "culture_sweep: --plot %s: value %s is not a number\n",
                   plotParam.c_str(), p.values[x].c_str());
      return false;
    }
    if (options.logX && !(value > 0)) {
      std::fprintf(stderr,
                   "culture_sweep: --logx: %s takes the value %s, which a logarithmic axis "
                   "cannot show\n",
                   plotParam.c_str(), p.values[x].c_str());
      return false;
    }
    Row key;
    for (const size_t j : curveParams) key.push_back(p.canon[j]);
    const auto [it, fresh] = index.emplace(key, curves.size());
    if (fresh) curves.push_back(Curve{key, {}});
    curves[it->second].points.push_back(&p);
    minReplicas = std::min(minReplicas, p.replicas());
    maxReplicas = std::max(maxReplicas, p.replicas());
  }
  if (curves.empty()) {
    std::fprintf(stderr, "culture_sweep: --plot %s: no point has a value of %s to plot\n",
                 plotParam.c_str(), options.plotY.c_str());
    return false;
  }

  drawing.what = "Mean " + options.plotY + " against " + plotParam;
  drawing.title = plotTitle(program, minReplicas, maxReplicas, params, fixedParams, points.front());
  drawing.xlabel = plotParam;
  drawing.ylabel = plottedLabel(options.plotY);
  drawing.logX = options.logX;
  drawing.logY = options.logY;
  char line[128];
  for (Curve& c : curves) {
    std::sort(c.points.begin(), c.points.end(), [x](const Point* a, const Point* b) {
      return valueLess(a->values[x], b->values[x]);
    });
    PlotCurve drawn;
    bool notFinal = false;
    for (const Point* p : c.points) {
      const std::vector<double>& v = plottedSamples(*p, options.plotY);
      const double se = v.size() > 1 ? standardError(v) : 0.0;
      std::snprintf(line, sizeof line, "\t%.6f\t%.6f\n", mean(v), se);
      drawn.data += p->values[x] + line;
      notFinal = notFinal || p->cutOff > 0;
    }
    drawn.title = markNotFinal(curveName(params, curveParams, *c.points.front()), notFinal);
    drawing.curves.push_back(std::move(drawn));
  }
  return true;
}

// ----- Traces ------------------------------------------------------------------------------

// The numeric columns of a trace, which --traces averages, in the order of the trace.
constexpr size_t traceColumnCount = 7;
const char* const traceColumns[traceColumnCount] = {
    "largest", "second", "groups", "active_links", "field_same", "field_active", "copies"};

// One run's trace: its rows by step.
struct Trace {
  std::vector<int64_t> steps;                                // increasing
  std::vector<std::array<double, traceColumnCount>> values;  // nan where a cell is empty
  bool frozen = false;  // it ended where nothing can change: its last row holds for later steps
};

enum class TraceRead { Read, Missing, Malformed };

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
  std::vector<Row> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t nl = text.find('\n', start);
    lines.push_back(splitTabs(text.substr(start, nl - start)));
    start = nl + 1;
  }
  const Row& header = lines.front();
  auto columnOf = [&](const char* name) {
    return static_cast<size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  };
  std::array<size_t, traceColumnCount> cells{};
  for (size_t k = 0; k < traceColumnCount; ++k) cells[k] = columnOf(traceColumns[k]);
  const size_t stepCell = columnOf("step"), endCell = columnOf("end");
  for (const size_t cell :
       {stepCell, endCell, cells[0], cells[1], cells[2], cells[3], cells[4], cells[5], cells[6]})
    if (cell >= header.size()) {
      why = "line 1 is not the header of a trace";
      return TraceRead::Malformed;
    }
  trace = Trace{};
  for (size_t i = 1; i < lines.size(); ++i) {
    const Row& row = lines[i];
    const std::string at = "line " + std::to_string(i + 1);
    if (row.size() != header.size()) {
      why = at + " has " + counted(row.size(), "cell", "cells") + ", the header " +
            std::to_string(header.size());
      return TraceRead::Malformed;
    }
    const std::string& stepText = row[stepCell];
    int64_t step = 0;
    const auto [parsed, ec] =
        std::from_chars(stepText.data(), stepText.data() + stepText.size(), step);
    if (ec != std::errc() || parsed != stepText.data() + stepText.size() || stepText.empty() ||
        step < 0) {
      why = at + ": step \"" + stepText + "\" is not a whole number";
      return TraceRead::Malformed;
    }
    if (!trace.steps.empty() && step <= trace.steps.back()) {
      why = at + ": step " + stepText + " does not come after step " +
            std::to_string(trace.steps.back());
      return TraceRead::Malformed;
    }
    std::array<double, traceColumnCount> values{};
    for (size_t k = 0; k < traceColumnCount; ++k) {
      const std::string& cell = row[cells[k]];
      values[k] = notANumber;
      if (!cell.empty() && !asNumber(cell, values[k])) {
        why = at + ": " + traceColumns[k] + " \"" + cell + "\" is not a number";
        return TraceRead::Malformed;
      }
    }
    const bool last = i + 1 == lines.size();
    if (row[endCell].empty() == last) {
      why = last ? "has no final row (its run did not finish)"
                 : at + " says how the run ended but is not the last row";
      return TraceRead::Malformed;
    }
    trace.steps.push_back(step);
    trace.values.push_back(values);
  }
  if (trace.steps.empty()) {
    why = "has no row";
    return TraceRead::Malformed;
  }
  trace.frozen = endStateOf(text, fieldOnly).froze == "yes";
  return TraceRead::Read;
}

// A point's traces averaged step by step over its replicas.
struct AveragedTrace {
  const Point* point = nullptr;
  size_t replicas = 0;
  std::vector<int64_t> steps;
  std::vector<std::array<std::vector<double>, traceColumnCount>> samples;  // per step, column
};

// The steps where every replica has a row, or has already frozen (its last row then stands for
// every later step); past the last row of a run that did not freeze there is nothing to average.
AveragedTrace averageTraces(const Point& point, const std::vector<Trace>& traces) {
  AveragedTrace a;
  a.point = &point;
  a.replicas = traces.size();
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
      const Row values(run.row->begin() + 1,
                       run.row->begin() + 1 + static_cast<std::ptrdiff_t>(run.columns->params));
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
// standard error of every numeric trace column over the replicas that have a value there.
void printTraces(const std::vector<std::string>& params, const std::vector<AveragedTrace>& traces) {
  for (const std::string& p : params) std::printf("%s\t", p.c_str());
  std::printf("step\treplicas");
  for (const char* name : traceColumns) std::printf("\t%s_mean\t%s_se", name, name);
  std::printf("\n");
  for (const AveragedTrace& a : traces)
    for (size_t s = 0; s < a.steps.size(); ++s) {
      for (const std::string& v : a.point->values) std::printf("%s\t", v.c_str());
      std::printf("%lld\t%zu", static_cast<long long>(a.steps[s]), a.replicas);
      for (const std::vector<double>& v : a.samples[s])
        std::printf("\t%s", meanAndError(v).c_str());
      std::printf("\n");
    }
  std::fflush(stdout);
}

// One trace column's mean against step (logarithmic), one curve per point; false after saying
// why when no trace has a value of the column.
bool tracePlot(const std::string& program, const std::vector<std::string>& params,
               const std::vector<Point>& points, const std::vector<AveragedTrace>& traces,
               const SummaryOptions& options, PlotDrawing& drawing) {
  const size_t k = static_cast<size_t>(
      std::find(std::begin(traceColumns), std::end(traceColumns), options.plotTrace) -
      std::begin(traceColumns));
  std::vector<size_t> curveParams, fixedParams;
  for (size_t j = 0; j < params.size(); ++j)
    (varies(points, j) ? curveParams : fixedParams).push_back(j);
  drawing.what = "Mean " + options.plotTrace + " of the traces against step";
  drawing.xlabel = "step";
  drawing.ylabel = "mean " + options.plotTrace;
  drawing.logX = true;
  drawing.logY = options.logY;
  size_t minReplicas = SIZE_MAX, maxReplicas = 0;
  char line[160];
  for (const AveragedTrace& a : traces) {
    PlotCurve drawn;
    for (size_t s = 0; s < a.steps.size(); ++s) {
      const std::vector<double>& v = a.samples[s][k];
      if (v.empty()) continue;
      const double se = v.size() > 1 ? standardError(v) : 0.0;
      std::snprintf(line, sizeof line, "%lld\t%.6f\t%.6f\n", static_cast<long long>(a.steps[s]),
                    mean(v), se);
      drawn.data += line;
    }
    if (drawn.data.empty()) continue;
    drawn.title = markNotFinal(curveName(params, curveParams, *a.point), a.point->cutOff > 0);
    drawing.curves.push_back(std::move(drawn));
    minReplicas = std::min(minReplicas, a.replicas);
    maxReplicas = std::max(maxReplicas, a.replicas);
  }
  if (drawing.curves.empty()) {
    std::fprintf(stderr, "culture_sweep: --plot-trace %s: no trace has a value of %s\n",
                 options.plotTrace.c_str(), options.plotTrace.c_str());
    return false;
  }
  drawing.title = plotTitle(program, minReplicas, maxReplicas, params, fixedParams, points.front());
  return true;
}

}  // namespace

// The plots asked for are made ready before anything is printed, so that a plot refused is the
// one line of a failed summary.
int summarize(const std::vector<std::string>& paths, const SummaryOptions& options) {
  if (!options.plotTrace.empty() && std::find(std::begin(traceColumns), std::end(traceColumns),
                                              options.plotTrace) == std::end(traceColumns)) {
    std::string names;
    for (const char* name : traceColumns) names += std::string(" ") + name;
    std::fprintf(stderr, "culture_sweep: --plot-trace %s: the trace columns are%s\n",
                 options.plotTrace.c_str(), names.c_str());
    return 1;
  }
  std::vector<ResultFile> files;
  if (const int status = readSweeps(paths, files); status != 0) return status;
  const std::vector<std::string> params = headerParameters(files[0].header);
  const Runs runs = distinctRuns(files);
  const std::vector<Point> points = pointsOf(runs.program, runs.rows);
  PlotDrawing drawing;
  if (!options.tracesDir.empty()) {
    std::vector<AveragedTrace> traces;
    if (!tracesOf(runs.program, points, options.tracesDir, traces)) return 1;
    if (!options.plotTrace.empty() && !tracePlot(runs.program, params, points, traces, options, drawing)) return 1;
    if (!options.plotTrace.empty() && !plotFilesWritable(options.plotTraceBase)) return 2;
    printTraces(params, traces);
    warnAboutEnds(paths, runs.program, params, points);
    if (options.plotTrace.empty()) return 0;
    return drawPlot(plotScript(drawing, options.plotTraceBase), options.plotTraceBase);
  }
  if (!options.plotParam.empty() && !pointPlot(runs.program, params, points, options, drawing)) return 1;
  if (!options.plotParam.empty() && !plotFilesWritable(options.plotBase)) return 2;
  printTable(params, points);
  warnAboutEnds(paths, runs.program, params, points);
  if (options.plotParam.empty()) return 0;
  return drawPlot(plotScript(drawing, options.plotBase), options.plotBase);
}

}  // namespace sweep
