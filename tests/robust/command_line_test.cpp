// Mutated command lines for the three programs: every run ends in a clean status and says why.
//
// A deterministic generator builds command lines from tokens whose numeric readings are known
// by construction (each hostile token is annotated by hand, each decoration keeps the reading),
// runs them as child processes of the sanitized programs, several at a time, and checks the
// status, standard error and the shape of standard output. The readings only serve to keep
// every run small (sizes and step counts) and to predict the time header.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <algorithm>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/fatal_text.h"
#include "support/headers.h"
#include "support/run_program.h"

namespace {

constexpr uint64_t u64Max = std::numeric_limits<uint64_t>::max();
constexpr int64_t i64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t i64Min = std::numeric_limits<int64_t>::min();
constexpr uint64_t twoTo63 = uint64_t{1} << 63;
constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// One argument and what the conversions make of it: "%llu" (and "%u" as its low 32 bits),
// "%ld", and "%f"/"%lf". No value: the conversion finds no number.
struct Token {
  std::string text;
  std::optional<uint64_t> asUnsigned;
  std::optional<int64_t> asSigned;
  std::optional<double> asFloat;
  bool plainDecimal = false;  // digits only: leading zeros keep every reading
};

Token none(std::string text) { return {std::move(text), std::nullopt, std::nullopt, std::nullopt}; }

Token decimal(uint64_t v) {
  return {std::to_string(v), v, static_cast<int64_t>(v), static_cast<double>(v), true};
}

// A decimal fraction: the integer formats read its whole part.
Token fraction(std::string text, uint64_t whole, double v) {
  return {std::move(text), whole, static_cast<int64_t>(whole), v};
}

// Hostile arguments with their readings, all worked out by hand from the conversion rules:
// blanks skipped, optional sign, digits (decimal for the integer formats; decimal,
// hexadecimal, infinity and NaN forms for the floating ones), stop at the first other
// character; "%llu" negates modulo 2^64 and saturates at 2^64 - 1, "%ld" saturates at both
// ends; the floating formats refuse "0x" without hexadecimal digits.
std::vector<Token> hostileTokens() {
  const std::string longDigits = "1" + std::string(4000, '0');
  return {
      none(""),                                                    // empty: nothing to read
      none(" "),                                                   // blanks only
      none("abc"),                                                 // no digit
      none("+"),                                                   // a sign alone
      none("-"),                                                   // a sign alone
      none("."),                                                   // a point alone
      none("e5"),                                                  // an exponent without mantissa
      none("--help"),                                              // an option past simT is plain text
      none("--seed"),                                              // likewise
      none("--seed=3"),                                            // likewise
      none("\xa0" "5"),                                            // no-break space is no blank here
      none("\xc3\xa9"),                                            // UTF-8 letter
      none("\xff\xfe"),                                            // invalid UTF-8
      none("+-1"),                                                 // two signs
      none("- 1"),                                                 // blank after the sign
      {"0x", 0, 0, std::nullopt},                                  // integers read the 0; floats refuse
      {"0x1A", 0, 0, 26.0},                                        // integers stop at x; hex float 26
      {"0X.8p1", 0, 0, 1.0},                                       // hex float 0.5 * 2^1
      {"0b101", 0, 0, 0.0},                                        // b stops every format after the 0
      {"1e3", 1, 1, 1000.0},                                       // integers stop at e
      {"1E-2", 1, 1, 0.01},                                        // likewise
      fraction("2.5", 2, 2.5),                                     // integers stop at the point
      {".5", std::nullopt, std::nullopt, 0.5},                     // no leading digit for integers
      fraction("1,5", 1, 1.0),                                     // the comma is no decimal point
      {"-0", 0, 0, -0.0},                                          // the negation of 0
      {"-1", u64Max, -1, -1.0},                                    // 2^64 - 1 unsigned
      {"-3", u64Max - 2, -3, -3.0},                                // 2^64 - 3 unsigned
      {" -2", u64Max - 1, -2, -2.0},                               // blank, then -2
      {"+4", 4, 4, 4.0},                                           // plus sign
      {"007", 7, 7, 7.0},                                          // leading zeros, still decimal
      {"12abc", 12, 12, 12.0},                                     // stops at a
      {"5\xff", 5, 5, 5.0},                                        // stops at the byte
      {"\t\n\v\f\r 5", 5, 5, 5.0},                                 // every C blank skipped
      {std::string(5000, ' ') + "3", 3, 3, 3.0},                   // a very long run of blanks
      {"inf", std::nullopt, std::nullopt, inf},                    // infinity, floats only
      {"-INF", std::nullopt, std::nullopt, -inf},                  // likewise, negative
      {"infinity", std::nullopt, std::nullopt, inf},               // the long form
      {"nan", std::nullopt, std::nullopt, nan},                    // NaN, floats only
      {"-NaN", std::nullopt, std::nullopt, nan},                   // likewise
      {"nan(123)", std::nullopt, std::nullopt, nan},               // with a payload
      {"4294967296", 4294967296u, 4294967296, 4294967296.0},       // "%u": 0
      {"4294967297", 4294967297u, 4294967297, 4294967297.0},       // "%u": 1
      {"2147483648", 2147483648u, 2147483648, 2147483648.0},       // just above 2^31 - 1
      {"9223372036854775807", uint64_t(i64Max), i64Max, 9.223372036854775807e18},  // 2^63 - 1
      {"9223372036854775808", twoTo63, i64Max, 9.223372036854775808e18},  // "%ld" saturates
      {"-9223372036854775808", twoTo63, i64Min, -9.223372036854775808e18},  // 2^64 - 2^63 unsigned
      {"18446744073709551615", u64Max, i64Max, 1.8446744073709551615e19},  // 2^64 - 1
      {"18446744073709551616", u64Max, i64Max, 1.8446744073709551616e19},  // saturates
      {"99999999999999999999", u64Max, i64Max, 1e20},                      // saturates
      {"-99999999999999999999", u64Max, i64Min, -1e20},                    // saturates
      {longDigits, u64Max, i64Max, inf},                                   // 10^4000
      {"0." + std::string(4000, '0') + "1", 0, 0, 0.0},                    // underflows to 0
      {"1e999", 1, 1, inf},                                                // float overflow
      {std::string(20000, 'z'), std::nullopt, std::nullopt, std::nullopt},  // very long junk
  };
}

// Text appended after a number that no conversion can take as part of it.
const char* const trailers[] = {"z", "?", "#", "\xc3\xa9", "\xff", " 7", ",", "]", "zz9", "/2"};
const char* const blanks[] = {" ", "\t", "  \n", "\v\f"};

// Deterministic stream for the generator (SplitMix64), the same on every platform.
struct Generator {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint64_t below(uint64_t n) { return next() % n; }
  bool chance(int percent) { return below(100) < static_cast<uint64_t>(percent); }
  template <class T>
  const T& pick(const std::vector<T>& v) {
    return v[below(v.size())];
  }
};

// A decoration that keeps every reading of the token.
Token decorate(Generator& g, Token t) {
  const bool plain = t.plainDecimal;
  t.plainDecimal = false;
  switch (g.below(4)) {
    case 0:
      t.text = blanks[g.below(std::size(blanks))] + t.text;
      break;
    case 1:
      if (!t.text.empty() && t.text[0] >= '0' && t.text[0] <= '9') t.text = "+" + t.text;
      break;
    case 2:
      if (!t.text.empty()) t.text += trailers[g.below(std::size(trailers))];
      break;
    default:
      if (plain) t.text = "000" + t.text;
      break;
  }
  return t;
}

enum class Program { nolattice, smallworld, deltarandom };

struct ProgramInfo {
  const char* name;
  int positional;  // arguments after the name in the plain form
};

const ProgramInfo infos[] = {{"culture_nolattice", 6}, {"culture_smallworld", 10}, {"culture_deltarandom", 9}};

Token probability(Generator& g) {
  static const std::vector<Token> v = {fraction("0", 0, 0), fraction("0.1", 0, 0.1), fraction("0.5", 0, 0.5),
                                       fraction("1", 1, 1), fraction("0.05", 0, 0.05), fraction("1.0", 1, 1)};
  return g.pick(v);
}

Token smallOf(Generator& g, std::vector<uint64_t> values) { return decimal(values[g.below(values.size())]); }

// A command line that every program accepts, with small sizes and times.
std::vector<Token> validLine(Generator& g, Program p) {
  std::vector<Token> a;
  a.push_back(smallOf(g, {0, 1, 2, 10, 100, 1000}));
  a.push_back(smallOf(g, {0, 1, 5, 50, 500}));
  if (p == Program::nolattice) {
    a.push_back(smallOf(g, {0, 1, 2, 3, 10, 50}));
  } else if (p == Program::smallworld) {
    uint64_t side = 0, dim = 0;
    do {
      side = g.below(9);
      dim = g.below(4);
    } while (std::pow(static_cast<double>(side), static_cast<double>(dim)) > 300);
    a.push_back(decimal(side));
    a.push_back(decimal(dim));
    a.push_back(smallOf(g, {1, 2, 3, 7}));
    a.push_back(probability(g));
    static const std::vector<std::string> b = {"O", "P", "o", "p", "periodic", "Open"};
    a.push_back(none(g.pick(b)));
  } else {
    a.push_back(smallOf(g, {0, 1, 2, 5, 10, 30}));
    static const std::vector<Token> k = {fraction("1", 1, 1), fraction("2", 2, 2), fraction("3", 3, 3),
                                         fraction("2.5", 2, 2.5), fraction("4", 4, 4)};
    a.push_back(g.pick(k));
    a.push_back(probability(g));
    static const std::vector<std::string> c = {"J", "D", "j", "d", "Joined"};
    a.push_back(none(g.pick(c)));
  }
  a.push_back(smallOf(g, {0, 1, 2, 3, 10}));
  a.push_back(smallOf(g, {1, 2, 3, 10, 1000}));
  a.push_back(probability(g));
  return a;
}

// Seeds for the leading options, good and malformed, with their readings at a positional place
// (worked out by hand like the hostile tokens).
const std::vector<Token> goodSeeds = {
    {"1", 1, 1, 1.0},
    {"-5", u64Max - 4, -5, -5.0},
    {"+7", 7, 7, 7.0},
    {"0", 0, 0, 0.0},
    {"9223372036854775807", uint64_t(i64Max), i64Max, 9.223372036854775807e18},
    {"-9223372036854775808", twoTo63, i64Min, -9.223372036854775808e18},
    {"000123", 123, 123, 123.0},
};
const std::vector<Token> badSeeds = {
    none(""),
    none("abc"),
    {" 1", 1, 1, 1.0},                                         // blank before the number
    {"1 ", 1, 1, 1.0},                                         // blank after it
    {"1x", 1, 1, 1.0},                                         // junk after it
    {"9223372036854775808", twoTo63, i64Max, 9.223372036854775808e18},  // one past the highest
    {"-9223372036854775809", twoTo63 - 1, i64Min, -9.223372036854775809e18},  // one below the lowest
    {"0x10", 0, 0, 16.0},                                      // hexadecimal
    {"1e3", 1, 1, 1000.0},                                     // exponent form
    none("-"),
    none("--help"),
    none("\xff"),
    {std::string(3000, '9'), u64Max, i64Max, inf},             // far too many digits
};

// Leading options: --help, --version, --seed N, --seed=N.
std::vector<Token> optionTokens(Generator& g) {
  std::vector<Token> o;
  const int count = 1 + static_cast<int>(g.below(2));
  for (int i = 0; i < count; ++i) {
    const Token v = g.chance(85) ? g.pick(goodSeeds) : g.pick(badSeeds);
    switch (g.below(10)) {
      case 0:
        o.push_back(none("--help"));
        break;
      case 1:
        o.push_back(none("--version"));
        break;
      case 2:
      case 3:
        o.push_back(none("--seed=" + v.text));
        break;
      default:
        o.push_back(none("--seed"));
        o.push_back(v);
        break;
    }
  }
  return o;
}

// What the leading options do, restated from their rules: --help and --version end the run at
// once, --seed N and --seed=N take a whole signed 64-bit decimal, anything else ends them.
enum class Options { help, version, badSeed, positional };

bool wholeSeed(const std::string& s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return false;
  for (std::size_t k = i; k < s.size(); ++k)
    if (s[k] < '0' || s[k] > '9') return false;
  std::string digits = s.substr(i);
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
  const std::string limit = negative ? "9223372036854775808" : "9223372036854775807";
  return digits.size() < limit.size() || (digits.size() == limit.size() && digits <= limit);
}

Options readOptions(const std::vector<Token>& args, std::size_t& first) {
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i].text;
    if (a == "--help") return Options::help;
    if (a == "--version") return Options::version;
    std::string value;
    if (a == "--seed") {
      value = i + 1 < args.size() ? args[++i].text : "";
    } else if (a.rfind("--seed=", 0) == 0) {
      value = a.substr(7);
    } else {
      break;
    }
    if (!wholeSeed(value)) return Options::badSeed;
  }
  first = i;
  return Options::positional;
}

