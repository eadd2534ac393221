// Result files of a sweep: result lines, rows, reading back, summaries and plots.
#include "sweep.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

extern char** environ;

namespace sweep {

namespace {

std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> cells;
  size_t start = 0;
  while (true) {
    const size_t tab = line.find('\t', start);
    cells.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return cells;
    start = tab + 1;
  }
}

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

struct Point {
  std::vector<std::string> values;  // one per parameter
  std::vector<double> largest, second;
  int64_t failed = 0;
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

std::string gnuplotQuote(const std::string& s) {
  std::string q = "'";
  for (const char c : s) q += c == '\'' ? std::string("''") : std::string(1, c);
  return q + "'";
}

// Writes base.gp for the points and, when gnuplot can be started, base.png.
int writePlot(const std::string& program, const std::vector<std::string>& params,
              const std::vector<Point>& points, const std::string& plotParam,
              const std::string& base) {
  const auto at = std::find(params.begin(), params.end(), plotParam);
  if (at == params.end()) {
    std::string names;
    for (const std::string& p : params) names += " " + p;
    std::fprintf(stderr, "culture_sweep: --plot %s: %s has the parameters%s\n", plotParam.c_str(),
                 program.c_str(), names.c_str());
    return 1;
  }
  const size_t xi = static_cast<size_t>(at - params.begin());
  // Parameters other than the plotted one that take several values make one curve each.
  std::vector<size_t> curveParams, fixedParams;
  for (size_t j = 0; j < params.size(); ++j) {
    if (j == xi) continue;
    bool varies = false;
    for (const Point& p : points) varies = varies || p.values[j] != points.front().values[j];
    (varies ? curveParams : fixedParams).push_back(j);
  }
  std::map<std::vector<std::string>, std::vector<const Point*>> curves;
  std::vector<std::vector<std::string>> curveOrder;
  size_t minReplicas = SIZE_MAX, maxReplicas = 0;
  for (const Point& p : points) {
    if (p.largest.empty()) continue;
    double x;
    if (!asNumber(p.values[xi], x)) {
      std::fprintf(stderr, "culture_sweep: --plot %s: value %s is not a number\n",
                   plotParam.c_str(), p.values[xi].c_str());
      return 1;
    }
    std::vector<std::string> key;
    for (const size_t j : curveParams) key.push_back(p.values[j]);
    if (curves.find(key) == curves.end()) curveOrder.push_back(key);
    curves[key].push_back(&p);
    minReplicas = std::min(minReplicas, p.largest.size());
    maxReplicas = std::max(maxReplicas, p.largest.size());
  }
  if (curves.empty()) {
    std::fprintf(stderr, "culture_sweep: --plot %s: no successful run to plot\n",
                 plotParam.c_str());
    return 1;
  }

  // Two title lines: the program and replicas, then the parameters that stay fixed.
  std::string title = program + ", ";
  title += minReplicas == maxReplicas
               ? std::to_string(minReplicas) + " replicas per point"
               : std::to_string(minReplicas) + " to " + std::to_string(maxReplicas) +
                     " replicas per point";
  std::string fixed;
  for (const size_t j : fixedParams)
    fixed += (fixed.empty() ? "" : " ") + params[j] + "=" + points.front().values[j];
  std::ostringstream gp;
  gp << "# Mean largest-group fraction against " << plotParam
     << ", error bars one standard error of the mean.\n"
     << "set terminal png size 960,640\n"
     << "set termoption noenhanced\n"
     << "set output " << gnuplotQuote(base + ".png") << "\n"
     << "set title " << gnuplotQuote(title) << " . \"\\n\" . " << gnuplotQuote(fixed) << "\n"
     << "set xlabel " << gnuplotQuote(plotParam) << "\n"
     << "set ylabel 'mean largest-group fraction'\n"
     << "set yrange [0:*]\n"
     << "set autoscale xfix\n"
     << "set offsets graph 0.02, graph 0.02, 0, 0\n"
     << "set grid\n"
     << "set key outside right top\n";
  char line[128];
  for (size_t c = 0; c < curveOrder.size(); ++c) {
    gp << "$curve" << c << " << EOD\n";
    std::vector<const Point*> pts = curves[curveOrder[c]];
    std::sort(pts.begin(), pts.end(), [xi](const Point* a, const Point* b) {
      return valueLess(a->values[xi], b->values[xi]);
    });
    for (const Point* p : pts) {
      const double se = p->largest.size() > 1 ? standardError(p->largest) : 0.0;
      std::snprintf(line, sizeof line, "\t%.6f\t%.6f\n", mean(p->largest), se);
      gp << p->values[xi] << line;
    }
    gp << "EOD\n";
  }
  gp << "plot";
  for (size_t c = 0; c < curveOrder.size(); ++c) {
    std::string name;
    for (size_t k = 0; k < curveParams.size(); ++k)
      name += (k ? ", " : "") + params[curveParams[k]] + "=" + curveOrder[c][k];
    gp << (c ? ", \\\n    " : " ") << "$curve" << c << " using 1:2:3 with yerrorlines "
       << (name.empty() ? std::string("notitle") : "title " + gnuplotQuote(name));
  }
  gp << "\n";

  const std::string script = base + ".gp";
  std::ofstream f(script);
  f << gp.str();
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

}  // namespace

bool parseResultLine(const std::string& out, std::vector<std::string>& fields) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (!it->empty() && (*it)[0] == '#') continue;
    fields = splitTabs(*it);
    if (fields.size() != 5) return false;
    for (const std::string& f : fields)
      if (f.empty()) return false;
    return true;
  }
  return false;
}

