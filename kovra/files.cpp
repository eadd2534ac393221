// Files of a run: outputs written whole, what a path names, inputs read within their size.
#include "kovra/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

namespace {

// The mode a file created with open(..., 0666) would get: mkstemp makes 0600 whatever the umask.
// The umask is read from /proc, as umask() can only be read by changing it.
mode_t createdMode() {
  unsigned mask = 022;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (std::sscanf(line.c_str(), "Umask: %o", &mask) == 1) break;
  return static_cast<mode_t>(0666u & ~mask);
}

std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// err = "what name: reason". code is errno as the failing call left it, read by the caller
// before any string is built, as building one may change errno.
bool failed(std::string& err, const char* what, const std::string& name, int code) {
  err = std::string(what) + " " + shown(name) + ": " + std::strerror(code);
  return false;
}

// Makes a rename in dir survive a crash. The file is already in place when this runs, so a
// failure here is not reported: the write itself succeeded.
void syncDirectory(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

bool writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

constexpr char kSuffixLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kSuffixLength = 6;  // as mkstemp's XXXXXX

bool isSuffixLetter(char c) { return std::strchr(kSuffixLetters, c) != nullptr && c != '\0'; }

// Six letters or digits for a temporary name; a clash is tried again by the caller.
std::string randomSuffix() {
  unsigned char raw[kSuffixLength] = {};
  if (getrandom(raw, sizeof raw, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof raw)) {
    static uint64_t calls = 0;
    uint64_t mix = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                   (static_cast<uint64_t>(getpid()) << 32) ^ (++calls * 0x9E3779B97F4A7C15ull);
    for (unsigned char& r : raw) {
      mix ^= mix >> 29;
      mix *= 0xBF58476D1CE4E5B9ull;
      r = static_cast<unsigned char>(mix >> 56);
    }
  }
  std::string s;
  for (const unsigned char r : raw) s += kSuffixLetters[r % (sizeof kSuffixLetters - 1)];
  return s;
}

// Whether name is a temporary of the file named base: base + ".tmp" + six letters or digits.
bool isTemporaryOf(const std::string& name, const std::string& base) {
  const std::size_t tail = 4 + kSuffixLength;
  if (name.size() != base.size() + tail || name.compare(0, base.size(), base) != 0 ||
      name.compare(base.size(), 4, ".tmp") != 0)
    return false;
  for (std::size_t i = name.size() - kSuffixLength; i < name.size(); ++i)
    if (!isSuffixLetter(name[i])) return false;
  return true;
}

// A temporary file beside a target path, removed again unless it was renamed over the target:
// the way of file systems without unnamed files.
class Temporary {
 public:
  Temporary() = default;
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  ~Temporary() {
    if (fd_ >= 0) close(fd_);
    if (!name_.empty()) unlink(name_.c_str());
  }

  // Creates path + ".tmpXXXXXX" with the mode a new file would get; false with the reason.
  bool create(const std::string& path, std::string& err) {
    const std::string pattern = path + ".tmpXXXXXX";
    std::string name = pattern;
    fd_ = mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) return failed(err, "cannot create", pattern, errno);
    name_ = name;
    if (fchmod(fd_, createdMode()) != 0) return failed(err, "cannot create", name_, errno);
    return true;
  }

  // Writes bytes, flushes them to the disk and closes the file; false with the reason (a full
  // disk shows here).
  bool fill(const std::string& bytes, std::string& err) {
    if (!writeAll(fd_, bytes) || fsync(fd_) != 0) return failed(err, "cannot write", name_, errno);
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) return failed(err, "cannot write", name_, errno);
    return true;
  }

  // Puts the finished file in place of path.
  bool renameTo(const std::string& path, std::string& err) {
    if (std::rename(name_.c_str(), path.c_str()) != 0) {
      const int code = errno;
      return failed(err, "cannot rename", name_ + " to " + path, code);
    }
    name_.clear();
    syncDirectory(directoryOf(path));
    return true;
  }

 private:
  int fd_ = -1;
  std::string name_;  // empty when there is no file to remove
};

// An unnamed file in the directory of a target (O_TMPFILE): a kill while it is written leaves
// nothing behind. It gets a name only for the moment between its link and its rename.
class Unnamed {
 public:
  Unnamed() = default;
  Unnamed(const Unnamed&) = delete;
  Unnamed& operator=(const Unnamed&) = delete;
  ~Unnamed() {
    if (fd_ >= 0) close(fd_);
    if (!name_.empty()) unlink(name_.c_str());
  }