// Every run must stay small: step counts up to a few thousand (or 2^63 and more, which run no
// step), a handful of agents, or sizes so large that memory is refused at once on any machine.
constexpr uint64_t maxSteps = 2000;
constexpr double refusedSize = 1e12;

bool smallTime(const Token& t) {
  return !t.asUnsigned || *t.asUnsigned <= maxSteps || *t.asUnsigned >= twoTo63;
}

uint32_t low32(uint64_t v) { return static_cast<uint32_t>(v); }

bool small(Program p, const std::vector<Token>& pos) {
  if (pos.size() > 0 && !smallTime(pos[0])) return false;
  if (pos.size() > 1 && !smallTime(pos[1])) return false;
  if (pos.size() < 3) return true;
  if (p == Program::nolattice) {
    if (!pos[2].asSigned) return true;
    const int64_t n = *pos[2].asSigned;
    return n <= 200 || static_cast<double>(n) >= refusedSize;
  }
  if (p == Program::smallworld) {
    if (pos.size() < 4 || !pos[2].asUnsigned || !pos[3].asUnsigned) return true;
    const double side = low32(*pos[2].asUnsigned);
    const double dim = low32(*pos[3].asUnsigned);
    const double n = dim <= 1 ? side : std::pow(side, dim);
    return n <= 300 || n >= refusedSize;
  }
  if (!pos[2].asSigned) return true;
  const int64_t n = *pos[2].asSigned;
  if (n <= 0 || static_cast<double>(n) >= refusedSize) return true;
  if (pos.size() < 4 || !pos[3].asFloat) return true;
  const double k = *pos[3].asFloat;
  if (!std::isfinite(k)) return true;
  return (n <= 60 && k <= 10) || static_cast<double>(n) * k >= refusedSize;
}

