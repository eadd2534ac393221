// Result files of a sweep: result lines, header columns, rows, reading them back.
#include "sweep/sweep.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace sweep {

// Builds the header and row text of sweep result files, reads such files back and checks their
// cells. parseResultFile splits complete lines into cells, finds the program whose known header
// equals the first line, and has columnsOf turn that header into column indices; the row functions
// reach cells through these indices, so older column layouts stay readable. checkRows relies on a
// file that parseResultFile accepted, since it indexes rows by the columns found there.
// Separately, endStateOf condenses a run's trace into the end cells of its row, and the stem
// functions turn a run's values, replica and seed into file names. A value of 0 agents means that
// the number is unknown, which lifts the upper bound in the checks.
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

// Searches from the last line upwards and lets the first line that does not start with '#' decide,
// so earlier output is not tried when that line does not fit. An empty line counts as such a line
// and gives false; a single newline at the very end adds no line. On false, fields may still hold
// the cells of the refused line.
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

// True when the program's rule names no parameter that counts the agents: their number cannot then
// be worked out from a row's values and has to come from the run's output. An unknown program
// gives false.
bool agentsRecorded(const std::string& program) {
  const programs::Program* p = programs::find(program);
  return p != nullptr && p->agents.count.empty();
}

std::string agentsOfOutput(const std::string& out) {
  static const std::string mark = "#\tSize: ";
  for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1)) {
    // The mark counts only at the start of a line; the same text further inside a line is passed
    // over.
    if (at > 0 && out[at - 1] != '\n') continue;
    const size_t start = at + mark.size(), end = out.find('\n', start);
    const std::string n = out.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Takes digits without a leading zero, which also rules out "0", and at most 19 of them, the
    // limit wholeNumber sets when the cell is read back. A marked line that does not fit is
    // skipped and the search goes on; with none left the result is empty.
    if (!n.empty() && n.find_first_not_of("0123456789") == std::string::npos && n[0] != '0' && n.size() <= 19)
      return n;
  }
  return "";
}

namespace {

// The columns of files made before the agents were recorded: up to freeze_step.
std::vector<std::string> domainsHeaderColumns(const std::string& program) {
  std::vector<std::string> columns = endStateHeaderColumns(program);
  for (const char* c : {"domain_largest", "domains", "freeze_step"}) columns.push_back(c);
  return columns;
}

// Every header a result file of the program may have, the current ones first.
std::vector<std::vector<std::string>> knownHeaders(const std::string& program) {
  std::vector<std::vector<std::string>> headers = {headerColumns(program, true), headerColumns(program)};
  // Where agents are recorded, headerColumns ends in "agents", so the layout without that column
  // is a further one. For other programs it equals headerColumns(program) and is not listed twice.
  if (agentsRecorded(program)) headers.push_back(domainsHeaderColumns(program));
  headers.push_back(endStateHeaderColumns(program));
  headers.push_back(firstHeaderColumns(program));
  return headers;
}

}  // namespace

std::vector<std::string> headerColumns(const std::string& program, bool withOptions) {
  std::vector<std::string> columns = domainsHeaderColumns(program);
  if (agentsRecorded(program)) columns.push_back("agents");
  if (withOptions) {
    // The options go right before "replica", after the positional parameters, so that columnsOf
    // can count both kinds as one block. They are gathered in a vector of their own first, because
    // growing columns before the insert could invalidate this iterator.
    const auto replica = std::find(columns.begin(), columns.end(), "replica");
    std::vector<std::string> options;
    for (const programs::GriddedOption& o : programs::griddedOptions) options.emplace_back(o.name);
    columns.insert(replica, options.begin(), options.end());
  }
  return columns;
}

std::vector<std::string> endStateHeaderColumns(const std::string& program) {
  std::vector<std::string> columns = {"program"};
  for (const std::string& p : parameterNames(program)) columns.push_back(p);
  // The five cells from out_Features to second must stay adjacent and in this order, here and in
  // firstHeaderColumns: checkResultLine reaches them as the result column plus 0 to 4, and rowOf
  // writes them in one go.
  for (const char* c : {"replica", "seed", "seed_rule", "out_Features", "out_B", "out_Traits",
                        "largest", "second", "end", "end_step", "groups", "active_links",
                        "froze", "status", "seconds", "stderr", "output"})
    columns.push_back(c);
  return columns;
}

