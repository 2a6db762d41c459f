// The POSIX file work that the path forms and the held-folder forms share: opening for reading
// without waiting on a pipe, listing an open folder, and removing or copying below a folder's
// descriptor without following links (POSIX builds only).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "sys/dir.h"
#include "sys/error.h"
#include "sys/fileops.h"
#include "sys/unique_fd.h"

namespace sys {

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