struct Line {
  Program program;
  std::string argv0;
  std::vector<Token> args;
};

std::string shown(const std::string& s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t run = 1;
    while (i + run < s.size() && s[i + run] == s[i]) ++run;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::string one;
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      one = std::string(1, static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      one = buf;
    }
    if (run > 8) {
      out += "<" + std::to_string(run) + " x " + one + ">";
      i += run;
    } else {
      out += one;
      ++i;
    }
  }
  return out + "\"";
}

std::string shown(const Line& l) {
  std::string s = infos[static_cast<int>(l.program)].name;
  if (l.argv0 != infos[static_cast<int>(l.program)].name) s += " (argv[0] " + shown(l.argv0) + ")";
  for (const Token& t : l.args) s += " " + shown(t.text);
  return s;
}

Line generate(Generator& g, Program p) {
  static const std::vector<Token> hostile = hostileTokens();
  for (;;) {
    Line l{p, infos[static_cast<int>(p)].name, validLine(g, p)};
    std::vector<Token>& a = l.args;
    const int mutations = static_cast<int>(g.below(4));
    for (int m = 0; m < mutations; ++m) {
      const std::size_t at = a.empty() ? 0 : g.below(a.size());
      switch (g.below(9)) {
        case 0:
        case 1:
        case 2:  // a hostile argument in place of a good one
          if (!a.empty()) a[at] = g.chance(30) ? decorate(g, g.pick(hostile)) : g.pick(hostile);
          break;
        case 3:
        case 4:  // a good argument dressed up
          if (!a.empty()) a[at] = decorate(g, a[at]);
          break;
        case 5:  // a missing argument
          if (!a.empty()) a.erase(a.begin() + static_cast<std::ptrdiff_t>(at));
          break;
        case 6:  // an extra argument
          a.insert(a.begin() + static_cast<std::ptrdiff_t>(g.below(a.size() + 1)),
                   g.chance(50) ? g.pick(hostile) : decimal(g.below(5)));
          break;
        case 7:  // a cut-off line
          a.resize(g.below(a.size() + 1));
          break;
        default:  // two arguments swapped
          if (a.size() > 1) std::swap(a[at], a[g.below(a.size())]);
          break;
      }
    }
    if (g.chance(75)) {
      std::vector<Token> o = optionTokens(g);
      a.insert(a.begin(), o.begin(), o.end());
    }
    if (g.chance(3)) l.argv0 = std::string(3000, 'a') + "/" + l.argv0;
    if (g.chance(3)) l.argv0 = "cultura-\xc3\xb1\xff";
    std::size_t first = 0;
    if (readOptions(a, first) != Options::positional) return l;
    if (small(p, std::vector<Token>(a.begin() + static_cast<std::ptrdiff_t>(first), a.end()))) return l;
  }
}

