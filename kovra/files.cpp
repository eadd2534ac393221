// Files written whole: a temporary name beside the target, flushed to disk, then renamed.
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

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

// Makes a rename in dir survive a crash. The file is already in place when this runs, so a
// failure here is not reported: the write itself succeeded.
void syncDirectory(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// A temporary file beside a target path, removed again unless it was renamed over the target.
class Temporary {
 public:
  Temporary() = default;
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  ~Temporary() {
    if (file_ != nullptr)
      std::fclose(file_);
    else if (fd_ >= 0)
      close(fd_);
    if (!name_.empty()) unlink(name_.c_str());
  }

  // Creates path + ".tmpXXXXXX" with the mode a new file would get; false with the reason.
  bool create(const std::string& path, std::string& err) {
    if (path.empty() || path.back() == '/') {
      err = "cannot create '" + path + "': no file name";
      return false;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      return failed(err, "cannot create", path, EISDIR);
    const std::string pattern = path + ".tmpXXXXXX";
    std::string name = pattern;
    fd_ = mkstemp(name.data());
    if (fd_ < 0) return failed(err, "cannot create", pattern, errno);
    name_ = name;
    if (fchmod(fd_, createdMode()) != 0) return failed(err, "cannot create", name_, errno);
    return true;
  }

  // The file as a stream, which then owns the descriptor.
  std::FILE* stream(std::string& err) {
    file_ = fdopen(fd_, "wb");
    if (file_ == nullptr) failed(err, "cannot write", name_, errno);
    return file_;
  }

  // Flushes the stream to the disk and closes it; false with the reason (a full disk shows here).
  bool finish(std::string& err) {
    if (std::fflush(file_) != 0 || fsync(fileno(file_)) != 0)
      return failed(err, "cannot write", name_, errno);
    std::FILE* file = file_;
    file_ = nullptr;
    fd_ = -1;
    if (std::fclose(file) != 0) return failed(err, "cannot write", name_, errno);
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

  const std::string& name() const { return name_; }

 private:
  // err = "what name: reason". code is errno as the failing call left it, read by the caller
  // before any string is built, as building one may change errno.
  static bool failed(std::string& err, const char* what, const std::string& name, int code) {
    err = std::string(what) + " " + name + ": " + std::strerror(code);
    return false;
  }

  int fd_ = -1;
  std::FILE* file_ = nullptr;
  std::string name_;  // empty when there is no file to remove
};

}  // namespace

bool writeWhole(const std::string& path, const std::string& bytes, std::string& err) {
  Temporary tmp;
  if (!tmp.create(path, err)) return false;
  std::FILE* file = tmp.stream(err);
  if (file == nullptr) return false;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
    err = "cannot write " + tmp.name() + ": " + std::strerror(errno);
    return false;
  }
  return tmp.finish(err) && tmp.renameTo(path, err);
}

bool canCreate(const std::string& path, std::string& err) {
  // A probe made and removed the way writeWhole makes its file refuses exactly what it would.
  Temporary probe;
  return probe.create(path, err);
}
