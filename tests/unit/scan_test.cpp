// Argument conversions: each must read what the C library's scanning format reads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "kovra/scan.h"

namespace {

// Inputs that probe the corners of the formats: trailing text, blanks, signs, overflow,
// hexadecimal prefixes, exponents without digits, and the texts of infinity and NaN.
const std::vector<std::string> inputs = {
    "12abc", "  +5", "-1", "4294967296", "4294967295", "4294967297", "-4294967297",
    "18446744073709551615", "18446744073709551616", "99999999999999999999999",
    "-18446744073709551615", "-18446744073709551616", "9223372036854775807",
    "9223372036854775808", "-9223372036854775808", "-9223372036854775809", "0x10", "0x", "0X1F",
    "0xg", "1e", "1e+", "1e5", "1E-2", "nan", "NaN", "nan(12)", "nanx", "inf", "-inf",
    "infinity", "INFx", "-.5", ".5", "5.", ".", "", " ", "  ", "\t7", "\n8", "+", "-", "- 5",
    "+-3", "--3", "3x", "00012", "1.5e3x", "0x1p-1", "0x1.8p1", "0x1P", "  0x", "-0x", "1e-400",
    "1e400", "-0", "0.1", "2.5e-3", "abc", "x12"};

std::string shown(const std::string& s) { return "input \"" + s + "\""; }

// Equal as numbers, or both NaN with the same sign bit.
bool sameFloating(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

template <class T>
bool sameReading(T a, T b) {
  if constexpr (std::is_floating_point_v<T>) {
    return sameFloating(static_cast<double>(a), static_cast<double>(b));
  } else {
    return a == b;
  }
}

// Reads s with the C library's sscanf in `format` (into a Lib) and with Convert (into an
// Ours of the same width); "" when both refuse it or both read the same value, else what
// differs.
template <class Lib, class Ours, bool (*Convert)(const char*, Ours&)>
std::string disagreement(const char* format, const char* s) {
  Lib expected{};
  const bool libraryReads = std::sscanf(s, format, &expected) == 1;
  Ours got{};
  const bool reads = Convert(s, got);
  if (reads != libraryReads) return reads ? "read, where sscanf refuses it" : "refused, where sscanf reads it";
  if (reads && !sameReading(got, static_cast<Ours>(expected)))
    return "read " + testing::PrintToString(got) + ", sscanf " + testing::PrintToString(expected);
  return "";
}

TEST(ScanFormats, EveryConversionReadsLikeScanf) {
  struct Conversion {
    const char* format;  // the C library's format the conversion must follow
    std::string (*compare)(const char* format, const char* s);  // its disagreement on s
  };
  const Conversion conversions[] = {
      {"%llu", disagreement<unsigned long long, uint64_t, scanULL>},
      {"%u", disagreement<unsigned, uint32_t, scanUnsigned>},
      {"%ld", disagreement<long, int64_t, scanLong>},
      {"%f", disagreement<float, float, scanFloat>},
      {"%lf", disagreement<double, double, scanDouble>},
      {"%c", disagreement<char, char, scanChar>},
  };
  for (const Conversion& c : conversions)
    for (const std::string& s : inputs) EXPECT_EQ(c.compare(c.format, s.c_str()), "") << c.format << " " << shown(s);
}

TEST(ScanFormats, KnownReadings) {
  // Worked out from the format rules, independently of the library on this machine.
  uint64_t ull = 0;
  ASSERT_TRUE(scanULL("12abc", ull));
  EXPECT_EQ(ull, 12u);  // stops at the first non-digit
  ASSERT_TRUE(scanULL("-1", ull));
  EXPECT_EQ(ull, 18446744073709551615ull);  // negation modulo 2^64
  ASSERT_TRUE(scanULL("  +5", ull));
  EXPECT_EQ(ull, 5u);
  ASSERT_TRUE(scanULL("0x10", ull));
  EXPECT_EQ(ull, 0u);  // decimal only: the x ends the number
  EXPECT_FALSE(scanULL("abc", ull));
  EXPECT_FALSE(scanULL("- 5", ull));

  uint32_t u = 7;
  ASSERT_TRUE(scanUnsigned("4294967296", u));
  EXPECT_EQ(u, 0u);  // 2^32 reduced modulo 2^32
  ASSERT_TRUE(scanUnsigned("3x", u));
  EXPECT_EQ(u, 3u);

  int64_t l = 0;
  ASSERT_TRUE(scanLong("-7", l));
  EXPECT_EQ(l, -7);
  ASSERT_TRUE(scanLong("250x", l));
  EXPECT_EQ(l, 250);

  double d = 0;
  ASSERT_TRUE(scanDouble("-.5", d));
  EXPECT_EQ(d, -0.5);
  ASSERT_TRUE(scanDouble("nan", d));
  EXPECT_TRUE(std::isnan(d));
  ASSERT_TRUE(scanDouble("inf", d));
  EXPECT_TRUE(std::isinf(d));
  ASSERT_TRUE(scanDouble("0x1p-1", d));
  EXPECT_EQ(d, 0.5);
  EXPECT_FALSE(scanDouble("", d));
  EXPECT_FALSE(scanDouble(" ", d));
  EXPECT_FALSE(scanDouble("+", d));
  EXPECT_FALSE(scanDouble(".", d));

  char c = 0;
  ASSERT_TRUE(scanChar(" x", c));
  EXPECT_EQ(c, ' ');  // "%c" does not skip blanks
  EXPECT_FALSE(scanChar("", c));
}

TEST(ScanSeed, AcceptsWholeSignedDecimals) {
  struct Case {
    const char* text;
    int64_t value;  // the decimal number written out
  };
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"007", 7},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
  };
  for (const Case& c : cases) {
    int64_t v = 1;
    ASSERT_TRUE(scanSeed(c.text, v)) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
}

TEST(ScanSeed, RefusesAnythingElse) {
  const char* const refused[] = {
      "",                      // nothing
      "abc",                   // no digits
      "12abc",                 // trailing text, which "%ld" would accept
      "12 ",                   // trailing blank
      " 12",                   // leading blank
      "+",                     // sign alone
      "-",
      "--5",
      "+-5",
      "- 5",
      "0x10",                  // not decimal
      "1e3",
      "1.5",
      "9223372036854775808",   // one above the signed 64-bit range
      "-9223372036854775809",  // one below it
      "99999999999999999999",
  };
  for (const char* s : refused) {
    int64_t v = 0;
    EXPECT_FALSE(scanSeed(s, v)) << "input \"" << s << "\"";
  }
}

}  // namespace
