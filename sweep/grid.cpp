// Sweep grids: the programs' parameter names, value lists and ranges, and run seeds.
#include "sweep/sweep.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

namespace sweep {

namespace {

// A decimal number as an integer count of 10^-scale.
struct Decimal {
  int64_t units = 0;
  int scale = 0;
};

bool parseDecimal(const std::string& s, Decimal& d) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int64_t units = 0;
  int digits = 0, scale = 0;
  bool point = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return false;
    // 18 digits always fit a signed 64-bit count, also after rescaling below.
    if (++digits > 18) return false;
    units = units * 10 + (c - '0');
    if (point) ++scale;
  }
  if (digits == 0) return false;
  d.units = negative ? -units : units;
  d.scale = scale;
  return true;
}

bool rescale(Decimal& d, int scale) {
  for (; d.scale < scale; ++d.scale)
    if (__builtin_mul_overflow(d.units, int64_t{10}, &d.units)) return false;
  return true;
}

// The shortest text of units * 10^-scale: no trailing zeros after the point, no lone point.
std::string formatDecimal(int64_t units, int scale) {
  const bool negative = units < 0;
  const uint64_t mag = negative ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
  std::string digits = std::to_string(mag);
  if (digits.size() <= static_cast<size_t>(scale))
    digits.insert(0, static_cast<size_t>(scale) + 1 - digits.size(), '0');
  std::string text = digits.substr(0, digits.size() - scale);
  std::string fraction = digits.substr(digits.size() - scale);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) text += "." + fraction;
  return (negative && mag != 0 ? "-" : "") + text;
}

constexpr int64_t maxRangeValues = 1000000;

bool expandRange(const std::string& item, std::vector<std::string>& values, std::string& err) {
  const size_t a = item.find(':');
  const size_t b = item.find(':', a + 1);
  if (b == std::string::npos || item.find(':', b + 1) != std::string::npos) {
    err = "a range is lo:hi:step, not \"" + item + "\"";
    return false;
  }
  Decimal lo, hi, step;
  if (!parseDecimal(item.substr(0, a), lo) || !parseDecimal(item.substr(a + 1, b - a - 1), hi) ||
      !parseDecimal(item.substr(b + 1), step)) {
    err = "the bounds and step of range \"" + item +
          "\" must be decimal numbers (digits, an optional sign and point)";
    return false;
  }
  const int scale = std::max({lo.scale, hi.scale, step.scale});
  if (!rescale(lo, scale) || !rescale(hi, scale) || !rescale(step, scale)) {
    err = "range \"" + item + "\" has too many digits";
    return false;
  }
  if (step.units == 0 || (step.units > 0 && lo.units > hi.units) ||
      (step.units < 0 && lo.units < hi.units)) {
    err = "range \"" + item + "\" holds no value: the step must lead from lo towards hi";
    return false;
  }
  // |hi - lo| and the count are computed unsigned: both bounds fit in 18 digits.
  const uint64_t span = step.units > 0 ? static_cast<uint64_t>(hi.units - lo.units)
                                       : static_cast<uint64_t>(lo.units - hi.units);
  const uint64_t stride = step.units > 0 ? static_cast<uint64_t>(step.units)
                                         : 0 - static_cast<uint64_t>(step.units);
  const uint64_t count = span / stride + 1;
  if (count > static_cast<uint64_t>(maxRangeValues)) {
    err = "range \"" + item + "\" holds more than 1000000 values";
    return false;
  }
  for (uint64_t k = 0; k < count; ++k)
    values.push_back(formatDecimal(lo.units + static_cast<int64_t>(k) * step.units, scale));
  return true;
}

