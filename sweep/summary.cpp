// Summaries of result files: replicas, failures, means and standard errors per point; plots.
#include "sweep.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

extern char** environ;

namespace sweep {

namespace {

using Row = std::vector<std::string>;

// The result columns a summary averages, in the order its table gives them.
const char* const averagedColumns[] = {"largest", "second"};
// The averaged column a plot draws.
constexpr size_t plottedColumn = 0;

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

// One parameter point: what its successful replicas gave and how many runs failed.
struct Point {
  std::vector<std::string> values;            // one per parameter
  std::vector<std::vector<double>> samples;   // one list per averaged column, one value per replica
  int64_t failed = 0;

  size_t replicas() const { return samples.front().size(); }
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

// Reads the files, which must all hold sweeps of one program; the exit status, 0 or, after
// saying why, 2 for a file that cannot be read and 1 for a mix of programs.
int readSweeps(const std::vector<std::string>& paths, std::vector<ResultFile>& files) {
  files.assign(paths.size(), ResultFile{});
  for (size_t i = 0; i < paths.size(); ++i) {
    std::string err;
    if (!readResultFile(paths[i], files[i], err)) {
      std::fprintf(stderr, "culture_sweep: %s\n", err.c_str());
      return 2;
    }
    if (files[i].header != files[0].header) {
      std::fprintf(stderr, "culture_sweep: %s and %s hold sweeps of different programs\n",
                   paths[0].c_str(), paths[i].c_str());
      return 1;
    }
  }
  return 0;
}

bool succeeded(const Row& row, size_t nP) {
  return row[statusCell(nP)] == "0" && !row[resultCell(nP)].empty();
}

// Every run of the files once, in the order first read, and the program of the last row read.
struct Runs {
  std::vector<const Row*> rows;
  std::string program;
};

// A run may be in several files (slices rerun, files given twice): a successful row wins over a
// failed one, the first over later copies; the copies are counted and reported.
Runs distinctRuns(const std::vector<ResultFile>& files, size_t nP) {
  Runs runs;
  std::map<Row, size_t> seen;  // identity -> index in runs.rows
  size_t duplicates = 0;
  for (const ResultFile& f : files)
    for (const Row& row : f.rows) {
      runs.program = row[0];
      auto [it, fresh] = seen.emplace(Row(row.begin(), row.begin() + identityCells(nP)),
                                      runs.rows.size());
      if (fresh) {
        runs.rows.push_back(&row);
        continue;
      }
      ++duplicates;
      const Row*& kept = runs.rows[it->second];
      if (!succeeded(*kept, nP) && succeeded(row, nP)) kept = &row;
    }
  if (duplicates)
    std::fprintf(stderr, "culture_sweep: %zu rows repeat a run already read and are not counted\n",
                 duplicates);
  return runs;
}

// Cell indices of the averaged columns in rows under this header.
std::vector<size_t> averagedCells(const Row& header) {
  std::vector<size_t> cells;
  for (const char* name : averagedColumns)
    cells.push_back(static_cast<size_t>(std::find(header.begin(), header.end(), name) -
                                        header.begin()));
  return cells;
}

// The parameter points of the runs, sorted by their values (numbers as numbers). A run counts
// as a replica only when it succeeded and every averaged cell holds a number.
std::vector<Point> pointsOf(const std::vector<const Row*>& runs, size_t nP,
                            const std::vector<size_t>& cells) {
  std::map<Row, Point> byValues;
  for (const Row* run : runs) {
    const Row& row = *run;
    const Row values(row.begin() + 1, row.begin() + 1 + nP);
    Point& p = byValues.try_emplace(values, Point{values, {}, 0}).first->second;
    p.samples.resize(cells.size());
    std::vector<double> sample(cells.size());
    bool numbers = succeeded(row, nP);
    for (size_t k = 0; k < cells.size() && numbers; ++k)
      numbers = asNumber(row[cells[k]], sample[k]);
    if (!numbers) {
      ++p.failed;
      continue;
    }
    for (size_t k = 0; k < cells.size(); ++k) p.samples[k].push_back(sample[k]);
  }
  std::vector<Point> points;
  for (auto& [values, p] : byValues) points.push_back(std::move(p));
  std::sort(points.begin(), points.end(), [](const Point& a, const Point& b) {
    return std::lexicographical_compare(a.values.begin(), a.values.end(), b.values.begin(),
                                        b.values.end(), valueLess);
  });
  return points;
}

// The table on standard output: one line per point, the mean and standard error of every
// averaged column; nan where the replicas cannot give a figure.
void printTable(const std::vector<std::string>& params, const std::vector<Point>& points) {
  for (const std::string& p : params) std::printf("%s\t", p.c_str());
  std::printf("replicas\tfailed");
  for (const char* name : averagedColumns) std::printf("\t%s_mean\t%s_se", name, name);
  std::printf("\n");
  for (const Point& p : points) {
    for (const std::string& v : p.values) std::printf("%s\t", v.c_str());
    std::printf("%zu\t%lld", p.replicas(), static_cast<long long>(p.failed));
    for (const std::vector<double>& v : p.samples) {
      if (v.empty())
        std::printf("\tnan\tnan");
      else if (v.size() == 1)
        std::printf("\t%.6f\tnan", mean(v));
      else
        std::printf("\t%.6f\t%.6f", mean(v), standardError(v));
    }
    std::printf("\n");
  }
  std::fflush(stdout);
}

// ----- Plots -------------------------------------------------------------------------------

// The points with a successful replica that share the values of the parameters telling the
// curves apart.
struct Curve {
  Row key;                           // those values
  std::vector<const Point*> points;  // sorted along the plotted parameter
};

// How the points are drawn against one parameter.
struct PlotLayout {
  size_t x = 0;                     // index of the plotted parameter
  std::vector<size_t> curveParams;  // the other parameters that take several values
  std::vector<size_t> fixedParams;  // the other parameters, which take one value
  std::vector<Curve> curves;        // in the order of their first point
  size_t minReplicas = SIZE_MAX, maxReplicas = 0;
};

// Index of the plotted parameter; false after naming the program's parameters when it has no
// such parameter.
bool findPlotted(const std::string& program, const std::vector<std::string>& params,
                 const std::string& plotParam, size_t& x) {
  const auto at = std::find(params.begin(), params.end(), plotParam);
  if (at != params.end()) {
    x = static_cast<size_t>(at - params.begin());
    return true;
  }
  std::string names;
  for (const std::string& p : params) names += " " + p;
  std::fprintf(stderr, "culture_sweep: --plot %s: %s has the parameters%s\n", plotParam.c_str(),
               program.c_str(), names.c_str());
  return false;
}

// Parameters other than the plotted one that take several values make one curve each; the
// others go into the title.
void splitParameters(size_t nP, const std::vector<Point>& points, PlotLayout& layout) {
  for (size_t j = 0; j < nP; ++j) {
    if (j == layout.x) continue;
    bool varies = false;
    for (const Point& p : points) varies = varies || p.values[j] != points.front().values[j];
    (varies ? layout.curveParams : layout.fixedParams).push_back(j);
  }
}

// Puts every point with a successful replica on its curve; false after saying why when a
// plotted value is not a number or no point has a successful replica.
bool gatherCurves(const std::vector<Point>& points, const std::string& plotParam,
                  PlotLayout& layout) {
  const size_t xi = layout.x;
  std::map<Row, size_t> index;  // key -> curve
  for (const Point& p : points) {
    if (p.replicas() == 0) continue;
    double x;
    if (!asNumber(p.values[xi], x)) {
      std::fprintf(stderr, "culture_sweep: --plot %s: value %s is not a number\n",
                   plotParam.c_str(), p.values[xi].c_str());
      return false;
    }
    Row key;
    for (const size_t j : layout.curveParams) key.push_back(p.values[j]);
    const auto [it, fresh] = index.emplace(key, layout.curves.size());
    if (fresh) layout.curves.push_back(Curve{key, {}});
    layout.curves[it->second].points.push_back(&p);
    layout.minReplicas = std::min(layout.minReplicas, p.replicas());
    layout.maxReplicas = std::max(layout.maxReplicas, p.replicas());
  }
  if (layout.curves.empty()) {
    std::fprintf(stderr, "culture_sweep: --plot %s: no successful run to plot\n",
                 plotParam.c_str());
    return false;
  }
  for (Curve& c : layout.curves)
    std::sort(c.points.begin(), c.points.end(), [xi](const Point* a, const Point* b) {
      return valueLess(a->values[xi], b->values[xi]);
    });
  return true;
}

std::string gnuplotQuote(const std::string& s) {
  std::string q = "'";
  for (const char c : s) q += c == '\'' ? std::string("''") : std::string(1, c);
  return q + "'";
}

// Two title lines: the program and replicas, then the parameters that stay fixed.
std::string plotTitle(const std::string& program, const std::vector<std::string>& params,
                      const std::vector<Point>& points, const PlotLayout& layout) {
  std::string title = program + ", ";
  title += layout.minReplicas == layout.maxReplicas
               ? std::to_string(layout.minReplicas) + " replicas per point"
               : std::to_string(layout.minReplicas) + " to " +
                     std::to_string(layout.maxReplicas) + " replicas per point";
  std::string fixed;
  for (const size_t j : layout.fixedParams)
    fixed += (fixed.empty() ? "" : " ") + params[j] + "=" + points.front().values[j];
  return gnuplotQuote(title) + " . \"\\n\" . " + gnuplotQuote(fixed);
}

// The curves as inline data blocks $curve0, $curve1...: x, mean, standard error.
std::string curveData(const PlotLayout& layout) {
  std::string data;
  char line[128];
  for (size_t c = 0; c < layout.curves.size(); ++c) {
    data += "$curve" + std::to_string(c) + " << EOD\n";
    for (const Point* p : layout.curves[c].points) {
      const std::vector<double>& v = p->samples[plottedColumn];
      const double se = v.size() > 1 ? standardError(v) : 0.0;
      std::snprintf(line, sizeof line, "\t%.6f\t%.6f\n", mean(v), se);
      data += p->values[layout.x] + line;
    }
    data += "EOD\n";
  }
  return data;
}

// The plot command: one line with error bars per curve, titled by its key when it has one.
std::string plotCommand(const std::vector<std::string>& params, const PlotLayout& layout) {
  std::string command = "plot";
  for (size_t c = 0; c < layout.curves.size(); ++c) {
    std::string name;
    for (size_t k = 0; k < layout.curveParams.size(); ++k)
      name += (k ? ", " : "") + params[layout.curveParams[k]] + "=" + layout.curves[c].key[k];
    command += std::string(c ? ", \\\n    " : " ") + "$curve" + std::to_string(c) +
               " using 1:2:3 with yerrorlines " +
               (name.empty() ? std::string("notitle") : "title " + gnuplotQuote(name));
  }
  return command + "\n";
}

// The whole gnuplot script, drawing into base.png.
std::string plotScript(const std::string& program, const std::vector<std::string>& params,
                       const std::vector<Point>& points, const std::string& plotParam,
                       const std::string& base, const PlotLayout& layout) {
  std::ostringstream gp;
  gp << "# Mean largest-group fraction against " << plotParam
     << ", error bars one standard error of the mean.\n"
     << "set terminal png size 960,640\n"
     << "set termoption noenhanced\n"
     << "set output " << gnuplotQuote(base + ".png") << "\n"
     << "set title " << plotTitle(program, params, points, layout) << "\n"
     << "set xlabel " << gnuplotQuote(plotParam) << "\n"
     << "set ylabel 'mean largest-group fraction'\n"
     << "set yrange [0:*]\n"
     << "set autoscale xfix\n"
     << "set offsets graph 0.02, graph 0.02, 0, 0\n"
     << "set grid\n"
     << "set key outside right top\n"
     << curveData(layout) << plotCommand(params, layout);
  return gp.str();
}

// Writes the script to base.gp and, when gnuplot can be started, has it draw base.png; a
// missing gnuplot is explained but is no failure, the script being the plot's lasting form.
int drawPlot(const std::string& text, const std::string& base) {
  const std::string script = base + ".gp";
  std::ofstream f(script);
  f << text;
  f.close();
  if (!f) {
    std::fprintf(stderr, "culture_sweep: cannot write %s\n", script.c_str());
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

// Writes base.gp for the points and, when gnuplot can be started, base.png; the exit status.
int writePlot(const std::string& program, const std::vector<std::string>& params,
              const std::vector<Point>& points, const std::string& plotParam,
              const std::string& base) {
  PlotLayout layout;
  if (!findPlotted(program, params, plotParam, layout.x)) return 1;
  splitParameters(params.size(), points, layout);
  if (!gatherCurves(points, plotParam, layout)) return 1;
  return drawPlot(plotScript(program, params, points, plotParam, base, layout), base);
}

}  // namespace

int summarize(const std::vector<std::string>& paths, const std::string& plotParam,
              const std::string& plotBase) {
  std::vector<ResultFile> files;
  if (const int status = readSweeps(paths, files); status != 0) return status;
  const std::vector<std::string> params = headerParameters(files[0].header);
  const Runs runs = distinctRuns(files, params.size());
  const std::vector<Point> points =
      pointsOf(runs.rows, params.size(), averagedCells(files[0].header));
  printTable(params, points);
  if (plotParam.empty()) return 0;
  if (points.empty()) {
    std::fprintf(stderr, "culture_sweep: --plot %s: the files hold no run\n", plotParam.c_str());
    return 1;
  }
  return writePlot(runs.program, params, points, plotParam, plotBase);
}

}  // namespace sweep