bool digitsFrom(const std::string& s, std::size_t& i) {
  const std::size_t start = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  return i > start;
}

// "%i\t%.3lf\t%i\t%lf\t%lf": whole numbers, then 3 and 6 decimals. The field may print as
// -0.000 when B was read from "-0".
bool isResultLine(const std::string& s) {
  static const int decimals[] = {-1, 3, -1, 6, 6};
  std::size_t i = 0;
  for (int field = 0; field < 5; ++field) {
    if (field > 0 && (i >= s.size() || s[i++] != '\t')) return false;
    if (i < s.size() && s[i] == '-' && field < 3) ++i;
    if (!digitsFrom(s, i)) return false;
    if (decimals[field] < 0) continue;
    if (i >= s.size() || s[i++] != '.') return false;
    const std::size_t start = i;
    if (!digitsFrom(s, i) || i - start != static_cast<std::size_t>(decimals[field])) return false;
  }
  return i == s.size();
}

bool isDiagnosticLine(const std::string& s) {
  std::size_t i = 7;
  return s.rfind("Error: ", 0) == 0 && digitsFrom(s, i) && s.compare(i, 31, "-th arguments doesn't look like") == 0;
}

bool isFallaLine(const std::string& s) {
  std::size_t i = 7;
  return s.rfind("FALLA: ", 0) == 0 && digitsFrom(s, i) && i == s.size();
}

