// Owns a POSIX file descriptor: closed on every way out (POSIX builds only).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sys/dir.h"
#include "sys/error.h"
#include "sys/fileops.h"

namespace sys {

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_;
};

// A folder being read; closing it closes the descriptor it was opened on.
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// Reads the folder open as `fd`, which it takes over: on failure the descriptor is closed too.
inline util::Result<UniqueDir> OpenDir(UniqueFd fd, const std::string& shown) {
  UniqueDir dir(::fdopendir(fd.get()));
  if (!dir) return std::unexpected(SystemError("open " + shown, LastError()));
  fd.release();
  return dir;
}

// Opens a regular file (or, when `folders`, a folder) for reading, with its status: `name` below
// the folder `dirFd` (AT_FDCWD for a plain path), with `flags` added (O_NOFOLLOW, say). A named
// pipe would block the open until a writer came, so the open never waits and anything else is
// refused with ErrNotRegular before a byte is read.
inline util::Result<UniqueFd> OpenForReadingAt(int dirFd, const std::string& name, bool folders,
                                               struct stat& st, int flags = 0) {
  UniqueFd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | flags));
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0)
    return std::unexpected(SystemError("open " + name, {errno, std::generic_category()}));
  if (!S_ISREG(st.st_mode) && !(folders && S_ISDIR(st.st_mode)))
    return std::unexpected(
        util::Error::Wrap("open " + name + ": " + ErrNotRegular.message(), ErrNotRegular));
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

inline util::Result<UniqueFd> OpenForReading(const std::string& path, bool folders,
                                             struct stat& st) {
  return OpenForReadingAt(AT_FDCWD, path, folders, st);
}

// The pieces that the path and the held-folder forms of the file operations share.
timespec ToTimespec(std::chrono::system_clock::time_point t);
FileInfo FileInfoFromStat(std::string name, const struct stat& st);
// Lists the open folder `fd` (left open); `full` asks for the status of every entry.
util::Result<std::vector<FileInfo>> ListFd(int fd, const std::string& shown, bool full);
// Removes the entry `name` of the folder `dirFd` with everything inside, never following a link.
util::Result<> RemoveAt(int dirFd, const std::string& name, const std::string& shown);
// Copies the open regular file `in` into a new file `name` of the folder `dirFd`.
util::Result<> CopyOpened(UniqueFd in, const struct stat& st, int dirFd, const std::string& name,
                          const std::string& from, const std::string& to);

}  // namespace sys