// The layout without "end" and "seed_rule". The missing "end" is what makes columnsOf clear
// current, upon which keepFormat writes new rows without the end state and takes seeds by run
// index.
std::vector<std::string> firstHeaderColumns(const std::string& program) {
  std::vector<std::string> columns = {"program"};
  for (const std::string& p : parameterNames(program)) columns.push_back(p);
  for (const char* c : {"replica", "seed", "out_Features", "out_B", "out_Traits", "largest",
                        "second", "status", "seconds", "stderr"})
    columns.push_back(c);
  return columns;
}

// Finds columns by name rather than by position, so one function serves all the known layouts. A
// name the header lacks gives Columns::npos, which callers must test before indexing a row with
// it.
Columns columnsOf(const std::vector<std::string>& header) {
  Columns c;
  auto at = [&](const char* name) {
    const auto it = std::find(header.begin(), header.end(), name);
    return it == header.end() ? Columns::npos : static_cast<size_t>(it - header.begin());
  };
  c.replica = at("replica");
  // Column 0 is the program and the parameters fill the columns up to replica: with replica at
  // index 6, they are columns 1 to 5 and params is 5.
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
  c.domainLargest = at("domain_largest");
  c.domains = at("domains");
  c.freezeStep = at("freeze_step");
  c.agents = at("agents");
  // Looking up the first option is enough, as headerColumns inserts the options together or not at
  // all.
  const size_t firstOption = at(std::string(programs::griddedOptions[0].name).c_str());
  c.withOptions = c.replica != Columns::npos && firstOption < c.replica;
  c.current = c.end != Columns::npos;
  c.withDomains = c.domainLargest != Columns::npos;
  return c;
}

// Leaves no tab or line break in the cell, so a row keeps its number of cells and stays on one
// line. The backslash is escaped as well: otherwise a backslash followed by n in the text could
// not be told from an escaped newline.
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
  // The closing newline marks the row as complete; parseResultFile ignores a last line that lacks
  // it.
  return row + "\n";
}

// True when the text is a proper beginning of some known header row. Because formatRow ends the
// row with a newline, a header written in full but for that newline counts as cut too. Empty text
// gives false, and so does text holding a newline, whose first line is complete.
bool isCutHeader(const std::string& text) {
  if (text.empty() || text.find('\n') != std::string::npos) return false;
  for (const programs::Program& program : programs::all) {
    const std::string p(program.name);
    for (const std::vector<std::string>& header : knownHeaders(p))
      if (formatRow(header).compare(0, text.size(), text) == 0) return true;
  }
  return false;
}

bool readResultFile(const std::string& path, ResultFile& file, std::string& err) {
  std::string text, why;
  if (!readRegularFile(path, text, why)) {
    err = path + " " + why;
    return false;
  }
  return parseResultFile(path, text, file, err);
}

bool parseResultFile(const std::string& path, const std::string& text, ResultFile& file, std::string& err) {
  const size_t lastNewline = text.rfind('\n');
  file = ResultFile{};
  // Counts the bytes up to and including the last newline. For "ab\ncd\nef" that is 6: "ef" is
  // neither read as a row nor reported as an error, and resumeFile cuts the file to this length
  // before appending.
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
      for (const programs::Program& program : programs::all) {
        const std::string p(program.name);
        for (const std::vector<std::string>& header : knownHeaders(p))
          if (header == cells) file.program = p;
      }
      if (file.program.empty()) {
        err = path + " does not start with the header row of a sweep";
        return false;
      }
      continue;
    }
    // Equal lengths are what allow the checks below to index a row directly with any column found
    // in the header.
    if (cells.size() != file.header.size()) {
      err = path + ":" + std::to_string(lineNo) + ": " + counted(cells.size(), "cell", "cells") +
            ", the header has " + std::to_string(file.header.size());
      return false;
    }
    file.rows.push_back(std::move(cells));
  }
  // Reached with no header only when the text has no newline at all, since a first complete line
  // either matched a known header or returned above. That is just the case isCutHeader can judge.
  if (file.header.empty()) {
    err = isCutHeader(text) ? path + " holds only the start of a header row: a sweep was stopped while writing it"
                            : path + " has no header row";
    return false;
  }
  file.columns = columnsOf(file.header);
  return true;
}

