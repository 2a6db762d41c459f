#include <windows.h>

#include <algorithm>
#include <memory>

#include "sys/fileops.h"
#include "sys/filetime_windows.h"
#include "sys/reparse_windows.h"
#include "sys/unique_handle.h"
#include "sys/utf16.h"

namespace sys {
namespace {

std::unexpected<util::Error> fail(std::string context) {
  return std::unexpected(SystemError(std::move(context), LastError()));
}

std::unexpected<util::Error> failWith(std::string context, DWORD code) {
  return std::unexpected(
      SystemError(std::move(context), {static_cast<int>(code), std::system_category()}));
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The reparse tag of an item, read without following it.
util::Result<> deleteFile(const std::wstring& path, const std::string& shown) {
  if (DeleteFileW(path.c_str())) return {};
  DWORD e = GetLastError();
  if (e == ERROR_ACCESS_DENIED) {
    DWORD attrs = GetFileAttributesW(path.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) &&
        SetFileAttributesW(path.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY) &&
        DeleteFileW(path.c_str()))
      return {};
  }
  return failWith("remove " + shown, e);
}

// Removes the folder's content and then the folder. Reparse points are leaves: a folder-like one
// loses only its own entry, so nothing behind a link or junction is touched.
util::Result<> removeTree(const std::wstring& path, const std::string& shown) {
  WIN32_FIND_DATAW fd;
  UniqueFind h(FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &fd,
                                FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
  if (!h.valid()) {
    DWORD e = GetLastError();
    if (e != ERROR_FILE_NOT_FOUND) return failWith("open " + shown, e);
  } else {
    do {
      std::wstring_view name = fd.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring child = LongPath(path + L"\\" + std::wstring(name));
      const std::string childShown = shown + "\\" + Narrow(name);
      const bool folder = fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
      const bool reparse = LinkLike(fd.dwFileAttributes, fd.dwReserved0);
      util::Result<> r;
      if (folder && !reparse) {
        r = removeTree(child, childShown);
      } else if (folder) {
        if (!RemoveDirectoryW(child.c_str())) r = fail("remove " + childShown);
      } else {
        r = deleteFile(child, childShown);
      }
      if (!r && !IsNotExist(r.error())) return r;
    } while (FindNextFileW(h.get(), &fd));
    DWORD e = GetLastError();
    if (e != ERROR_NO_MORE_FILES) return failWith("readdir " + shown, e);
  }
  if (!RemoveDirectoryW(path.c_str())) {
    DWORD e = GetLastError();
    if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND)
      return failWith("remove " + shown, e);
  }
  return {};
}

}  // namespace

util::Result<> RenameNoReplace(const std::string& from, const std::string& to) {
  if (!MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), 0))
    return fail("rename " + from + " " + to);
  return {};
}

util::Result<> MakeDir(const std::string& path) {
  if (!CreateDirectoryW(WidePath(path).c_str(), nullptr)) return fail("mkdir " + path);
  return {};
}

util::Result<> Remove(const std::string& path) {
  const std::wstring w = WidePath(path);
  DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return fail("remove " + path);
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
    if (!RemoveDirectoryW(w.c_str())) return fail("remove " + path);
    return {};
  }
  return deleteFile(w, path);
}

util::Result<> RemoveAll(const std::string& path) {
  const std::wstring w = WidePath(path);
  DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return {};
    return failWith("remove " + path, e);
  }
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return deleteFile(w, path);
  if (LinkLike(attrs, (attrs & FILE_ATTRIBUTE_REPARSE_POINT) ? ReparseTagOf(w) : 0)) {
    if (!RemoveDirectoryW(w.c_str())) return fail("remove " + path);
    return {};
  }
  return removeTree(w, path);
}

util::Result<> SetTimes(const std::string& path, std::chrono::system_clock::time_point modified) {
  UniqueHandle h(CreateFileW(WidePath(path).c_str(), FILE_WRITE_ATTRIBUTES, kShareAll, nullptr,
                             OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.valid()) return fail("set times of " + path);
  const FILETIME ft = ToFileTime(modified);
  if (!SetFileTime(h.get(), nullptr, &ft, &ft)) return fail("set times of " + path);
  return {};
}

util::Result<> CopyContent(HANDLE in, HANDLE out, FILETIME modified, const std::string& from,
                           const std::string& to) {
  constexpr DWORD kBuffer = 1 << 20;
  std::unique_ptr<char[]> buf(new char[kBuffer]);
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(in, buf.get(), kBuffer, &n, nullptr)) return fail("read " + from);
    if (n == 0) break;
    for (DWORD done = 0; done < n;) {
      DWORD k = 0;
      if (!WriteFile(out, buf.get() + done, n - done, &k, nullptr)) return fail("write " + to);
      done += k;
    }
  }
  if (!SetFileTime(out, nullptr, &modified, &modified)) return fail("set times of " + to);
  return {};
}

util::Result<NewFile> NewFile::Create(const std::string& path) {
  HANDLE h =
      CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail("create " + path);
  return NewFile(reinterpret_cast<std::intptr_t>(h), path);
}

util::Result<> NewFile::Write(const char* data, size_t n) {
  if (!handle_.valid()) return failWith("write " + path_, ERROR_INVALID_HANDLE);
  HANDLE h = reinterpret_cast<HANDLE>(handle_.get().value());
  while (n > 0) {
    DWORD k = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
    if (!WriteFile(h, data, chunk, &k, nullptr)) return fail("write " + path_);
    data += k;
    n -= k;
  }
  return {};
}

util::Result<> NewFile::Close() {
  if (!handle_.close()) return fail("close " + path_);
  return {};
}

}  // namespace sys
