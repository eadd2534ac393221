// Result files of a sweep: result lines, header columns, rows, reading them back.
#include "sweep.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace sweep {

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
  for (const char* c : {"replica", "seed", "seed_rule", "out_Features", "out_B", "out_Traits",
                        "largest", "second", "end", "end_step", "groups", "active_links",
                        "froze", "status", "seconds", "stderr", "output"})
    columns.push_back(c);
  return columns;
}

std::vector<std::string> firstHeaderColumns(const std::string& program) {
  std::vector<std::string> columns = {"program"};
  for (const std::string& p : parameterNames(program)) columns.push_back(p);
  for (const char* c : {"replica", "seed", "out_Features", "out_B", "out_Traits", "largest",
                        "second", "status", "seconds", "stderr"})
    columns.push_back(c);
  return columns;
}

Columns columnsOf(const std::vector<std::string>& header) {
  Columns c;
  auto at = [&](const char* name) {
    const auto it = std::find(header.begin(), header.end(), name);
    return it == header.end() ? Columns::npos : static_cast<size_t>(it - header.begin());
  };
  c.replica = at("replica");
  c.params = c.replica == Columns::npos ? 0 : c.replica - 1;
  c.seed = at("seed");
  c.seedRule = at("seed_rule");
  c.result = at("out_Features");
  c.largest = at("largest");
  c.second = at("second");
  c.end = at("end");
  c.endStep = at("end_step");
  c.groups = at("groups");
  c.activeLinks = at("active_links");
  c.froze = at("froze");
  c.status = at("status");
  c.seconds = at("seconds");
  c.stderrText = at("stderr");
  c.output = at("output");
  c.current = c.end != Columns::npos;
  return c;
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
      for (const char* p : {"culture_smallworld", "culture_deltarandom", "culture_nolattice"})
        if (headerColumns(p) == cells || firstHeaderColumns(p) == cells) file.program = p;
      if (file.program.empty()) {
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
  file.columns = columnsOf(file.header);
  return true;
}

bool succeeded(const std::vector<std::string>& row, const Columns& columns) {
  return cellOf(row, columns.status) == "0" && !cellOf(row, columns.result).empty();
}

std::vector<std::string> canonicalPoint(const std::string& program, const std::vector<std::string>& row,
                                        const Columns& columns) {
  const std::vector<ValueKind>& kinds = parameterKinds(program);
  std::vector<std::string> point;
  for (size_t j = 0; j < columns.params && j < kinds.size(); ++j)
    point.push_back(canonicalValue(kinds[j], cellOf(row, 1 + j)));
  return point;
}

EndState endStateOf(const std::string& traceText, bool fieldOnly) {
  EndState e;
  std::istringstream in(traceText);
  std::string line;
  if (!std::getline(in, line)) return e;
  const std::vector<std::string> header = splitTabs(line);
  auto at = [&](const char* name) {
    return static_cast<size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  };
  const size_t step = at("step"), groups = at("groups"), active = at("active_links"),
               field = at("field_active"), end = at("end");
  std::vector<std::string> last;
  // Only a complete line counts: a trace cut short by a kill has no final row.
  size_t start = line.size() + 1;
  while (start < traceText.size()) {
    const size_t nl = traceText.find('\n', start);
    if (nl == std::string::npos) break;
    last = splitTabs(traceText.substr(start, nl - start));
    start = nl + 1;
  }
  if (last.size() != header.size() || end >= last.size() || last[end].empty()) return e;
  e.end = last[end];
  e.endStep = step < last.size() ? last[step] : "";
  e.groups = groups < last.size() ? last[groups] : "";
  e.activeLinks = active < last.size() ? last[active] : "";
  const bool fieldDone = field < last.size() && last[field] == "0";
  e.froze = e.end == "frozen" || (e.end == "limit" && fieldDone && (fieldOnly || e.activeLinks == "0"))
                ? "yes"
                : "no";
  return e;
}

std::string runFileStem(const std::vector<std::string>& values, const std::string& replica,
                        const std::string& seed) {
  std::string stem;
  for (const std::string& v : values) {
    for (const char c : v) {
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '+' || c == '-') {
        stem += c;
      } else {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
        stem += hex;
      }
    }
    stem += '_';
  }
  return stem + "r" + replica + "_s" + seed;
}

std::vector<std::string> headerParameters(const std::vector<std::string>& header) {
  const auto replica = std::find(header.begin(), header.end(), "replica");
  return std::vector<std::string>(header.begin() + 1, replica);
}

}  // namespace sweep