std::vector<std::string> linesOf(const std::string& s) {
  std::vector<std::string> v;
  std::size_t start = 0;
  while (start < s.size()) {
    const std::size_t end = s.find('\n', start);
    v.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return v;
}

// Checks one finished run against what every command line must end in; returns the faults.
std::string judge(const Line& l, const ProgramRun& r) {
  std::ostringstream why;
  const ProgramInfo& info = infos[static_cast<int>(l.program)];
  if (r.status > 128) {
    why << "ended by signal " << r.status - 128;
    return why.str();
  }
  if (r.status != 0 && r.status != 1 && r.status != 2 && r.status != 7 && r.status != 10)
    why << "status " << r.status << "; ";
  const char* fatal = fatalText(r.status);
  // Arguments read only in part are warned about first, one line each (their wording is
  // checked against sscanf by the comparisons with the plain model).
  std::string err = r.err;
  while (r.status != 1 && err.rfind("Warning: ", 0) == 0 && err.find('\n') != std::string::npos)
    err.erase(0, err.find('\n') + 1);
  if (fatal ? err != fatal : !err.empty()) why << "standard error " << shown(r.err) << "; ";
  if (!r.out.empty() && r.out.back() != '\n') why << "output does not end with a line break; ";
  const std::vector<std::string> out = linesOf(r.out);

  std::size_t first = 0;
  switch (readOptions(l.args, first)) {
    case Options::help:
      if (r.status != 0 || r.out.rfind(std::string("Usage: ") + info.name + " [options] simT tranT", 0) != 0 ||
          out.empty() || out.back() != "The options watch a run and never change what it computes or prints.")
        why << "not the usage text; ";
      return why.str();
    case Options::version:
      if (r.status != 0 || out.size() != 1 || out[0].rfind(std::string(info.name) + " ", 0) != 0)
        why << "not the version line; ";
      return why.str();
    case Options::badSeed:
      if (r.status != 1 || out.size() != 1 || out[0].rfind("Error: --seed needs a signed 64-bit decimal number", 0) != 0)
        why << "not the seed diagnostic; ";
      return why.str();
    case Options::positional:
      break;
  }
  const std::vector<Token> pos(l.args.begin() + static_cast<std::ptrdiff_t>(first), l.args.end());
  const std::size_t m = pos.size();
  if (m < 3) {
    if (r.status != 1 || r.out != "Error: " + l.argv0 + " simTime tranTime spaceParams dynParams\n")
      why << "not the too-few-arguments line; ";
    return why.str();
  }
  if (!pos[0].asUnsigned) {
    if (r.status != 1 || r.out != "Error: First argument doesn't looks like a time\n") why << "simT accepted; ";
    return why.str();
  }
  if (!pos[1].asUnsigned) {
    if (r.status != 1 || r.out != "Error: Second argument doesn't looks like a time\n") why << "tranT accepted; ";
    return why.str();
  }
  const std::string times = timeHeader(std::to_string(*pos[0].asUnsigned), std::to_string(*pos[1].asUnsigned));
  if (r.out.rfind(times, 0) != 0) why << "time header differs from " << shown(times) << "; ";
  // Error 2 may come while the arguments are read; anything later needs the exact count.
  if (m != static_cast<std::size_t>(info.positional) && r.status != 1 && r.status != 2)
    why << "wrong argument count accepted; ";

  const std::string syntax = std::string("Syntax error:\t") + l.argv0 + " simT tranT";
  const bool allHeaders = std::find(out.begin(), out.end(), "# Static Network") != out.end();
  if (r.status == 1) {
    // Headers, then at most one module diagnostic, the driver's line and the syntax line.
    std::size_t i = 0;
    while (i < out.size() && (out[i].rfind("#", 0) == 0 || isFallaLine(out[i]))) ++i;
    if (i < out.size() && isDiagnosticLine(out[i])) ++i;
    static const char* const driverLines[] = {"Error reading space parameters", "Error reading dynamic parameters",
                                              "Error reading network dynamic parameters", "Error: To many parameters"};
    const bool driverLine = i < out.size() && std::find(std::begin(driverLines), std::end(driverLines), out[i]) != std::end(driverLines);
    if (!driverLine || i + 2 != out.size() || out[i + 1].rfind(syntax, 0) != 0) {
      why << "status 1 without the driver's line and the syntax line at the end; ";
    } else {
      const bool space = out[i] == driverLines[0];
      const std::string& s = out[i + 1];
      if (space != (s.size() >= 10 && s.compare(s.size() - 10, 10, " dynParams") == 0))
        why << "syntax line ending; ";
      if (out[i] == driverLines[3] && (m <= static_cast<std::size_t>(info.positional) || !allHeaders))
        why << "too-many line without surplus arguments; ";
    }
    return why.str();
  }
  // A run or a fatal error: header lines, the build report, at most one result line.
  int results = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i].rfind("#", 0) == 0 || isFallaLine(out[i])) {
      if (results > 0) why << "header after the result; ";
      continue;
    }
    if (isResultLine(out[i])) {
      ++results;
      continue;
    }
    why << "unexpected line " << shown(out[i]) << "; ";
  }
  if (r.status != 0) {
    if (results != 0) why << "result line before a fatal error; ";
    if (r.status == 7 && !allHeaders) why << "error 7 before every header; ";
    if (r.status == 10 && (l.program != Program::deltarandom || out.empty() || !isFallaLine(out.back())))
      why << "error 10 without its build report; ";
    return why.str();
  }
  if (!allHeaders) why << "run without every header; ";
  const uint64_t sim = *pos[0].asUnsigned;
  const uint64_t tran = *pos[1].asUnsigned;
  // A measured phase of 1 to 2^63 - 1 steps ends with the result; none with 2^63 or more. With
  // simT 0 an early end in a transient step moves the statistics past t_sim.
  const bool maybeNone = sim >= twoTo63 || (sim == 0 && tran != 0 && tran < twoTo63);
  const bool mustNone = sim >= twoTo63;
  if (results > 1 || (results == 0 && !maybeNone) || (results == 1 && mustNone))
    why << results << " result lines; ";
  if (results == 1) {
    // The result repeats Features and Traits from the header.
    std::string features, traits;
    for (const std::string& s : out) {
      if (s.rfind("#\tFeatures: ", 0) == 0) features = s.substr(12);
      if (s.rfind("#\tTraits:  ", 0) == 0) traits = s.substr(11);
    }
    const std::string& last = out.back();
    if (last.rfind(features + "\t", 0) != 0 || last.find("\t" + traits + "\t") == std::string::npos)
      why << "result line does not repeat Features and Traits; ";
  }
  return why.str();
}

