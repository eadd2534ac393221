// Files for the tests: whole-file reads and writes, and a scratch directory removed afterwards.
#pragma once

#include <set>
#include <string>
#include <vector>

// The whole content of a file ("" when it cannot be read).
std::string readText(const std::string& path);

// Replaces the file's content by text.
void writeText(const std::string& path, const std::string& text);

// Whether anything exists at path.
bool exists(const std::string& path);

// The lines of a text, without their line ends.
std::vector<std::string> linesOf(const std::string& text);

// A fresh directory under the test temporary directory, removed with its contents at the end
// (kept when the test failed, so that its files can be looked at).
class Scratch {
 public:
  explicit Scratch(const std::string& prefix = "scratch");
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  const std::string& dir() const { return dir_; }
  // Names directly inside the directory, or inside sub, sorted.
  std::set<std::string> names(const std::string& sub = "") const;
  // Removes everything inside the directory.
  void clear() const;

 private:
  std::string dir_;
};
