#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "http/file_content.h"
#include "sys/unique_fd.h"

namespace http {
namespace {

std::error_code lastError() {
  return {errno, std::generic_category()};
}

}  // namespace

sys::Result<FileContent> FileContent::Open(const std::string& path) {
  FileContent f;
  f.path_ = path;
  struct stat st;
  auto fd = sys::OpenForReading(path, true, st);
  if (!fd) return std::unexpected(fd.error());
  f.handle_ = fd->release();
  f.isDir_ = S_ISDIR(st.st_mode);
  f.size_ = f.isDir_ ? 0 : static_cast<uint64_t>(st.st_size);
  using namespace std::chrono;
  f.modTime_ = system_clock::time_point(duration_cast<system_clock::duration>(
      seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
  return f;
}

sys::Result<size_t> FileContent::ReadAt(uint64_t offset, char* buf, size_t n) {
  n = std::min<size_t>(n, SSIZE_MAX);
  for (;;) {
    ssize_t got = ::pread(static_cast<int>(handle_), buf, n, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return std::unexpected(sys::SystemError("read " + path_, lastError()));
  }
}

void FileContent::close() {
  if (handle_ != kInvalid) ::close(static_cast<int>(std::exchange(handle_, kInvalid)));
}

}  // namespace http
