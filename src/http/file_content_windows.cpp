/*
 * Opens files and folders on Windows and reads them by offset. Open and Reopen each make a new
 * handle and give it to fromHandle, which checks it, reads its status and passes both on to the
 * object. ReadAt sends its offset with each call and may return fewer bytes than asked.
 */
#include <windows.h>

#include "http/file_content.h"
#include "sys/filetime_windows.h"
#include "sys/utf16.h"

namespace http {
namespace {

HANDLE native(sys::BorrowedHandle h) {
  return reinterpret_cast<HANDLE>(h.value());
}

}  // namespace

namespace {

// Owns `h` from the call on: a failed status query closes it, success hands it to the object.
util::Result<FileContent> fromHandle(HANDLE h, const std::string& path,
                                     FileContent (*adopt)(intptr_t, bool, uint64_t,
                                                          std::chrono::system_clock::time_point,
                                                          std::string)) {
  if (h == INVALID_HANDLE_VALUE)
    return std::unexpected(sys::SystemError("open " + path, sys::LastError()));
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    // Taken before CloseHandle, which may overwrite the thread's last error.
    auto e = sys::LastError();
    CloseHandle(h);
    return std::unexpected(sys::SystemError("stat " + path, e));
  }
  const bool isDir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // Two 32-bit halves make the size: high 1 and low 5 give 4294967301.
  return adopt(reinterpret_cast<intptr_t>(h), isDir,
               (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
               sys::FromFileTime(info.ftLastWriteTime), path);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

util::Result<FileContent> FileContent::Open(const std::string& path) {
  // Backup semantics lets a folder open too, so the caller can tell it from a file.
  HANDLE h =
      CreateFileW(sys::WidePath(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  return fromHandle(h, path, &FileContent::adopt);
}

util::Result<FileContent> FileContent::Reopen(const sys::Opened& item) {
  // A new handle to the very file the checked one refers to, not to whatever its path names now.
  HANDLE h = ReOpenFile(native(item.Handle()), GENERIC_READ, kShareAll, FILE_FLAG_BACKUP_SEMANTICS);
  return fromHandle(h, item.path(), &FileContent::adopt);
}

util::Result<size_t> FileContent::ReadAt(uint64_t offset, char* buf, size_t n) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(offset);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  // The count is 32 bits wide. Without the cap, a request of exactly 4 GiB would become 0 and look
  // like the end of the file.
  DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
  if (!::ReadFile(native(handle_.get()), buf, want, &got, &ov)) {
    DWORD err = GetLastError();
    // With the offset in an OVERLAPPED, a read starting at or past the end fails with this code;
    // callers see 0 bytes.
    if (err == ERROR_HANDLE_EOF) return 0;
    return std::unexpected(
        sys::SystemError("read " + path_, {static_cast<int>(err), std::system_category()}));
  }
  return static_cast<size_t>(got);
}

}  // namespace http
