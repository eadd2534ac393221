// Files for the tests.
#include "support/scratch.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

// Reads and writes whole files in binary, and keeps a Scratch directory for as long as its object
// lives, or longer when the test failed. A missing file reads as empty text, just like an empty
// one; exists tells the two apart.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

bool exists(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as existing.
  return fs::exists(fs::symlink_status(path, ec));
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

Scratch::Scratch(const std::string& prefix) {
  std::string pattern = ::testing::TempDir() + prefix + "_XXXXXX";
  // mkdtemp fills in the X's in place, so pattern then holds the real name.
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot make a directory from " << pattern;
  dir_ = pattern;
}

Scratch::~Scratch() {
  if (::testing::Test::HasFailure()) return;
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

std::set<std::string> Scratch::names(const std::string& sub) const {
  std::set<std::string> found;
  std::error_code ec;
  // With ec, a missing directory gives no entries instead of throwing.
  for (const auto& entry : fs::directory_iterator(sub.empty() ? dir_ : path(sub), ec))
    found.insert(entry.path().filename().string());
  return found;
}

void Scratch::clear() const {
  for (const std::string& name : names()) {
    std::error_code ignored;
    fs::remove_all(path(name), ignored);
  }
}
