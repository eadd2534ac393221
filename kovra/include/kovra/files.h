// Files of a run: outputs written whole, what a path names, inputs read within their size.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Where an output named path lands: a symbolic link in its last part is followed, link by
// link, to the name it points to, which need not exist yet. False with the reason in err
// (a loop of links).
bool outputTarget(const std::string& path, std::string& target, std::string& err);

// Writes bytes to the target of path whole or not at all: into an unnamed file in the
// target's directory where the file system allows it (a temporary name beside the target
// otherwise), flushed to disk, then renamed over the target. An existing target that is not
// a regular file is refused. False, with the reason in err, when anything fails; then no
// temporary file is left behind and the target is untouched.
bool writeWhole(const std::string& path, const std::string& bytes, std::string& err);

// Whether writeWhole could create its file for path (checked before a run starts, so that a
// bad path is refused before any step). False with the reason in err.
bool canCreate(const std::string& path, std::string& err);

// What a path names that is not a regular file, as words ("a directory", "a FIFO", ...);
// "" for a regular file.
std::string kindOf(mode_t mode);

// Removes the temporaries writeWhole left beside the target of path when a kill ended it
// mid-write: regular files named exactly TARGET.tmp and six letters or digits.
void removeStaleTemporaries(const std::string& path);
// The same inside dir, for every name that whole(name) accepts as one of the run's files.
void removeStaleTemporariesIn(const std::string& dir, bool (*whole)(const std::string& name));

// Reads a regular file whole, never more than its size when opened; a FIFO, a device or a
// directory is refused without blocking. False with the reason in err, a phrase that names
// the path ("\"PATH\" is a directory", "cannot read \"PATH\": reason").
bool readRegularFile(const std::string& path, std::string& bytes, std::string& err);

// One file a run writes or reads: the option that names it and the path.
struct NamedFile {
  std::string option;  // "--trace", ...
  std::string path;
  bool isDirectory = false;                           // a directory of files such as --frames
  bool (*covers)(const std::string& name) = nullptr;  // names a directory's files take
  bool output = true;                                 // false for a file the run only reads
  std::string mayShare;  // the option of a file this one may be (--resume for --checkpoint)
};

// "" when no two of the files are one file, else the line that refuses the first pair found.
// Existing paths are compared by device and inode, others by the name they resolve to; a
// directory also stands for the names in it that it covers; a file that standard output or
// standard error already goes to counts as taken.
std::string sharedFileRefusal(const std::vector<NamedFile>& files);

// The text as one line: control characters and the backslash escaped, so that a file name or a
// field of a file cannot start another line of the output.
std::string shown(const std::string& text);

// The text shown() between double quotes: how a message names a file or a value it refuses.
std::string inQuotes(const std::string& text);
