/*
 * Copies content between two open handles and writes data to new files, repeating partial writes
 * until all bytes are taken. The path strings serve only for error messages.
 */
#include <windows.h>

#include <algorithm>
#include <memory>

#include "sys/fileops.h"
#include "sys/reparse_windows.h"

namespace sys {
namespace {

std::unexpected<util::Error> fail(std::string context) {
  return std::unexpected(SystemError(std::move(context), LastError()));
}

std::unexpected<util::Error> failWith(std::string context, DWORD code) {
  return std::unexpected(
      SystemError(std::move(context), {static_cast<int>(code), std::system_category()}));
}

}  // namespace

util::Result<> CopyContent(HANDLE in, HANDLE out, FILETIME modified, const std::string& from,
                           const std::string& to) {
  constexpr DWORD kBuffer = 1 << 20;
  std::unique_ptr<char[]> buf(new char[kBuffer]);
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(in, buf.get(), kBuffer, &n, nullptr)) return fail("read " + from);
    if (n == 0) break;
    // One block may need several writes; `done` marks where the next one starts within the buffer.
    for (DWORD done = 0; done < n;) {
      DWORD k = 0;
      if (!WriteFile(out, buf.get() + done, n - done, &k, nullptr)) return fail("write " + to);
      done += k;
    }
  }
  // Comes after the last write, which would otherwise change the time again. The null leaves the
  // creation time alone.
  if (!SetFileTime(out, nullptr, &modified, &modified)) return fail("set times of " + to);
  return {};
}

util::Result<> NewFile::Write(const char* data, size_t n) {
  if (!handle_.valid()) return failWith("write " + path_, ERROR_INVALID_HANDLE);
  HANDLE h = reinterpret_cast<HANDLE>(handle_.get().value());
  while (n > 0) {
    DWORD k = 0;
    // WriteFile counts in 32 bits while size_t may have 64: 3 GiB goes out as three pieces of 1
    // GiB, whereas casting 4 GiB directly would give 0.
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
