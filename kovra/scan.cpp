// Argument conversions with the rules of the C scanning formats.
#include "kovra/scan.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

// Each scan here converts the leading part of a text that fits its type, and sets value only when
// it returns true. Characters left over do not fail a scan but add an entry to this shared list,
// which grows until forgetPartialReads empties it; scanSeed refuses them instead.
std::vector<PartialRead> partial;

// Notes a text that a successful scan did not read to its end.
void noteRest(const char* s, const char* end) {
  if (*end != '\0') partial.push_back({s, static_cast<std::size_t>(end - s)});
}

const char* skipBlanks(const char* s) {
  while (std::isspace(static_cast<unsigned char>(*s))) ++s;
  return s;
}

// The floating formats give up on "0x" without hexadecimal digits, where strtod
// would take the "0" alone.
bool hexPrefixWithoutDigits(const char* s, const char* end) {
  s = skipBlanks(s);
  if (*s == '+' || *s == '-') ++s;
  // For "-0x", s now stands on the 0, and an end just past it shows that the x was not consumed;
  // for "0x1" end lies further on.
  return s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && end == s + 1;
}

}  // namespace

bool scanULL(const char* s, uint64_t& value) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(s, &end, 10);
  if (end == s) return false;
  noteRest(s, end);
  value = v;
  return true;
}

bool scanUnsigned(const char* s, uint32_t& value) {
  uint64_t v = 0;
  if (!scanULL(s, v)) return false;
  // Keeps the low 32 bits: "4294967297" gives 1, and "-1", which strtoull wraps to 2^64 - 1, gives
  // 4294967295.
  value = static_cast<uint32_t>(v);
  return true;
}

bool scanLong(const char* s, int64_t& value) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(s, &end, 10);
  if (end == s) return false;
  noteRest(s, end);
  value = v;
  return true;
}

bool scanFloat(const char* s, float& value) {
  char* end = nullptr;
  const float v = std::strtof(s, &end);
  if (end == s || hexPrefixWithoutDigits(s, end)) return false;
  noteRest(s, end);
  value = v;
  return true;
}

bool scanDouble(const char* s, double& value) {
  char* end = nullptr;
  const double v = std::strtod(s, &end);
  if (end == s || hexPrefixWithoutDigits(s, end)) return false;
  noteRest(s, end);
  value = v;
  return true;
}

bool scanChar(const char* s, char& value) {
  if (s[0] == '\0') return false;
  // Blanks are not skipped, so " a" yields the blank and notes the rest.
  noteRest(s, s + 1);
  value = s[0];
  return true;
}

const std::vector<PartialRead>& partialReads() { return partial; }

void forgetPartialReads() { partial.clear(); }

bool scanSeed(const char* s, int64_t& value) {
  const char* p = s;
  if (*p == '+' || *p == '-') ++p;
  // Refuses leading blanks, which strtoll would skip, and ensures it finds a digit.
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(s, &end, 10);
  // Out-of-range numbers fail here, where scanLong takes the clamped limit.
  if (errno == ERANGE || *end != '\0') return false;
  value = v;
  return true;
}
