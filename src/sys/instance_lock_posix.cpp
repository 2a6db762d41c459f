// flock on a file beside the settings: the kernel lets go of it when the process ends, and each
// Take opens the file anew, so two holders in one process exclude each other as two processes do.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "sys/instance_lock.h"

namespace sys {

util::Result<std::optional<InstanceLock>> InstanceLock::Take(const std::string& settingsPath,
                                                             std::chrono::milliseconds wait) {
  const std::string path = settingsPath + ".running";
  // Close-on-exec: a browser started from here must not keep the lock after this program ends.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(SystemError("open " + path, LastError()));
  InstanceLock lock(fd);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return std::optional(std::move(lock));
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return std::unexpected(SystemError("lock " + path, LastError()));
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool InstanceLock::Release::close(Value handle) noexcept {
  return ::close(static_cast<int>(handle)) == 0;
}

}  // namespace sys
