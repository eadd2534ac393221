// Files written whole: a temporary name beside the target, flushed to disk, then renamed.
#pragma once

#include <string>

// Writes bytes to path whole or not at all. False, with the reason in err, when anything
// fails; then no temporary file is left behind and path is untouched.
bool writeWhole(const std::string& path, const std::string& bytes, std::string& err);

// Whether writeWhole could create its file for path (checked before a run starts, so that a
// bad path is refused before any step). False with the reason in err.
bool canCreate(const std::string& path, std::string& err);
