// Result files of a sweep: result lines, header columns, rows, reading them back.
#include "sweep.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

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

}  // namespace sweep