uint64_t splitmix64(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// What one scan of text gives: the characters it took, the value, and whether the value is
// the number written (false when it wrapped, saturated or rounded away to 0 or infinity).
struct Scan {
  size_t taken = 0;
  bool faithful = true;
  std::string value;  // as the program holds it
};

std::string floating(double v, int digits) {
  if (v == 0) return "0";  // -0 reads as 0 everywhere a program tests it
  char text[64];
  std::snprintf(text, sizeof text, "%.*g", digits, v);
  return text;
}

// The floating formats give up on "0x" without hexadecimal digits, where strtod takes the 0.
bool hexWithoutDigits(const char* s, const char* end) {
  while (std::isspace(static_cast<unsigned char>(*s))) ++s;
  if (*s == '+' || *s == '-') ++s;
  return s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && end == s + 1;
}

Scan scan(ValueKind kind, const std::string& text) {
  Scan r;
  const char* s = text.c_str();
  char* end = nullptr;
  errno = 0;
  switch (kind) {
    case ValueKind::Count:
    case ValueKind::Unsigned: {
      unsigned long long v = std::strtoull(s, &end, 10);
      // A minus sign folds the count modulo 2^64; only -0 stays what it says.
      r.faithful = errno != ERANGE && (text.find('-') == std::string::npos || v == 0);
      if (kind == ValueKind::Unsigned) {
        r.faithful = r.faithful && v <= UINT32_MAX;
        v &= 0xFFFFFFFFull;
      }
      r.value = std::to_string(v);
      break;
    }
    case ValueKind::Long: {
      const long long v = std::strtoll(s, &end, 10);
      r.faithful = errno != ERANGE;
      r.value = std::to_string(v);
      break;
    }
    case ValueKind::Float: {
      const float v = std::strtof(s, &end);
      r.faithful = errno != ERANGE;
      if (hexWithoutDigits(s, end)) end = nullptr;
      r.value = floating(static_cast<double>(v), 9);
      break;
    }
    case ValueKind::Double: {
      const double v = std::strtod(s, &end);
      r.faithful = errno != ERANGE;
      if (hexWithoutDigits(s, end)) end = nullptr;
      r.value = floating(v, 17);
      break;
    }
    case ValueKind::Char:
      r.taken = text.empty() ? 0 : 1;
      r.value = text.substr(0, 1);
      return r;
    case ValueKind::Text:
      r.taken = text.size();
      r.value = text;
      return r;
  }
  r.taken = end == nullptr ? 0 : static_cast<size_t>(end - s);
  return r;
}

bool isInteger(ValueKind kind) {
  return kind == ValueKind::Count || kind == ValueKind::Unsigned || kind == ValueKind::Long;
}

// A program's parameters with their names and kinds, as the sweep asks for them: the positional
// ones, then the gridded options (programs::griddedOptions).
struct ProgramLists {
  std::vector<programs::Parameter> parameters;
  std::vector<std::string> names;     // the positional ones
  std::vector<std::string> columns;   // all of them, as the result columns name them
  std::vector<ValueKind> kinds;
};

// The lists of a program of programs::all; empty ones for any other name.
const ProgramLists& listsOf(const std::string& program) {
  static const std::map<std::string, ProgramLists> byName = [] {
    std::map<std::string, ProgramLists> table;
    for (const programs::Program& p : programs::all) {
      ProgramLists& lists = table[std::string(p.name)];
      lists.parameters = programs::parametersOf(p);
      for (const programs::Parameter& parameter : lists.parameters) lists.names.emplace_back(parameter.name);
      for (const programs::GriddedOption& o : programs::griddedOptions)
        lists.parameters.push_back({o.name, o.kind, "", programs::optionRange(p, o)});
      for (const programs::Parameter& parameter : lists.parameters) {
        lists.columns.emplace_back(parameter.name);
        lists.kinds.push_back(parameter.kind);
      }
    }
    return table;
  }();
  static const ProgramLists none;
  const auto it = byName.find(program);
  return it == byName.end() ? none : it->second;
}

}  // namespace

const std::vector<ValueKind>& parameterKinds(const std::string& program) { return listsOf(program).kinds; }

