/*
 * Opens files and folders on POSIX systems and reads them by offset. Open and Reopen differ in the
 * path they pass down; both end in fromOpened, which builds the object from the status the open
 * filled in, with no second lookup by path. ReadAt then uses the kept descriptor.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "http/file_content.h"
#include "sys/descriptor_ops_posix.h"

namespace http {
namespace {

// FileContent::adopt is private, so the members pass its address to this free function.
FileContent fromOpened(sys::UniqueFd fd, const struct stat& st, std::string path,
                       FileContent (*adopt)(intptr_t, bool, uint64_t,
                                            std::chrono::system_clock::time_point, std::string)) {
  using namespace std::chrono;
  const auto mod = system_clock::time_point(duration_cast<system_clock::duration>(
      seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
  // release() ends `fd`'s ownership; from here the new object holds the descriptor.
  return adopt(fd.release(), S_ISDIR(st.st_mode), static_cast<uint64_t>(st.st_size), mod,
               std::move(path));
}

}  // namespace

util::Result<FileContent> FileContent::Open(const std::string& path) {
  struct stat st;
  auto fd = sys::OpenForReading(path, true, st);
  if (!fd) return std::unexpected(fd.error());
  return fromOpened(std::move(*fd), st, path, &FileContent::adopt);
}

util::Result<FileContent> FileContent::Reopen(const sys::Opened& item) {
  // The descriptor's own entry opens the item it refers to, not whatever its path names now.
  struct stat st;
  const std::string self = "/proc/self/fd/" + std::to_string(item.Handle().value());
  auto fd = sys::OpenForReading(self, true, st);
  if (!fd) return std::unexpected(fd.error());
  return fromOpened(std::move(*fd), st, item.path(), &FileContent::adopt);
}

util::Result<size_t> FileContent::ReadAt(uint64_t offset, char* buf, size_t n) {
  // pread returns an ssize_t, so a larger count could not be reported back.
  n = std::min<size_t>(n, SSIZE_MAX);
  for (;;) {
    ssize_t got =
        ::pread(static_cast<int>(handle_.get().value()), buf, n, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<size_t>(got);
    // An interrupted pread has read nothing, so the same call is repeated.
    if (errno != EINTR) return std::unexpected(sys::SystemError("read " + path_, sys::LastError()));
  }
}

}  // namespace http
