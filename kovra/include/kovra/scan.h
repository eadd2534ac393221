// Argument conversions that follow the C scanning formats the command line is defined by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Each returns false when the text yields no number. Leading white space is skipped, an
// optional sign is read, and the conversion stops at the first character that cannot
// continue the number, whatever follows ("12abc" reads as 12).

// "%llu": a minus sign negates modulo 2^64; values beyond the range saturate.
bool scanULL(const char* s, uint64_t& value);
// "%u": read as "%llu", then reduced modulo 2^32.
bool scanUnsigned(const char* s, uint32_t& value);
// "%ld": values beyond the signed 64-bit range saturate.
bool scanLong(const char* s, int64_t& value);
// "%f" and "%lf": decimal, hexadecimal, infinity and NaN forms.
bool scanFloat(const char* s, float& value);
bool scanDouble(const char* s, double& value);
// "%c": the first character, blank or not; fails only on an empty text.
bool scanChar(const char* s, char& value);

// The texts that the conversions above read only in part (whose value they took from the
// first `used` characters and not the rest), in the order they were read.
struct PartialRead {
  const char* text;
  std::size_t used;
};
const std::vector<PartialRead>& partialReads();
void forgetPartialReads();

// The whole text as a signed 64-bit decimal number, nothing before or after it.
bool scanSeed(const char* s, int64_t& value);