bool readsWhole(ValueKind kind, const std::string& text, std::string& err) {
  const Scan r = scan(kind, text);
  if (r.taken == text.size() && r.faithful && !text.empty()) return true;
  if (kind == ValueKind::Text) {
    err = "an empty value names nothing";
    return false;
  }
  if (kind == ValueKind::Char) {
    err = text.empty() ? "an empty value is no character"
                       : "the program would read only its first character, " + r.value;
    return false;
  }
  if (r.taken == 0) {
    err = std::string("the program would not read a number in it; write ") +
          (isInteger(kind) ? "a whole number" : "a decimal number");
    return false;
  }
  err = "the program would read it as " + r.value;
  // A whole number written another way ("1e9", "2.5e3", "100.0") has a plain form to suggest.
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (isInteger(kind) && *end == '\0' && std::isfinite(v) && v == std::floor(v) &&
      std::fabs(v) < 9007199254740992.0) {
    char plain[32];
    std::snprintf(plain, sizeof plain, "%.0f", v);
    err += std::string("; write it plainly, as ") + plain;
  } else if (isInteger(kind)) {
    err += "; write a whole number, digits only";
  }
  return false;
}

std::string canonicalValue(ValueKind kind, const std::string& text) {
  std::string err;
  return readsWhole(kind, text, err) ? scan(kind, text).value : text;
}

std::string counted(uint64_t n, const char* singular, const char* plural) {
  return std::to_string(n) + " " + (n == 1 ? singular : plural);
}

bool acceptedValue(const std::string& program, size_t index, const std::string& text, std::string& err) {
  const ProgramLists& lists = listsOf(program);
  if (index >= lists.parameters.size() || !readsWhole(lists.kinds[index], text, err)) return false;
  const programs::Range& range = lists.parameters[index].range;
  if (range.refusal.empty()) return true;  // simT, tranT, dim: every count the program reads
  if (!range.words.empty()) {
    if (programs::isOneOf(range.words, text)) return true;
  } else if (!range.letters.empty()) {
    if (!text.empty() && range.letters.find(text[0]) != std::string_view::npos) return true;
  } else {
    // The value as the program holds it: the float of "%f", the double of "%lf". NaN and the
    // infinities lie outside every range.
    const double real = lists.kinds[index] == ValueKind::Float
                            ? static_cast<double>(std::strtof(text.c_str(), nullptr))
                            : std::strtod(text.c_str(), nullptr);
    if (real >= range.least && real <= range.most) return true;
  }
  err = range.refusal;
  return false;
}

uint64_t stemHash(const std::string& text) {
  uint64_t key = 0;
  for (const char c : text) {
    uint64_t state = key ^ static_cast<unsigned char>(c);
    key = splitmix64(state);
  }
  return key;
}

const std::vector<std::string>& parameterNames(const std::string& program) { return listsOf(program).names; }

const std::vector<std::string>& gridNames(const std::string& program) { return listsOf(program).columns; }

size_t positionalCount(const std::string& program) { return listsOf(program).names.size(); }

const std::string& optionDefault(size_t option) {
  static const std::vector<std::string> defaults = [] {
    std::vector<std::string> all;
    for (const programs::GriddedOption& o : programs::griddedOptions)
      all.push_back(canonicalValue(o.kind, std::string(o.byDefault)));
    return all;
  }();
  return defaults[option];
}

std::vector<std::string> seedValues(const std::string& program, const std::vector<std::string>& canon) {
  const size_t n = positionalCount(program);
  std::vector<std::string> key(canon.begin(),
                               canon.begin() + static_cast<std::ptrdiff_t>(std::min(n, canon.size())));
  for (size_t k = 0; n + k < canon.size() && k < programs::griddedOptions.size(); ++k)
    if (canon[n + k] != optionDefault(k))
      key.push_back(std::string(programs::griddedOptions[k].name) + "=" + canon[n + k]);
  return key;
}

