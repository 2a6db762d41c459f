#include <windows.h>

#include <utility>

#include "paths/final.h"
#include "sys/fs.h"
#include "sys/reparse_windows.h"
#include "sys/unique_handle.h"
#include "sys/utf16.h"

namespace paths {
util::Result<std::string> finalPath(std::string_view path) {
  const std::string p(path);
  // No access rights, shared every way, so that nobody else's open file stands in the way; backup
  // semantics let folders open too. Links on the way, and one at the end, are followed.
  sys::UniqueHandle h(CreateFileW(sys::WidePath(p).c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return std::unexpected(sys::SystemError("open " + p, sys::LastError()));
  auto final = sys::FinalPathOfHandle(h.get(), p);
  if (!final) return std::unexpected(final.error());
  return sys::ShortPath(sys::Narrow(*final));
}

util::Result<bool> existsNoFollow(std::string_view path) {
  const std::string p(path);
  // The attributes of a link, junction or mount point are its own; nothing at its end is followed.
  if (GetFileAttributesW(sys::WidePath(p).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  DWORD err = GetLastError();
  if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return false;
  return std::unexpected(
      sys::SystemError("status of " + p, {static_cast<int>(err), std::system_category()}));
}

}  // namespace paths