// An exit status of 0 is not enough: a run that ended well but printed no usable result line has
// empty result cells and counts as failed.
bool succeeded(const std::vector<std::string>& row, const Columns& columns) {
  return cellOf(row, columns.status) == "0" && !cellOf(row, columns.result).empty();
}

// Gives the values of the row's parameters, with the defaults filled in for options the file has
// no columns for. With 5 positional parameters, 3 options and params at 5, values 0 to 4 come from
// columns 1 to 5 and values 5 to 7 are defaults, so rows of files with and without option columns
// can be compared.
std::vector<std::string> pointValues(const std::string& program, const std::vector<std::string>& row,
                                     const Columns& columns) {
  const size_t all = parameterKinds(program).size(), positional = positionalCount(program);
  std::vector<std::string> values;
  for (size_t j = 0; j < all; ++j)
    if (j < columns.params)
      values.push_back(cellOf(row, 1 + j));
    else if (j >= positional)
      values.push_back(std::string(programs::griddedOptions[j - positional].byDefault));
  return values;
}

// Puts values written differently but read alike into one form. countPresent adds the replica to
// this point to recognise runs already made, so it must be built the same way as identity in the
// runner.
std::vector<std::string> canonicalPoint(const std::string& program, const std::vector<std::string>& row,
                                        const Columns& columns) {
  const std::vector<ValueKind>& kinds = parameterKinds(program);
  std::vector<std::string> point = pointValues(program, row, columns);
  for (size_t j = 0; j < point.size(); ++j) point[j] = canonicalValue(kinds[j], point[j]);
  return point;
}

// Returns an EndState left as constructed when the trace has no header, no complete row, a last
// row whose cell count differs from the header's, or an empty or missing "end" cell. fieldOnly
// lets a run count as frozen while links are still active; the runner passes it for a last
// positional value of at least 1.
EndState endStateOf(const std::string& traceText, bool fieldOnly) {
  EndState e;
  std::istringstream in(traceText);
  std::string line;
  if (!std::getline(in, line)) return e;
  const std::vector<std::string> header = splitTabs(line);
  auto at = [&](const char* name) {
    // A missing name gives header.size(). The last row has as many cells as the header once it is
    // accepted, so the "< last.size()" tests below turn a missing column into an empty value.
    return static_cast<size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  };
  const size_t step = at("step"), groups = at("groups"), active = at("active_links"),
               field = at("field_active"), end = at("end"), domainLargest = at("domain_largest"),
               domains = at("domains"), lastCopy = at("last_copy");
  std::vector<std::string> last;
  // Only a complete line counts: a trace cut short by a kill has no final row.
  size_t start = line.size() + 1;
  while (start < traceText.size()) {
    const size_t nl = traceText.find('\n', start);
    if (nl == std::string::npos) break;
    // Overwrites the row before, so what remains after the loop is the last complete one; rows in
    // between may be missing or cut without effect.
    last = splitTabs(traceText.substr(start, nl - start));
    start = nl + 1;
  }
  if (last.size() != header.size() || end >= last.size() || last[end].empty()) return e;
  e.end = last[end];
  e.endStep = step < last.size() ? last[step] : "";
  e.groups = groups < last.size() ? last[groups] : "";
  e.activeLinks = active < last.size() ? last[active] : "";
  // The cells are compared as text, so just "0" counts. For a run that ended at "limit" with
  // field_active 0 and active_links 0.25, froze is "no", or "yes" with fieldOnly. Without a
  // field_active column such a run is "no".
  const bool fieldDone = field < last.size() && last[field] == "0";
  e.froze = e.end == "frozen" || (e.end == "limit" && fieldDone && (fieldOnly || e.activeLinks == "0"))
                ? "yes"
                : "no";
  e.domainLargest = domainLargest < last.size() ? last[domainLargest] : "";
  e.domains = domains < last.size() ? last[domains] : "";
  // No agent changed after the last copy, so in a run that froze it is the freezing step.
  e.freezeStep = e.froze == "yes" && lastCopy < last.size() ? last[lastCopy] : "";
  return e;
}

namespace {

// The values of a run as its file names write them, each followed by "_".
std::string valuesPart(const std::vector<std::string>& values) {
  std::string part;
  for (const std::string& v : values) {
    for (const char c : v) {
      // Everything else, "_", "%" and "/" included, is written as %XX: "a/b" becomes "a%2Fb". An
      // underscore in the part is therefore a separator, and no value can bring in a directory.
      // The cast matters because isalnum is undefined for negative char values.
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '+' || c == '-') {
        part += c;
      } else {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
        part += hex;
      }
    }
    part += '_';
  }
  return part;
}

