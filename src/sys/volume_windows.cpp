#include <windows.h>

#include <algorithm>
#include <filesystem>

#include "sys/fs.h"
#include "sys/utf16.h"
#include "sys/volume.h"

namespace sys {

Space DriveSpace(const std::string& path) {
  ULARGE_INTEGER available, total, totalFree;
  if (!GetDiskFreeSpaceExW(WidePath(path).c_str(), &available, &total, &totalFree)) return {};
  return {available.QuadPart, total.QuadPart};
}

bool IsDriveRoot(const std::string& path) {
  std::wstring p = ToPath(path).wstring();
  std::replace(p.begin(), p.end(), L'/', L'\\');
  // "\\server\share" and "\\server\share\": the share is the volume. Normalising would merge the
  // two leading separators, so shares are read as written.
  if (p.size() > 2 && p[0] == L'\\' && p[1] == L'\\') {
    std::wstring_view rest(p);
    rest.remove_prefix(2);
    if (!rest.empty() && rest.back() == L'\\') rest.remove_suffix(1);
    const size_t sep = rest.find(L'\\');
    return sep != std::wstring_view::npos && sep > 0 && sep + 1 < rest.size() &&
           rest.find(L'\\', sep + 1) == std::wstring_view::npos;
  }
  const std::filesystem::path fp = std::filesystem::path(p).lexically_normal();
  return fp.has_root_name() && fp.has_root_directory() && fp.parent_path() == fp;
}

void MarkHidden(const std::string& path) {
  const std::wstring w = WidePath(path);
  const DWORD attributes = GetFileAttributesW(w.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  SetFileAttributesW(w.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN);
}

}  // namespace sys
