#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "sys/file_lock.h"

namespace sys {
namespace {

std::error_code lastError() {
  return {errno, std::generic_category()};
}

}  // namespace

// flock rather than fcntl's record locks: those belong to the process, so two holders in one
// process would not exclude each other, and closing any descriptor of the file would drop them.
util::Result<FileLock> FileLock::Acquire(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // Read-only by permission, by mount or by an immutable file: reading is enough for flock.
  if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
    const auto failed = lastError();
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(SystemError("open " + path, failed));
  }
  if (fd < 0) return std::unexpected(SystemError("open " + path, lastError()));
  FileLock held(fd);
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(SystemError("lock " + path, lastError()));
  }
  return held;
}

void FileLock::release() noexcept {
  if (handle_ == kNone) return;
  const int fd = static_cast<int>(std::exchange(handle_, kNone));
  // Unlocked explicitly: a copy of the descriptor inherited by a child would keep it otherwise.
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

}  // namespace sys