  // False when the file system or the kernel has no unnamed files, or the directory refuses
  // one; the named way then says why, under the name it uses.
  bool open(const std::string& dir) {
    fd_ = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    return fd_ >= 0;
  }

  bool fill(const std::string& target, const std::string& bytes, std::string& err) {
    if (!writeAll(fd_, bytes) || fsync(fd_) != 0) return failed(err, "cannot write", target, errno);
    return true;
  }

  // Gives the file a temporary name beside target; false when it cannot be named (no /proc,
  // no right to link by descriptor), and the named way then writes it again.
  bool link(const std::string& target) {
    char byDescriptor[64];
    std::snprintf(byDescriptor, sizeof byDescriptor, "/proc/self/fd/%d", fd_);
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string name = target + ".tmp" + randomSuffix();
      if (linkat(AT_FDCWD, byDescriptor, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
          (errno != EEXIST && linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0)) {
        name_ = name;
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  bool renameTo(const std::string& target, std::string& err) {
    if (std::rename(name_.c_str(), target.c_str()) != 0) {
      const int code = errno;
      return failed(err, "cannot rename", name_ + " to " + target, code);
    }
    name_.clear();
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) return failed(err, "cannot write", target, errno);
    syncDirectory(directoryOf(target));
    return true;
  }

 private:
  int fd_ = -1;
  std::string name_;
};

// The target of path for a whole-file output, refused when it is not a file that may be
// replaced: no file name, a loop of links, or something other than a regular file.
bool wholeTarget(const std::string& path, std::string& target, std::string& err) {
  if (path.empty() || path.back() == '/') {
    err = "cannot create '" + shown(path) + "': no file name";
    return false;
  }
  if (!outputTarget(path, target, err)) return false;
  struct stat st {};
  if (stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return failed(err, "cannot create", target, EISDIR);
    err = "cannot replace " + shown(target) + ": it is " + kindOf(st.st_mode) + ", not a regular file";
    return false;
  }
  return true;
}

void removeTemporaries(const std::string& dir, const std::string& base, bool (*whole)(const std::string&)) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  if (!d) return;
  const int fd = dirfd(d.get());
  const std::size_t tail = 4 + kSuffixLength;
  while (const dirent* e = readdir(d.get())) {
    const std::string name = e->d_name;
    if (name.size() <= tail) continue;
    const std::string stem = name.substr(0, name.size() - tail);
    if (whole != nullptr ? !whole(stem) || !isTemporaryOf(name, stem) : !isTemporaryOf(name, base)) continue;
    struct stat st {};
    if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      unlinkat(fd, name.c_str(), 0);
  }
}

// What a path stands for when two are compared: an existing file by device and inode, a
// name to be made by its directory's real path and its last part.
struct FileKey {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  mode_t mode = 0;
  std::string name;
};

FileKey keyOf(const std::string& path) {
  std::string target, err;
  if (!outputTarget(path, target, err)) target = path;
  FileKey key;
  struct stat st {};
  if (stat(target.c_str(), &st) == 0) {
    key.exists = true;
    key.dev = st.st_dev;
    key.ino = st.st_ino;
    key.mode = st.st_mode;
  }
  char* real = realpath(directoryOf(target).c_str(), nullptr);
  key.name = real != nullptr ? std::string(real) + "/" + baseOf(target) : target;
  std::free(real);
  return key;
}

bool sameKey(const FileKey& a, const FileKey& b) {
  if (a.exists != b.exists) return false;
  return a.exists ? a.dev == b.dev && a.ino == b.ino : a.name == b.name;
}


bool cannotRead(const std::string& path, std::string& err) {
  const int code = errno;
  return failed(err, "cannot read", inQuotes(path), code);
}

struct Descriptor {
  explicit Descriptor(int f) : fd(f) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
  int fd;
};

bool notRegular(const std::string& path, mode_t mode, std::string& err) {
  err = inQuotes(path) + " is " + kindOf(mode) + (S_ISDIR(mode) ? "" : ", not a regular file");
  return false;
}

}  // namespace

bool outputTarget(const std::string& path, std::string& target, std::string& err) {
  std::string p = path;
  // As many links as the kernel follows in one path before it gives up with ELOOP.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      target = p;
      return true;
    }
    std::string to(PATH_MAX, '\0');
    const ssize_t n = readlink(p.c_str(), to.data(), to.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= to.size()) {
      target = p;  // unreadable: the write itself says why
      return true;
    }
    to.resize(static_cast<std::size_t>(n));
    p = to[0] == '/' ? to : directoryOf(p) + "/" + to;
  }
  return failed(err, "cannot follow", path, ELOOP);
}

