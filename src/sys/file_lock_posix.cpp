#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "sys/file_lock.h"
#include "sys/native_handle.h"

namespace sys {
// flock rather than fcntl's record locks: those belong to the process, so two holders in one
// process would not exclude each other, and closing any descriptor of the file would drop them.
util::Result<FileLock> FileLock::Acquire(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // Read-only by permission, by mount or by an immutable file: reading is enough for flock.
  if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
    const auto failed = LastError();
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(SystemError("open " + path, failed));
  }
  if (fd < 0) return std::unexpected(SystemError("open " + path, LastError()));
  FileLock held(fd);
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(SystemError("lock " + path, LastError()));
  }
  return held;
}

bool FileLock::Unlock::close(Value handle) noexcept {
  // Unlocked explicitly: a copy of the descriptor inherited by a child would keep it otherwise.
  ::flock(static_cast<int>(handle), LOCK_UN);
  return NativeClose::close(handle);
}

}  // namespace sys