// Bytes of the values part that a shortened stem keeps.
constexpr size_t shortPrefix = 64;

}  // namespace

std::string runFileStem(const std::vector<std::string>& values, const std::string& replica,
                        const std::string& seed) {
  // The part already ends in "_": values 10 and 0.5 with replica 3 and seed 42 give
  // "10_0.5_r3_s42".
  return valuesPart(values) + "r" + replica + "_s" + seed;
}

// Bounds the length of the values by keeping a prefix and a digest of the whole part, so values
// that differ only after the prefix still get different digests unless the hashes collide. A "~"
// in a value is written as %7E, so a shortened stem cannot equal a full one. There must be at
// least one value, or pop_back has nothing to remove.
std::string shortFileStem(const std::vector<std::string>& values, const std::string& replica,
                          const std::string& seed) {
  std::string part = valuesPart(values);
  part.pop_back();  // its last "_"
  // The kept bytes do not end inside a %XX.
  size_t keep = std::min(part.size(), shortPrefix);
  // With keep at 64, a "%" at index 63 brings it down to 63 and one at index 62 to 62, dropping
  // the partial code; a code that starts at 61 ends exactly at the cut and stays.
  if (keep >= 1 && part[keep - 1] == '%')
    keep -= 1;
  else if (keep >= 2 && part[keep - 2] == '%')
    keep -= 2;
  char digest[17];
  // Zero-padded to 16 digits, so the digest has one width and the bound longestShortStem holds;
  // the 17th byte is the terminator.
  std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(stemHash(part)));
  return part.substr(0, keep) + "~" + digest + "_r" + replica + "_s" + seed;
}

// A stem of exactly room bytes is kept whole. The short stem is not measured here: nameTheRuns has
// refused beforehand any directory with too little room for it.
std::string keptFileStem(const std::vector<std::string>& values, const std::string& replica,
                         const std::string& seed, size_t room) {
  std::string stem = runFileStem(values, replica, seed);
  return stem.size() <= room ? stem : shortFileStem(values, replica, seed);
}

namespace {

// A whole number written as digits alone, at most 19 of them.
bool wholeNumber(const std::string& text, uint64_t& value) {
  // Nineteen digits at most reach 9999999999999999999, which fits in 64 bits, so strtoull cannot
  // overflow. Leading zeros are accepted, and value is left alone on false.
  if (text.empty() || text.size() > 19) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  value = std::strtoull(text.c_str(), nullptr, 10);
  return true;
}

// A finite decimal number: an optional sign, digits with an optional point, an optional
// exponent; nothing else, no blank, no "nan".
bool decimalNumber(const std::string& text, double& value) {
  // The form is checked by hand because strtod alone would also take leading blanks, hexadecimal,
  // "inf" and "nan", or stop early and leave a rest. ".5" and "5." pass; "." has no digit and "1e"
  // no exponent, so both are refused.
  size_t i = 0, digits = 0;
  auto isDigit = [&](size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  for (; isDigit(i); ++i) ++digits;
  if (i < text.size() && text[i] == '.')
    for (++i; isDigit(i); ++i) ++digits;
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!isDigit(i)) return false;
    while (isDigit(i)) ++i;
  }
  if (i != text.size()) return false;
  value = std::strtod(text.c_str(), nullptr);
  // A well-formed text can still be too large: "1e400" becomes infinity and is refused here.
  return std::isfinite(value);
}

// Whether every backslash of a text cell starts one of the escapes escapeCell writes.
bool escapedWhole(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') continue;
    if (i + 1 == text.size() || std::string("\\tnr").find(text[i + 1]) == std::string::npos) return false;
    // Steps over the escaped character, so that the second backslash of an escaped pair is not
    // taken for the start of another escape.
    ++i;
  }
  return true;
}

// A cell as a message shows it: quoted, cut after 40 bytes, a control character as \xNN.
std::string shown(const std::string& cell) {
  std::string text;
  for (const char c : cell.substr(0, 40)) {
    char code[8];
    std::snprintf(code, sizeof code, "\\x%02X", static_cast<unsigned char>(c));
    text += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? std::string(code) : std::string(1, c);
  }
  return "\"" + text + (cell.size() > 40 ? "...\"" : "\"");
}

