// The files that the observation options write, read back for the tests.
#include "programs/observation_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

// Test helpers that start a culture program with observation options and turn the files it writes
// back into values a test can compare. A trace goes through readTrace, which splits each row with
// fieldsOf and converts the integer columns with wholeNumber. Malformed files are reported as
// non-fatal test failures, so the readers still return and callers must cope with missing rows or
// -1 sizes.
std::string programName(Culture program) {
  switch (program) {
    case Culture::nolattice:
      return "culture_nolattice";
    case Culture::smallworld:
      return "culture_smallworld";
    case Culture::deltarandom:
      return "culture_deltarandom";
  }
  return "";
}

std::string programPath(Culture program) { return std::string(KOVRA_BIN_DIR) + "/" + programName(program); }

ProgramRun runObserved(Culture program, const std::vector<std::string>& options,
                       const std::vector<std::string>& args, int64_t seed) {
  std::vector<std::string> full{"--seed", std::to_string(seed)};
  full.insert(full.end(), options.begin(), options.end());
  full.insert(full.end(), args.begin(), args.end());
  return runProgram(programPath(program), full, programName(program));
}

// Each argument is quoted so that an empty value shows up as '' in the message.
std::string describe(int64_t seed, const std::vector<std::string>& options, const std::vector<std::string>& args) {
  std::string text = "seed " + std::to_string(seed) + ":";
  for (const std::string& a : options) text += " '" + a + "'";
  for (const std::string& a : args) text += " '" + a + "'";
  return text;
}

const std::string traceHeader =
    "step\tphase\tlargest\tsecond\tgroups\tactive_links\tfield_same\tfield_active\tcopies\tend\tdomain_largest\tdomains\t"
    "last_copy\tsweeps";

// Empty fields are kept, so n tabs give n + 1 fields: "a\t\tb\t" yields "a", "", "b", "". The
// column count in readTrace relies on this, as rows may have blank columns.
std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t from = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', from);
    fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
    if (tab == std::string::npos) return fields;
    from = tab + 1;
  }
}

namespace {

// A whole decimal number and nothing else; failures are reported against the row.
int64_t wholeNumber(const std::string& text, const std::string& line) {
  std::size_t used = 0;
  int64_t v = -1;
  try {
    v = std::stoll(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // Comparing used with the length catches trailing text: "2x" parses as 2 with used 1 of 2
  // characters. Text that does not parse at all returns -1.
  if (used == 0 || used != text.size()) ADD_FAILURE() << "not a whole number: '" << text << "' in row '" << line << "'";
  return v;
}

}  // namespace

std::vector<TraceRow> readTrace(const std::string& path) {
  const std::string text = readText(path);
  std::vector<TraceRow> rows;
  if (text.empty() || text.back() != '\n') {
    ADD_FAILURE() << "trace " << path << " is empty or ends inside a row";
    return rows;
  }
  const std::vector<std::string> lines = linesOf(text);
  EXPECT_EQ(lines.front(), traceHeader) << path;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> f = fieldsOf(lines[i]);
    // The indexing up to f[13] below depends on this check; a bad row is dropped and reading goes
    // on.
    if (f.size() != 14) {
      ADD_FAILURE() << "row of " << f.size() << " columns: '" << lines[i] << "'";
      continue;
    }
    // Values are matched to TraceRow members by position, so the member order must follow
    // traceHeader. Blank domains and last_copy become -1 without a failure.
    rows.push_back({wholeNumber(f[0], lines[i]), f[1], f[2], f[3], wholeNumber(f[4], lines[i]), f[5], f[6], f[7],
                    wholeNumber(f[8], lines[i]), f[9], f[10], f[11].empty() ? -1 : wholeNumber(f[11], lines[i]),
                    f[12].empty() ? -1 : wholeNumber(f[12], lines[i]), f[13]});
  }
  return rows;
}

PngSize pngSize(const std::string& path) {
  const std::string bytes = readText(path).substr(0, 24);
  // The signature, then the IHDR chunk: length, "IHDR", width and height, big-endian.
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0) {
    ADD_FAILURE() << path << " is no PNG file";
    return {};
  }
  auto be32 = [&](std::size_t at) {
    int64_t v = 0;
    // The cast keeps bytes of 0x80 and above from counting as negative where char is signed. Bytes
    // 0, 0, 2, 0 give 2 * 256 = 512.
    for (std::size_t i = at; i < at + 4; ++i) v = v * 256 + static_cast<unsigned char>(bytes[i]);
    return v;
  };
  return {be32(16), be32(20)};
}

std::string share(int64_t count, int64_t whole) {
  // Avoids dividing by zero. Otherwise 1 of 3 gives "0.3333333333" and 9 of 9 gives "1".
  if (whole == 0) return "0";
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", static_cast<double>(count) / static_cast<double>(whole));
  return text;
}