// Lines per program: three programs together pass ten thousand.
constexpr int linesPerProgram = 3400;
constexpr uint64_t defaultSeed = 20240601;

uint64_t generatorSeed() {
  const char* s = std::getenv("KOVRA_ROBUST_SEED");
  return s ? std::strtoull(s, nullptr, 10) : defaultSeed;
}

// Runs the program's share of the generated lines, four children at a time, and reports
// every line that did not end cleanly.
void runMutatedLines(Program p) {
  const uint64_t seed = generatorSeed() + static_cast<uint64_t>(p);
  std::printf("generator seed %llu (set KOVRA_ROBUST_SEED to replay another)\n",
              static_cast<unsigned long long>(generatorSeed()));
  Generator g{seed};
  std::vector<Line> lines;
  for (int i = 0; i < linesPerProgram; ++i) lines.push_back(generate(g, p));

  // A child that runs for a long time is a hang: it is stopped by its CPU limit, which it
  // inherits, and shows up as a signal.
  rlimit old{};
  getrlimit(RLIMIT_CPU, &old);
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  rlimit capped = old;
  const rlim_t childCpu = 20;
  capped.rlim_cur = std::min<rlim_t>(old.rlim_max, static_cast<rlim_t>(self.ru_utime.tv_sec + self.ru_stime.tv_sec) + 300 + childCpu);
  setrlimit(RLIMIT_CPU, &capped);

  const std::string path = std::string(KOVRA_BIN_DIR) + "/" + infos[static_cast<int>(p)].name;
  std::atomic<std::size_t> nextLine{0};
  std::mutex lock;
  std::vector<std::string> faults;
  std::atomic<int> byStatus[11] = {};
  auto worker = [&] {
    for (std::size_t i; (i = nextLine++) < lines.size();) {
      std::vector<std::string> args;
      for (const Token& t : lines[i].args) args.push_back(t.text);
      const ProgramRun r = runProgram(path, args, lines[i].argv0);
      const std::string why = judge(lines[i], r);
      if (r.status >= 0 && r.status <= 10) ++byStatus[r.status];
      if (!why.empty()) {
        std::lock_guard<std::mutex> hold(lock);
        faults.push_back("line " + std::to_string(i) + ": " + shown(lines[i]) + "\n  " + why + "\n  status " +
                         std::to_string(r.status) + ", output " + shown(r.out.substr(0, 2000)) + "\n  error " +
                         shown(r.err.substr(0, 2000)));
      }
    }
  };
  std::vector<std::thread> pool;
  for (int w = 0; w < 4; ++w) pool.emplace_back(worker);
  for (std::thread& t : pool) t.join();
  setrlimit(RLIMIT_CPU, &old);
  std::printf("ended with status 0: %d, 1: %d, 2: %d, 7: %d, 10: %d\n", byStatus[0].load(), byStatus[1].load(),
              byStatus[2].load(), byStatus[7].load(), byStatus[10].load());

  for (std::size_t i = 0; i < faults.size() && i < 40; ++i)
    ADD_FAILURE() << "generator seed " << seed << ", " << faults[i];
  EXPECT_TRUE(faults.empty()) << faults.size() << " of " << lines.size() << " lines failed (generator seed "
                              << seed << ")";
}