// The number of agents of a point from its canonical values (the program's programs::AgentsRule),
// 0 when they give none that fits.
uint64_t agentsOf(const std::string& program, const std::vector<std::string>& canon) {
  // Raises the count parameter to the power parameter, where the rule names one: count 10 and
  // power 3 go from 10 to 100 to 1000. A product beyond 64 bits gives 0, as does a count that is
  // absent or no whole number.
  const programs::Program* p = programs::find(program);
  if (p == nullptr) return 0;
  const std::vector<std::string>& names = parameterNames(program);
  auto value = [&](std::string_view name) -> uint64_t {
    const size_t j = static_cast<size_t>(std::find(names.begin(), names.end(), name) - names.begin());
    uint64_t v = 0;
    return j < canon.size() && wholeNumber(canon[j], v) ? v : 0;
  };
  const uint64_t count = value(p->agents.count);
  if (p->agents.power.empty()) return count;
  const uint64_t power = value(p->agents.power);
  // Besides being a shortcut, this keeps the loop short. A count of 1 would never overflow and
  // would be multiplied power times, while a count of 2 or more overflows after at most 63
  // multiplications, however large the power.
  if (count <= 1 || power <= 1) return count;
  uint64_t n = count;
  for (uint64_t k = 1; k < power; ++k)
    if (__builtin_mul_overflow(n, count, &n)) return 0;
  return n;
}

// A row under check, and where its first refused cell is and why.
struct RowCheck {
  // The row and both outputs are references into checkRow's caller, so a RowCheck must not outlive
  // that call, and fail can write through them although it is const. Since fail returns false, a
  // check can refuse and return in one statement.
  const std::vector<std::string>& row;
  size_t& column;
  std::string& why;

  // Refuses the cell at `at`: false, with the cell as a message shows it and the reason.
  bool fail(size_t at, const std::string& reason) const {
    column = at;
    why = shown(cellOf(row, at)) + reason;
    return false;
  }
};

// A number of groups or domains (what): a whole number from 1 to the agents of the point, where
// its values give them.
bool checkCount(const RowCheck& check, size_t at, const char* what, uint64_t agents) {
  uint64_t n = 0;
  // With 100 agents, 100 passes and 101 is refused; with agents at 0, any whole number from 1 up
  // passes.
  if (wholeNumber(check.row[at], n) && n >= 1 && (agents < 1 || n <= agents)) return true;
  return check.fail(at, std::string(" is not a number of ") + what + ", a whole number from 1 to " +
                            (agents >= 1 ? std::to_string(agents) + ", the agents of the point" : "the agents"));
}

// The five fields of the result line: all there, or none when the run printed none.
bool checkResultLine(const RowCheck& check, const Columns& c) {
  const std::vector<std::string>& row = check.row;
  uint64_t n = 0;
  double x = 0;
  // With no result column the count is 0, and the loops and range checks below all fall away.
  const size_t fields = c.result == Columns::npos ? 0 : 5;
  size_t filled = 0;
  for (size_t k = 0; k < fields; ++k) filled += !row[c.result + k].empty();
  // Between one and four filled cells means a torn result, and the first empty one is reported.
  // Five empty cells are fine: the run printed no result.
  if (filled != 0 && filled != fields)
    for (size_t k = 0; k < fields; ++k)
      if (row[c.result + k].empty())
        return check.fail(c.result + k, " is empty while other fields of the result line are not");
  if (filled == fields && fields != 0) {
    if (!wholeNumber(row[c.result], n) || n > 10000)
      return check.fail(c.result, " is not a number of features, 0 to 10000");
    if (!decimalNumber(row[c.result + 1], x) || x < 0 || x > 1)
      return check.fail(c.result + 1, " is not a probability, a decimal number from 0 to 1");
    if (!wholeNumber(row[c.result + 2], n) || n < 1 || n > 2147483647)
      return check.fail(c.result + 2, " is not a number of traits, 1 to 2147483647");
    for (const size_t k : {c.largest, c.second})
      if (!decimalNumber(row[k], x) || x < 0 || x > 1)
        return check.fail(k, " is not a fraction, a decimal number from 0 to 1");
  }
  return true;
}

