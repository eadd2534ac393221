// Files of a sweep: regular files only, reads bounded by their size, name limits, run locks.
#include "sweep/sweep.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace sweep {

namespace {

// Why a file of this mode is refused where a regular file is needed.
std::string notRegular(mode_t mode) {
  if (S_ISDIR(mode)) return "is a directory";
  const char* kind = S_ISCHR(mode)    ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                     : S_ISFIFO(mode) ? "a FIFO"
                     : S_ISSOCK(mode) ? "a socket"
                                      : "a special file";
  return std::string("is ") + kind + ", not a regular file";
}

std::string errorText(const char* what, int code) { return std::string(what) + ": " + std::strerror(code); }

// Reads up to n bytes at offset into text; the bytes read, or -1 with errno.
ssize_t readAt(int fd, std::string& text, size_t n, off_t offset) {
  size_t done = 0;
  char buffer[1 << 16];
  while (done < n) {
    const size_t want = std::min(sizeof buffer, n - done);
    const ssize_t got = pread(fd, buffer, want, offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;  // the file shrank while it was read
    text.append(buffer, static_cast<size_t>(got));
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

int openRegular(const std::string& path, int flags, std::string& err, mode_t mode) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    err = notRegular(st.st_mode);
    errno = 0;
    return -1;
  }
  // O_NONBLOCK keeps the open of a FIFO put there since from waiting for its other end.
  const int fd = open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) {
    err = errno == EISDIR ? "is a directory" : errorText("cannot be opened", errno);
    return -1;
  }
  if (fstat(fd, &st) != 0) {
    err = errorText("cannot be read", errno);
    close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    err = notRegular(st.st_mode);
    close(fd);
    errno = 0;
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool readOpenFile(int fd, std::string& text, std::string& err) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    err = errorText("cannot be read", errno);
    return false;
  }
  const auto size = static_cast<uint64_t>(st.st_size);
  if (size > text.max_size() - text.size()) throw std::bad_alloc();
  // The size comes from outside: the memory is asked for without a throw first, so that a file
  // larger than the memory ends the way every lack of memory does (main's one line), not in an
  // abort of the allocator.
  void* room = ::operator new(text.size() + static_cast<size_t>(size) + 1, std::nothrow);
  if (room == nullptr) throw std::bad_alloc();
  ::operator delete(room);
  text.reserve(text.size() + static_cast<size_t>(size));
  if (readAt(fd, text, static_cast<size_t>(size), 0) < 0) {
    err = errorText("cannot be read", errno);
    return false;
  }
  return true;
}

bool readRegularFile(const std::string& path, std::string& text, std::string& err, bool* missing) {
  if (missing) *missing = false;
  const int fd = openRegular(path, O_RDONLY, err);
  if (fd < 0) {
    if (missing) *missing = errno == ENOENT;
    return false;
  }
  const bool ok = readOpenFile(fd, text, err);
  close(fd);
  return ok;
}

bool readFileEnds(const std::string& path, size_t tail, std::string& text, std::string& err) {
  const int fd = openRegular(path, O_RDONLY, err);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0;
  const auto size = static_cast<size_t>(st.st_size);
  if (ok && size <= 2 * tail) {
    ok = readOpenFile(fd, text, err);
  } else if (ok) {
    // The header is one short line; the rows after the middle start after a line end.
    std::string head, end;
    ok = readAt(fd, head, tail, 0) >= 0 && readAt(fd, end, tail, static_cast<off_t>(size - tail)) >= 0;
    const size_t headEnd = head.find('\n');
    const size_t rowStart = end.find('\n');
    if (ok && headEnd != std::string::npos && rowStart != std::string::npos)
      text = head.substr(0, headEnd + 1) + end.substr(rowStart + 1);
    else if (ok)
      text = head;  // no whole row to be found in the tail: nothing to read an end from
  }
  if (!ok && err.empty()) err = errorText("cannot be read", errno);
  close(fd);
  return ok;
}

size_t nameMax(const std::string& dir) {
  errno = 0;
  const long n = pathconf(dir.c_str(), _PC_NAME_MAX);
  return n > 0 ? static_cast<size_t>(n) : 255;
}

int takeLock(const std::string& path, std::string& err) {
  // Each turn finds the lock file removed by a holder that let go of it between our open and our
  // lock; a few turns are plenty.
  for (int turn = 0; turn < 100; ++turn) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) {
      err = "cannot make the lock " + path + ": " + std::strerror(errno);
      return -2;
    }
    struct stat held {}, named {};
    if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
      err = "the lock " + path + " is not a regular file";
      close(fd);
      return -2;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int code = errno;
      close(fd);
      if (code == EWOULDBLOCK) return -1;
      err = "cannot lock " + path + ": " + std::strerror(code);
      return -2;
    }
    if (stat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) return fd;
    close(fd);
  }
  err = "cannot lock " + path + ": it is removed and made again all the time";
  return -2;
}

void dropLock(const std::string& path, int fd) {
  // Only the file this descriptor holds is removed: another process may have made a new one.
  struct stat held {}, named {};
  if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
      named.st_ino == held.st_ino)
    unlink(path.c_str());
  close(fd);
}

}  // namespace sweep
