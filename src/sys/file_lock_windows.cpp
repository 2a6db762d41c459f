#include <windows.h>

#include "sys/file_lock.h"
#include "sys/native_handle.h"
#include "sys/utf16.h"

namespace sys {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

// LockFileEx on the first byte; locks belong to the handle, so two holders in one process
// exclude each other.
util::Result<FileLock> FileLock::Acquire(const std::string& path) {
  const std::wstring w = WidePath(path);
  HANDLE h = CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
    const auto failed = LastError();
    h = CreateFileW(w.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(SystemError("open " + path, failed));
  }
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(SystemError("open " + path, LastError()));
  FileLock held(reinterpret_cast<std::intptr_t>(h));
  OVERLAPPED at{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at))
    return std::unexpected(SystemError("lock " + path, LastError()));
  return held;
}

bool FileLock::Unlock::close(Value handle) noexcept {
  // Closing would unlock too, but only when the system gets round to it; the next holder should
  // not wait for that.
  OVERLAPPED at{};
  UnlockFileEx(reinterpret_cast<HANDLE>(handle), 0, 1, 0, &at);
  return NativeClose::close(handle);
}

}  // namespace sys