bool writeWhole(const std::string& path, const std::string& bytes, std::string& err) {
  std::string target;
  if (!wholeTarget(path, target, err)) return false;
  {
    Unnamed file;
    if (file.open(directoryOf(target))) {
      if (!file.fill(target, bytes, err)) return false;
      if (file.link(target)) return file.renameTo(target, err);
    }
  }
  Temporary tmp;
  return tmp.create(target, err) && tmp.fill(bytes, err) && tmp.renameTo(target, err);
}

bool canCreate(const std::string& path, std::string& err) {
  std::string target;
  if (!wholeTarget(path, target, err)) return false;
  // A probe made and removed the way writeWhole makes its file refuses exactly what it would.
  {
    Unnamed probe;
    if (probe.open(directoryOf(target))) return true;
  }
  Temporary probe;
  return probe.create(target, err);
}

std::string kindOf(mode_t mode) {
  if (S_ISREG(mode)) return "";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "a special file";
}

void removeStaleTemporaries(const std::string& path) {
  std::string target, err;
  if (path.empty() || path.back() == '/' || !outputTarget(path, target, err)) return;
  removeTemporaries(directoryOf(target), baseOf(target), nullptr);
}

void removeStaleTemporariesIn(const std::string& dir, bool (*whole)(const std::string& name)) {
  removeTemporaries(dir, "", whole);
}

bool readRegularFile(const std::string& path, std::string& bytes, std::string& err) {
  // The kind is looked at before the open, which for a device may itself do something.
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return notRegular(path, st.st_mode, err);
  const Descriptor file{open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (file.fd < 0) return cannotRead(path, err);
  if (fstat(file.fd, &st) != 0) return cannotRead(path, err);
  if (!S_ISREG(st.st_mode)) return notRegular(path, st.st_mode, err);
  // Never more than the size it had when opened: a file that grows is read as it was.
  bytes.assign(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = read(file.fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return cannotRead(path, err);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return true;
}

std::string sharedFileRefusal(const std::vector<NamedFile>& files) {
  std::vector<FileKey> keys;
  for (const NamedFile& f : files) keys.push_back(keyOf(f.path));
  for (std::size_t a = 0; a < files.size(); ++a)
    for (std::size_t b = a + 1; b < files.size(); ++b) {
      if (files[a].mayShare == files[b].option || files[b].mayShare == files[a].option) continue;
      if (sameKey(keys[a], keys[b]))
        return "Error: " + files[a].option + " " + inQuotes(files[a].path) + " and " + files[b].option + " " +
               inQuotes(files[b].path) + " are one file";
    }
  // A file in a directory of the run's files, under a name the directory's files take.
  for (std::size_t d = 0; d < files.size(); ++d) {
    if (!files[d].isDirectory || files[d].covers == nullptr) continue;
    for (std::size_t f = 0; f < files.size(); ++f) {
      if (f == d || files[f].isDirectory) continue;
      std::string target, err;
      if (!outputTarget(files[f].path, target, err)) target = files[f].path;
      if (files[d].covers(baseOf(target)) && sameKey(keyOf(directoryOf(target)), keys[d]))
        return "Error: " + files[f].option + " " + inQuotes(files[f].path) + " is one of the files of " +
               files[d].option + " " + inQuotes(files[d].path);
    }
  }
  // Standard output and error write into the file they were given at start: a second writer,
  // or a rename over it, loses what one of them wrote. Terminals and the null device lose
  // nothing.
  const char* streamNames[] = {"standard output", "standard error"};
  for (int s = 0; s < 2; ++s) {
    struct stat st {};
    if (fstat(s + 1, &st) != 0 || S_ISCHR(st.st_mode)) continue;
    for (std::size_t f = 0; f < files.size(); ++f)
      if (files[f].output && keys[f].exists && keys[f].dev == st.st_dev && keys[f].ino == st.st_ino)
        return "Error: " + files[f].option + " " + inQuotes(files[f].path) + " is the file that " + streamNames[s] +
               " goes to";
  }
  return "";
}

std::string shown(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (u < 0x20 || u == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

std::string inQuotes(const std::string& text) { return "\"" + shown(text) + "\""; }