// The parameters, as the program reads them into canon. A run that succeeded ran with values
// the program accepts; a failed one may have been given values it refused, which it was run
// with all the same by earlier versions.
bool checkParameters(const RowCheck& check, const std::string& program, const Columns& c,
                     std::vector<std::string>& canon) {
  const std::vector<std::string>& row = check.row;
  const bool success = succeeded(row, c);
  const std::vector<ValueKind>& kinds = parameterKinds(program);
  // Canonical values are added in column order, so canon[j] belongs to parameter j; checkEndState
  // reads the first two as simT and tranT. Columns the file lacks add nothing, which leaves canon
  // shorter than kinds for files without option columns.
  for (size_t j = 0; j < c.params && j < kinds.size(); ++j) {
    std::string err;
    if (!readsWhole(kinds[j], row[1 + j], err) || (success && !acceptedValue(program, j, row[1 + j], err)))
      return check.fail(1 + j, ": " + err);
    canon.push_back(canonicalValue(kinds[j], row[1 + j]));
  }
  return true;
}

// The end state, which comes whole from the last row of a trace, or not at all.
bool checkEndState(const RowCheck& check, const Columns& c, const std::vector<std::string>& canon,
                   uint64_t agents) {
  const std::vector<std::string>& row = check.row;
  const std::string& end = row[c.end];
  if (end != "" && end != "frozen" && end != "limit" && end != "none")
    return check.fail(c.end, " is not frozen, limit, none or empty");
  // These three cells must be filled exactly when the end is. active_links is looser: it may be
  // empty beside an end, but not filled without one.
  for (const size_t k : {c.endStep, c.groups, c.froze})
    if (row[k].empty() != end.empty())
      return check.fail(k, end.empty() ? " is there without the end of the run"
                                       : " is empty while the end of the run is there");
  if (end.empty() && !row[c.activeLinks].empty())
    return check.fail(c.activeLinks, " is there without the end of the run");
  if (end.empty()) return true;
  // end_step counts the transient too: at most simT + tranT (when they fit the step counter).
  uint64_t simT = 0, tranT = 0, most = UINT64_MAX;
  if (wholeNumber(cellOf(canon, 0), simT) && wholeNumber(cellOf(canon, 1), tranT) && simT <= INT64_MAX &&
      tranT <= INT64_MAX - simT)
    most = simT + tranT;
  uint64_t n = 0;
  if (!wholeNumber(row[c.endStep], n) || n > most)
    return check.fail(c.endStep, " is not a step of the run, a whole number from 0 to simT + tranT");
  if (!checkCount(check, c.groups, "groups", agents)) return false;
  double x = 0;
  if (!row[c.activeLinks].empty() && (!decimalNumber(row[c.activeLinks], x) || x < 0 || x > 1))
    return check.fail(c.activeLinks, " is not a fraction, a decimal number from 0 to 1");
  if (row[c.froze] != "yes" && row[c.froze] != "no") return check.fail(c.froze, " is not yes or no");
  return true;
}

// The domains, which come from the last row of a trace with the end state, both or neither, and
// the freezing step of a run that froze.
bool checkDomains(const RowCheck& check, const Columns& c, uint64_t agents) {
  const std::vector<std::string>& row = check.row;
  const std::string& end = row[c.end];
  for (const size_t k : {c.domainLargest, c.domains})
    if (end.empty() && !row[k].empty()) return check.fail(k, " is there without the end of the run");
  // Both cells may be empty even when the run has an end; one alone is refused, and the message
  // points at the empty one.
  if (row[c.domainLargest].empty() != row[c.domains].empty())
    return check.fail(row[c.domains].empty() ? c.domains : c.domainLargest,
                      " is empty while the other domain column is not");
  double x = 0;
  // Zero is refused here, unlike for the other fractions.
  if (!row[c.domainLargest].empty() && (!decimalNumber(row[c.domainLargest], x) || x <= 0 || x > 1))
    return check.fail(c.domainLargest, " is not a fraction, a decimal number above 0 and at most 1");
  if (!row[c.domains].empty() && !checkCount(check, c.domains, "domains", agents)) return false;
  const std::string& freeze = row[c.freezeStep];
  // An empty freezing step is accepted even for a run that froze; a filled one needs froze to be
  // "yes" and may not lie after end_step.
  if (freeze.empty()) return true;
  uint64_t n = 0, endStep = 0;
  if (row[c.froze] != "yes") return check.fail(c.freezeStep, " is there for a run that did not freeze");
  if (!wholeNumber(freeze, n) || !wholeNumber(row[c.endStep], endStep) || n > endStep)
    return check.fail(c.freezeStep, " is not a step of the run, a whole number from 0 to end_step");
  return true;
}