TEST(MutatedCommandLines, NoLattice) { runMutatedLines(Program::nolattice); }
TEST(MutatedCommandLines, SmallWorld) { runMutatedLines(Program::smallworld); }
TEST(MutatedCommandLines, DeltaRandom) { runMutatedLines(Program::deltarandom); }

// The leading options restated above agree with a few lines worked out by hand, so that the
// generator's predictions rest on something checked.
TEST(MutatedCommandLines, OptionModel) {
  struct Case {
    std::vector<std::string> args;
    Options want;
  };
  const Case cases[] = {
      {{"--seed", "5", "1"}, Options::positional},                  // seed taken, then simT
      {{"--seed=-9223372036854775808", "1"}, Options::positional},  // the lowest seed
      {{"--seed", "9223372036854775808"}, Options::badSeed},         // one past the highest
      {{"--seed"}, Options::badSeed},                                // no value: an empty one
      {{"--seed", "--help"}, Options::badSeed},                      // the value is taken as text
      {{"--seed", "1", "--version"}, Options::version},              // options go on after a seed
      {{"1", "--help"}, Options::positional},                        // past simT it is an argument
      {{"--seed= 1"}, Options::badSeed},                             // no blanks in a seed
  };
  for (const Case& c : cases) {
    std::vector<Token> t;
    for (const std::string& s : c.args) t.push_back(none(s));
    std::size_t first = 0;
    EXPECT_EQ(readOptions(t, first), c.want) << c.args.front() << " ...";
  }
}

}  // namespace
