#include <windows.h>

#include <utility>

#include "paths/final.h"
#include "sys/unique_handle.h"
#include "sys/utf16.h"

namespace paths {
namespace {

std::error_code lastError() {
  return {static_cast<int>(GetLastError()), std::system_category()};
}

using FinalPathFn = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);

// Looked up by name so the program still starts where kernel32 lacks it.
FinalPathFn finalPathFn() {
  static const FinalPathFn fn = [] {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    FARPROC proc = kernel ? GetProcAddress(kernel, "GetFinalPathNameByHandleW") : nullptr;
    return reinterpret_cast<FinalPathFn>(reinterpret_cast<void (*)()>(proc));
  }();
  return fn;
}

}  // namespace

sys::Result<std::string> finalPath(std::string_view path) {
  const std::string p(path);
  // No access rights, shared every way, so that nobody else's open file stands in the way; backup
  // semantics let folders open too. Links on the way, and one at the end, are followed.
  sys::UniqueHandle h(CreateFileW(sys::WidePath(p).c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return std::unexpected(sys::SystemError("open " + p, lastError()));
  FinalPathFn fn = finalPathFn();
  if (!fn)
    return std::unexpected(
        sys::SystemError("final path of " + p, {ERROR_PROC_NOT_FOUND, std::system_category()}));
  std::wstring buf(512, L'\0');
  for (;;) {
    DWORD n = fn(h.get(), buf.data(), static_cast<DWORD>(buf.size()), 0);
    if (n == 0) return std::unexpected(sys::SystemError("final path of " + p, lastError()));
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    // The answer is the size needed, terminator included.
    buf.assign(n + 1, L'\0');
  }
  return trimLongPrefix(sys::Narrow(buf));
}

sys::Result<bool> existsNoFollow(std::string_view path) {
  const std::string p(path);
  // The attributes of a link, junction or mount point are its own; nothing at its end is followed.
  if (GetFileAttributesW(sys::WidePath(p).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  DWORD err = GetLastError();
  if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return false;
  return std::unexpected(
      sys::SystemError("status of " + p, {static_cast<int>(err), std::system_category()}));
}

}  // namespace paths