// Checks one row; false with the index of the first column refused and the reason.
bool checkRow(const std::string& program, const Columns& c, const std::vector<std::string>& row,
              size_t& column, std::string& why) {
  // The checks stop at the first refusal, so their order decides which column is reported. It also
  // carries data: checkParameters fills canon before the agents are worked out, and these must be
  // known before the group and domain counts are checked.
  const RowCheck check{row, column, why};
  uint64_t n = 0;
  double x = 0;
  if (row[0] != program) return check.fail(0, " is not " + program + ", the program of the header");
  if (c.status != Columns::npos && (!wholeNumber(row[c.status], n) || n > 255))
    return check.fail(c.status, " is not an exit status, a whole number from 0 to 255");
  if (!checkResultLine(check, c)) return false;
  std::vector<std::string> canon;
  if (!checkParameters(check, program, c, canon)) return false;
  if (!wholeNumber(cellOf(row, c.replica), n) || n < 1 || n > 1000000000)
    return check.fail(c.replica, " is not a replica, a whole number from 1 to 1000000000");
  if (!wholeNumber(cellOf(row, c.seed), n) || n > 999999999)
    return check.fail(c.seed, " is not a seed, a whole number from 0 to 999999999");
  if (c.seedRule != Columns::npos && row[c.seedRule] != "point")
    return check.fail(c.seedRule, " is not point, the seed rule of this column");
  // Recorded agents: a whole number of at least 1 for a run that printed them, else empty.
  if (c.agents != Columns::npos && !row[c.agents].empty() && (!wholeNumber(row[c.agents], n) || n < 1))
    return check.fail(c.agents, " is not a number of agents, a whole number of at least 1, or empty");
  // A recorded number is preferred where the file has the column; otherwise it is computed from
  // canon. A result of 0 leaves the counts without an upper bound.
  const uint64_t agents = c.agents != Columns::npos ? agentsOfRow(program, row, c) : agentsOf(program, canon);
  if (c.end != Columns::npos && !checkEndState(check, c, canon, agents)) return false;
  // checkDomains reads the end, froze and end_step cells, which checkEndState has checked just
  // before.
  if (c.withDomains && c.end != Columns::npos && !checkDomains(check, c, agents)) return false;
  if (c.seconds != Columns::npos && (!decimalNumber(row[c.seconds], x) || x < 0 || x > 1e12))
    return check.fail(c.seconds, " is not a number of seconds from 0 to 10^12");
  for (const size_t k : {c.stderrText, c.output})
    if (k != Columns::npos && !escapedWhole(row[k]))
      return check.fail(k, " holds a backslash that starts none of \\\\, \\t, \\n, \\r");
  return true;
}

}  // namespace

bool checkRows(const std::string& path, const ResultFile& file, std::string& err) {
  for (size_t r = 0; r < file.rows.size(); ++r) {
    size_t column = 0;
    std::string why;
    if (!checkRow(file.program, file.columns, file.rows[r], column, why)) {
      // Every line of the file is a row after the header.
      err = path + ":" + std::to_string(r + 2) + ": column " + file.header[column] + ": " + why;
      return false;
    }
  }
  return true;
}

// Gives 0 when the number is unknown: the recorded cell is empty, or the file has no agents column
// although the program's values cannot tell the number. For other programs without the column it
// is computed from the row's values, with option defaults filled in.
uint64_t agentsOfRow(const std::string& program, const std::vector<std::string>& row, const Columns& columns) {
  if (columns.agents == Columns::npos)
    return agentsRecorded(program) ? 0 : agentsOf(program, canonicalPoint(program, row, columns));
  uint64_t n = 0;
  return wholeNumber(cellOf(row, columns.agents), n) ? n : 0;
}

std::vector<std::string> headerParameters(const std::vector<std::string>& header) {
  const auto replica = std::find(header.begin(), header.end(), "replica");
  // Takes the columns between the program and "replica", option columns included. The header must
  // not be empty, since its first cell is skipped unchecked; without a "replica" column the rest
  // of the header is returned.
  return std::vector<std::string>(header.begin() + 1, replica);
}

}  // namespace sweep