std::vector<std::string> stemValues(const std::string& program, const std::vector<std::string>& values) {
  const size_t n = positionalCount(program);
  const std::vector<ValueKind>& kinds = parameterKinds(program);
  std::vector<std::string> stem(values.begin(),
                                values.begin() + static_cast<std::ptrdiff_t>(std::min(n, values.size())));
  for (size_t k = 0; n + k < values.size() && k < programs::griddedOptions.size(); ++k)
    if (canonicalValue(kinds[n + k], values[n + k]) != optionDefault(k))
      stem.push_back(std::string(programs::griddedOptions[k].name) + "-" + values[n + k]);
  return stem;
}

const std::string& programChoice() {
  static const std::string choice = [] {
    std::string text;
    for (size_t k = 0; k < programs::all.size(); ++k)
      (text += k == 0 ? "" : k + 1 == programs::all.size() ? " or " : ", ") += programs::all[k].name;
    return text;
  }();
  return choice;
}

bool expandValues(const std::string& arg, std::vector<std::string>& values, std::string& err, bool ranges) {
  values.clear();
  size_t start = 0;
  while (true) {
    const size_t comma = arg.find(',', start);
    const std::string item = arg.substr(start, comma == std::string::npos ? std::string::npos
                                                                          : comma - start);
    if (item.empty()) {
      err = "empty value in \"" + arg + "\"";
      return false;
    }
    if (ranges && item.find(':') != std::string::npos) {
      if (!expandRange(item, values, err)) return false;
    } else {
      values.push_back(item);
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // A value given twice would make two runs with the same identity.
  std::set<std::string> seen;
  for (const std::string& v : values)
    if (!seen.insert(v).second) {
      err = "value " + v + " appears twice in \"" + arg + "\"";
      return false;
    }
  return true;
}

uint64_t permuteBelow(uint64_t key, uint64_t x, uint64_t n) {
  // A balanced Feistel network on the smallest even number of bits that holds n - 1 is a
  // permutation of 0..2^bits-1; walking the cycle until the value falls below n restricts it
  // to a permutation of 0..n-1, taking fewer than four steps on average.
  int bits = 2;
  while (bits < 64 && (n - 1) >> bits) bits += 2;
  const int half = bits / 2;
  const uint64_t mask = (uint64_t{1} << half) - 1;
  uint64_t roundKeys[4];
  uint64_t state = key;
  for (uint64_t& k : roundKeys) k = splitmix64(state);
  do {
    uint64_t left = x >> half, right = x & mask;
    for (const uint64_t k : roundKeys) {
      uint64_t s = k ^ right;
      const uint64_t f = splitmix64(s) & mask;
      const uint64_t next = left ^ f;
      left = right;
      right = next;
    }
    x = (left << half) | right;
  } while (x >= n);
  return x;
}

int64_t pointSeed(int64_t seedBase, const std::vector<std::string>& canonicalValues, int64_t replica) {
  // The point's key mixes the base with every byte of its values, each value closed by a
  // separator that no value holds, so that ("1", "23") and ("12", "3") differ.
  uint64_t key = static_cast<uint64_t>(seedBase);
  key = splitmix64(key);
  for (const std::string& v : canonicalValues) {
    for (const char c : v) {
      uint64_t state = key ^ static_cast<unsigned char>(c);
      key = splitmix64(state);
    }
    uint64_t state = key ^ 0x100u;
    key = splitmix64(state);
  }
  // The replicas of one point walk a permutation of 0..999999999: no two share a stream.
  return static_cast<int64_t>(permuteBelow(key, static_cast<uint64_t>(replica - 1), 1000000000));
}

int64_t runSeed(int64_t seedBase, uint64_t index) {
  // The programs' stream tells seeds apart only by their magnitude modulo 10^9, so the seeds
  // are a permutation of 0..999999999: no two runs of a sweep share a stream.
  return static_cast<int64_t>(permuteBelow(static_cast<uint64_t>(seedBase), index, 1000000000));
}

}  // namespace sweep
