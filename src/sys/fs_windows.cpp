#include <windows.h>

#include "sys/fs.h"
#include "sys/random.h"
#include "sys/unique_handle.h"
#include "sys/utf16.h"

namespace sys {

std::filesystem::path ToPath(std::string_view utf8) {
  return std::filesystem::path(Widen(utf8));
}

std::string FromPath(const std::filesystem::path& p) {
  return Narrow(p.native());
}

namespace {

// Deletes the temporary file, once there is one, on every way out of a save that did not get as
// far as the rename.
struct RemoveUnlessKept {
  std::wstring path;
  bool keep = false;
  ~RemoveUnlessKept() {
    if (!keep && !path.empty()) DeleteFileW(path.c_str());
  }
};

}  // namespace

util::Result<std::string> ReadFile(const std::string& path) {
  UniqueHandle h(CreateFileW(WidePath(path).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return std::unexpected(SystemError("open " + path, LastError()));
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h.get(), buf, sizeof buf, &n, nullptr))
      return std::unexpected(SystemError("read " + path, LastError()));
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

// Made element by element with the long-path form, which the standard library's folder creation
// does not use.
util::Result<> MakeDirs(const std::string& path) {
  const std::wstring w = WidePath(path);
  const DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return {};
  const std::filesystem::path p = ToPath(path);
  if (p.has_relative_path() && p.has_parent_path())
    if (auto made = MakeDirs(FromPath(p.parent_path())); !made) return made;
  if (CreateDirectoryW(w.c_str(), nullptr)) return {};
  const auto failed = LastError();
  // Made by someone else meanwhile will do; a file of that name will not.
  const DWORD now = GetFileAttributesW(w.c_str());
  if (now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_DIRECTORY)) return {};
  return std::unexpected(SystemError("mkdir " + path, failed));
}

util::Result<> WriteFileAtomic(const std::string& path, std::string_view data) {
  // A name of its own for each save, so two saves of one file never write into each other's
  // temporary file, and a stale file of that name is never written through.
  const std::string tmp = path + kTempInfix + RandomHex(8);
  const std::wstring from = WidePath(tmp), to = WidePath(path);
  // Declared first, so the handle is closed before the file is deleted.
  RemoveUnlessKept created;
  UniqueHandle h(CreateFileW(from.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return std::unexpected(SystemError("open " + tmp, LastError()));
  created.path = from;
  while (!data.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1 << 20)), n = 0;
    if (!WriteFile(h.get(), data.data(), chunk, &n, nullptr))
      return std::unexpected(SystemError("write " + tmp, LastError()));
    data.remove_prefix(n);
  }
  if (!FlushFileBuffers(h.get())) return std::unexpected(SystemError("sync " + tmp, LastError()));
  if (!h.close()) return std::unexpected(SystemError("close " + tmp, LastError()));
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (!MoveFileExW(from.c_str(), to.c_str(), flags)) {
    const auto failed = LastError();
    // A read-only file refuses to be replaced; it loses the attribute and the rename is tried
    // once more, the old content still in place until it succeeds.
    const DWORD attrs = GetFileAttributesW(to.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_READONLY) ||
        !SetFileAttributesW(to.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY) ||
        !MoveFileExW(from.c_str(), to.c_str(), flags))
      return std::unexpected(SystemError("rename " + tmp + " " + path, failed));
  }
  created.keep = true;
  return {};
}

}  // namespace sys
