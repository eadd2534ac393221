// Initial cultures from Poisson draws and from a cultures file.
#include "dynamics/initial.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "kovra/files.h"

// Every sum and product below is rounded on its own: the build compiles with
// -ffp-contract=off (top CMakeLists.txt), and no statement here holds a product inside a sum,
// so that no compiler can fuse one into a different result.

PoissonTable::PoissonTable(double mean) {
  // The table covers the mode +- 12 standard deviations and 40 more: the mass outside is
  // below e^-72 of the mode's, far under the 2^-53 a draw can resolve. A walk also stops
  // where its weights fall below 1e-300 of the mode's (the small means' tails).
  constexpr double negligible = 1e-300;
  const double mode = std::floor(mean);
  const double reach = 12.0 * std::sqrt(mean) + 40.0;  // sqrt is correctly rounded in IEEE
  const double lowest = std::max(0.0, mode - reach);
  const double highest = mode + reach;
  // Weights relative to the mode's: w(k-1) = w(k) * k / mean, w(k+1) = w(k) * mean / (k+1).
  std::vector<double> below;  // w(mode - 1), w(mode - 2), ...
  double w = 1.0;
  for (double k = mode; k > lowest; k -= 1.0) {
    w = w * k;
    w = w / mean;
    if (w < negligible) break;
    below.push_back(w);
  }
  std::vector<double> weights(below.rbegin(), below.rend());
  weights.push_back(1.0);
  w = 1.0;
  for (double k = mode; k < highest; k += 1.0) {
    w = w * mean;
    w = w / (k + 1.0);
    if (w < negligible) break;
    weights.push_back(w);
  }
  first_ = static_cast<int32_t>(mode) - static_cast<int32_t>(below.size());
  // Sums from the lowest value up, in one fixed order; the last entry is total / total = 1.
  cumulative_ = std::move(weights);
  double total = 0.0;
  for (double& c : cumulative_) {
    total = total + c;
    c = total;
  }
  for (double& c : cumulative_) c = c / total;
}

int32_t PoissonTable::draw(double u) const {
  const auto at = std::upper_bound(cumulative_.begin(), cumulative_.end(), u);
  // Only u >= 1, which the stream never gives, passes the last entry.
  const std::size_t i = at == cumulative_.end() ? cumulative_.size() - 1 : static_cast<std::size_t>(at - cumulative_.begin());
  return first_ + static_cast<int32_t>(i);
}

namespace {

std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', at);
    fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
    if (tab == std::string::npos) return fields;
    at = tab + 1;
  }
}

// A field of decimal digits only, at most `largest`: its value, or -1 when it has another
// byte (or none), -2 when it is larger.
int64_t wholeNumber(const std::string& field, int64_t largest) {
  if (field.empty()) return -1;
  int64_t value = 0;
  bool tooLarge = false;
  for (const char c : field) {
    if (c < '0' || c > '9') return -1;
    const int64_t d = c - '0';
    if (value > (largest - d) / 10) tooLarge = true;
    if (!tooLarge) value = value * 10 + d;
  }
  return tooLarge ? -2 : value;
}

bool isBlankLine(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

// Whether the fields from `from` on are exactly f0, f1, ...
bool namesFeatures(const std::vector<std::string>& fields, std::size_t from) {
  for (std::size_t i = from; i < fields.size(); ++i)
    if (fields[i] != "f" + std::to_string(i - from)) return false;
  return true;
}

}  // namespace

std::string readInitialCultures(const std::string& path, int64_t nn, int64_t features, std::vector<int32_t>& values) {
  values.clear();
  std::string text, why;
  if (!readRegularFile(path, text, why)) return "Error: --initial-file: " + shown(why);
  const std::string name = shown(path);
  const auto fault = [&](int64_t line, const std::string& reason) {
    return "Error: --initial-file: " + name + ":" + std::to_string(line) + ": " + reason;
  };
  // The lines, each without its line feed; a last line feed does not open another line.
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (lines.empty()) return fault(1, "empty; the file starts with the --cultures header, agent[\\tx\\ty]\\tf0\\t...");
  const std::vector<std::string> header = fieldsOf(lines[0]);
  const bool coordinates = header.size() >= 3 && header[1] == "x" && header[2] == "y";
  const std::size_t traitsFrom = coordinates ? 3 : 1;
  if (header[0] != "agent" || !namesFeatures(header, traitsFrom))
    return fault(1, "\"" + shown(lines[0]) + "\" is not the --cultures header, agent[\\tx\\ty]\\tf0\\t...");
  const int64_t named = static_cast<int64_t>(header.size() - traitsFrom);
  if (named != features)
    return fault(1, "has " + std::to_string(named) + " features, the run has " + std::to_string(features));
  const std::size_t width = traitsFrom + static_cast<std::size_t>(features);
  // The file's size bounds what is kept: a row holds at least two bytes per trait.
  if (features > 0 && nn > 0 && nn <= INT64_MAX / features)
    values.reserve(static_cast<std::size_t>(std::min<uint64_t>(text.size() / 2, static_cast<uint64_t>(nn * features))));
  int64_t agents = 0;
  int64_t firstBlank = 0;  // the line number of the first blank line, 0 while there is none
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto lineNumber = static_cast<int64_t>(i + 1);
    if (isBlankLine(lines[i])) {
      if (firstBlank == 0) firstBlank = lineNumber;
      continue;
    }
    if (firstBlank != 0) return fault(firstBlank, "a blank line before the last row; blank lines may only end the file");
    if (agents == nn) return fault(lineNumber, "more than " + std::to_string(nn) + " agents, the run has " + std::to_string(nn));
    const std::vector<std::string> fields = fieldsOf(lines[i]);
    if (fields.size() != width)
      return fault(lineNumber, std::to_string(fields.size()) + " fields; a row of this file has " + std::to_string(width) +
                                   " (agent" + (coordinates ? ", x, y" : "") + " and " + std::to_string(features) + " traits)");
    if (wholeNumber(fields[0], INT64_MAX) != agents)
      return fault(lineNumber, "\"" + shown(fields[0]) + "\" where agent " + std::to_string(agents) +
                                   " belongs; the rows are agents 0, 1, 2, ... in order");
    for (std::size_t f = traitsFrom; f < width; ++f) {
      const int64_t v = wholeNumber(fields[f], INT32_MAX);
      const std::string feature = "f" + std::to_string(f - traitsFrom);
      if (v == -1)
        return fault(lineNumber, feature + ": \"" + shown(fields[f]) + "\" is not a trait value (a whole number from 0 to 2147483647)");
      if (v == -2) return fault(lineNumber, feature + ": trait value " + fields[f] + " is larger than 2147483647");
      values.push_back(static_cast<int32_t>(v));
    }
    ++agents;
  }
  if (agents < nn) {
    const int64_t next = firstBlank != 0 ? firstBlank : static_cast<int64_t>(lines.size()) + 1;
    return fault(next, "has " + std::to_string(agents) + " agents, the run has " + std::to_string(nn));
  }
  return "";
}