std::vector<std::string> headerColumns(const std::string& program) {
  std::vector<std::string> columns = {"program"};
  for (const std::string& p : parameterNames(program)) columns.push_back(p);
  for (const char* c : {"replica", "seed", "out_Features", "out_B", "out_Traits", "largest",
                        "second", "status", "seconds", "stderr"})
    columns.push_back(c);
  return columns;
}

std::string escapeCell(const std::string& text) {
  std::string e;
  for (const char c : text) switch (c) {
      case '\\': e += "\\\\"; break;
      case '\t': e += "\\t"; break;
      case '\n': e += "\\n"; break;
      case '\r': e += "\\r"; break;
      default: e += c;
    }
  return e;
}

std::string formatRow(const std::vector<std::string>& cells) {
  std::string row;
  for (size_t i = 0; i < cells.size(); ++i) row += (i ? "\t" : "") + cells[i];
  return row + "\n";
}

bool readResultFile(const std::string& path, ResultFile& file, std::string& err) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    err = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  const size_t lastNewline = text.rfind('\n');
  file = ResultFile{};
  file.completeBytes = lastNewline == std::string::npos ? 0 : lastNewline + 1;
  size_t start = 0;
  size_t lineNo = 0;
  while (start < file.completeBytes) {
    const size_t nl = text.find('\n', start);
    std::vector<std::string> cells = splitTabs(text.substr(start, nl - start));
    start = nl + 1;
    ++lineNo;
    if (lineNo == 1) {
      file.header = cells;
      // The header names the program only through its parameters: find the one it matches.
      bool known = false;
      for (const char* p : {"culture_smallworld", "culture_deltarandom", "culture_nolattice"})
        known = known || headerColumns(p) == cells;
      if (!known) {
        err = path + " does not start with the header row of a sweep";
        return false;
      }
      continue;
    }
    if (cells.size() != file.header.size()) {
      err = path + ":" + std::to_string(lineNo) + ": " + std::to_string(cells.size()) +
            " cells, the header has " + std::to_string(file.header.size());
      return false;
    }
    file.rows.push_back(std::move(cells));
  }
  if (file.header.empty()) {
    err = path + " has no header row";
    return false;
  }
  return true;
}

std::vector<std::string> headerParameters(const std::vector<std::string>& header) {
  const auto replica = std::find(header.begin(), header.end(), "replica");
  return std::vector<std::string>(header.begin() + 1, replica);
}

int summarize(const std::vector<std::string>& paths, const std::string& plotParam,
              const std::string& plotBase) {
  std::vector<ResultFile> files(paths.size());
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
  const std::vector<std::string> params = headerParameters(files[0].header);
  const size_t nP = params.size();

  // One row per run: a successful row wins over a failed one, the first over later copies.
  std::map<std::vector<std::string>, const std::vector<std::string>*> runs;
  std::vector<std::vector<std::string>> runOrder;
  std::string program;
  size_t duplicates = 0;
  auto succeeded = [nP](const std::vector<std::string>& row) {
    return row[statusCell(nP)] == "0" && !row[resultCell(nP)].empty();
  };
  for (const ResultFile& f : files)
    for (const std::vector<std::string>& row : f.rows) {
      program = row[0];
      std::vector<std::string> id(row.begin(), row.begin() + identityCells(nP));
      auto [it, fresh] = runs.emplace(id, &row);
      if (fresh) {
        runOrder.push_back(id);
        continue;
      }
      ++duplicates;
      if (!succeeded(*it->second) && succeeded(row)) it->second = &row;
    }
  if (duplicates)
    std::fprintf(stderr, "culture_sweep: %zu rows repeat a run already read and are not counted\n",
                 duplicates);

  std::map<std::vector<std::string>, Point> byValues;
  for (const auto& id : runOrder) {
    const std::vector<std::string>& row = *runs[id];
    std::vector<std::string> values(row.begin() + 1, row.begin() + 1 + nP);
    Point& p = byValues[values];
    p.values = values;
    double largest, second;
    if (succeeded(row) && asNumber(row[resultCell(nP) + 3], largest) &&
        asNumber(row[resultCell(nP) + 4], second)) {
      p.largest.push_back(largest);
      p.second.push_back(second);
    } else {
      ++p.failed;
    }
  }
  std::vector<Point> points;
  for (auto& [values, p] : byValues) points.push_back(std::move(p));
  std::sort(points.begin(), points.end(), [](const Point& a, const Point& b) {
    return std::lexicographical_compare(a.values.begin(), a.values.end(), b.values.begin(),
                                        b.values.end(), valueLess);
  });

  for (const std::string& p : params) std::printf("%s\t", p.c_str());
  std::printf("replicas\tfailed\tlargest_mean\tlargest_se\tsecond_mean\tsecond_se\n");
  for (const Point& p : points) {
    for (const std::string& v : p.values) std::printf("%s\t", v.c_str());
    std::printf("%zu\t%lld\t", p.largest.size(), static_cast<long long>(p.failed));
    if (p.largest.empty()) {
      std::printf("nan\tnan\tnan\tnan\n");
    } else if (p.largest.size() == 1) {
      std::printf("%.6f\tnan\t%.6f\tnan\n", mean(p.largest), mean(p.second));
    } else {
      std::printf("%.6f\t%.6f\t%.6f\t%.6f\n", mean(p.largest), standardError(p.largest),
                  mean(p.second), standardError(p.second));
    }
  }
  std::fflush(stdout);
  if (plotParam.empty()) return 0;
  if (points.empty()) {
    std::fprintf(stderr, "culture_sweep: --plot %s: the files hold no run\n", plotParam.c_str());
    return 1;
  }
  return writePlot(program, params, points, plotParam, plotBase);
}

}  // namespace sweep
