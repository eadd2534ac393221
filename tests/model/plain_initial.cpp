// Plain initial cultures: a sequential Poisson search and a line-by-line cultures reader,
// sharing no code with the programs.
#include "model/plain_initial.h"

#include <cmath>
#include <fstream>
#include <sstream>

namespace plain {

// Adds up Poisson probabilities from k = 0, getting each term from the one before as P(k) = P(k -
// 1) * mean / k. With mean 1 and u = 0.5 the sum starts at 0.368, reaches 0.736 at k = 1, and 1 is
// returned.
int32_t poissonDraw(double mean, double u) {
  long double p = std::exp(-static_cast<long double>(mean));
  long double below = p;  // P(X <= k)
  int32_t k = 0;
  // The test on p ends the search once the terms underflow to zero; without it a u that the
  // rounded sum never passes would loop forever.
  while (below <= u && p > 0) {
    ++k;
    p = p * mean / k;
    below += p;
  }
  return k;
}

namespace {

// A field of digits only, at most `largest`.
bool digitsUpTo(const std::string& field, long long largest, long long& value) {
  if (field.empty() || field.find_first_not_of("0123456789") != std::string::npos) return false;
  const std::size_t start = field.find_first_not_of('0');
  if (start == std::string::npos) {
    value = 0;
    return true;
  }
  // Leading zeros do not count towards the length. Any number of 19 digits fits in 64 unsigned
  // bits, so stoull cannot throw here.
  if (field.size() - start > 19) return false;
  const unsigned long long v = std::stoull(field.substr(start));
  if (v > static_cast<unsigned long long>(largest)) return false;
  value = static_cast<long long>(v);
  return true;
}

// Gives at least one field even for an empty line, so callers may read field 0 unchecked.
std::vector<std::string> tabFields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  std::string field;
  while (std::getline(in, field, '\t')) fields.push_back(field);
  // getline drops an empty last field, which a trailing tab opens.
  if (!line.empty() && line.back() == '\t') fields.push_back("");
  if (line.empty()) fields.push_back("");
  return fields;
}

}  // namespace

namespace {

// Appends the traits while it is still checking, so after a false return values may hold part of
// the file; readCultures clears them.
bool readInto(const std::string& path, int64_t nn, int64_t features, std::vector<int32_t>& values) {
  std::ifstream file(path, std::ios::binary);
  std::string line;
  if (!file || !std::getline(file, line)) return false;
  const std::vector<std::string> header = tabFields(line);
  std::size_t skip = 1;
  if (header.size() >= 3 && header[1] == "x" && header[2] == "y") skip = 3;
  if (header[0] != "agent" || static_cast<int64_t>(header.size() - skip) != features) return false;
  for (int64_t f = 0; f < features; ++f)
    if (header[skip + static_cast<std::size_t>(f)] != "f" + std::to_string(f)) return false;
  int64_t agent = 0;
  bool ended = false;  // a blank line was met: only blank lines may follow
  while (std::getline(file, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) {
      ended = true;
      continue;
    }
    // A row after a blank line, or one more than nn agents, refuses the file.
    if (ended || agent == nn) return false;
    const std::vector<std::string> fields = tabFields(line);
    long long index = 0;
    // Agents must be numbered 0, 1, 2 and so on in row order, because a value's place in values
    // comes from its row alone.
    if (static_cast<int64_t>(fields.size()) != static_cast<int64_t>(skip) + features ||
        !digitsUpTo(fields[0], INT64_MAX, index) || index != agent)
      return false;
    for (std::size_t f = skip; f < fields.size(); ++f) {
      long long v = 0;
      if (!digitsUpTo(fields[f], INT32_MAX, v)) return false;
      values.push_back(static_cast<int32_t>(v));
    }
    ++agent;
  }
  return agent == nn;
}

}  // namespace

bool readCultures(const std::string& path, int64_t nn, int64_t features, std::vector<int32_t>& values) {
  values.clear();
  if (readInto(path, nn, features, values)) return true;
  values.clear();
  return false;
}

}  // namespace plain
