/*
 * Does file work through open descriptors: removing a tree, copying an opened file into a new one
 * and filling a new file. Names are resolved against a directory descriptor that the caller
 * supplies, while the longer path strings passed along end up only in error messages. A copy goes
 * from CopyOpened to copyContent, which lets the kernel move the bytes and otherwise reads and
 * hands blocks to writeAll, the loop NewFile::Write also uses. Failures are built from the last
 * system error, so fail has to run before any other call can change it.
 */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "sys/descriptor_ops_posix.h"
#include "sys/fileops.h"

namespace sys {
namespace {

std::unexpected<util::Error> fail(std::string context) {
  return std::unexpected(SystemError(std::move(context), LastError()));
}

std::unexpected<util::Error> failWith(std::string context, int code) {
  return std::unexpected(SystemError(std::move(context), {code, std::generic_category()}));
}

util::Result<> writeAll(int fd, const char* data, size_t n, const std::string& path) {
  while (n > 0) {
    // The system may take fewer bytes than asked: if 4 of 10 are taken, the next round offers the
    // remaining 6. An interrupted call is repeated with nothing advanced.
    ssize_t k = ::write(fd, data, n);
    if (k < 0) {
      if (errno == EINTR) continue;
      return fail("write " + path);
    }
    data += k;
    n -= static_cast<size_t>(k);
  }
  return {};
}

}  // namespace

// Each folder is opened relative to its parent without following links, so a folder swapped for a
// link during the walk is removed as a link, not followed.
util::Result<> RemoveAt(int dirFd, const std::string& name, const std::string& shown) {
  struct stat st;
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // A missing entry counts as removed, so a tree that someone else is deleting at the same time
    // gives no error.
    if (errno == ENOENT) return {};
    return fail("stat " + shown);
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) return fail("remove " + shown);
    return {};
  }
  UniqueFd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return fail("open " + shown);
  auto dir = OpenDir(std::move(fd), shown);
  if (!dir) return std::unexpected(dir.error());
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared on every round because the recursive call below may leave a value in it.
    errno = 0;
    dirent* d = ::readdir(dir->get());
    if (!d) {
      if (errno != 0) return fail("readdir " + shown);
      break;
    }
    std::string_view child = d->d_name;
    if (child == "." || child == "..") continue;
    auto r = RemoveAt(::dirfd(dir->get()), std::string(child), shown + "/" + std::string(child));
    if (!r) return r;
  }
  dir->reset();
  if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
    return fail("remove " + shown);
  return {};
}

timespec ToTimespec(std::chrono::system_clock::time_point t) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  timespec ts;
  ts.tv_sec = static_cast<time_t>(ns / 1000000000);
  ts.tv_nsec = static_cast<long>(ns % 1000000000);
  // Division rounds towards zero, so times before 1970 can leave a negative remainder, which a
  // timespec may not hold. For -1.5 s the split gives -1 s and -500000000 ns, corrected here to -2
  // s and +500000000 ns.
  if (ts.tv_nsec < 0) {
    ts.tv_nsec += 1000000000;
    --ts.tv_sec;
  }
  return ts;
}

namespace {

util::Result<> copyContent(int in, const struct stat& st, int out, const std::string& from,
                           const std::string& to) {
  // The kernel copies within and between most local file systems without passing the bytes
  // through here; elsewhere a fixed buffer streams them.
  off_t copied = 0;
  for (;;) {
    // With null offsets the call moves the file positions of both descriptors, so the read loop
    // below can carry on exactly where the kernel stopped.
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n > 0) {
      copied += n;
      continue;
    }
    // Zero ends the copy only once the expected size is reached. If 60 of 100 bytes were copied,
    // the read loop takes over and decides where the end is.
    if (n == 0 && copied >= st.st_size) return {};
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP &&
        errno != EBADF)
      return fail("copy " + from + " " + to);
    break;
  }
  constexpr size_t kBuffer = 256 * 1024;
  std::unique_ptr<char[]> buf(new char[kBuffer]);
  for (;;) {
    ssize_t n = ::read(in, buf.get(), kBuffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("read " + from);
    }
    if (n == 0) return {};
    if (auto w = writeAll(out, buf.get(), static_cast<size_t>(n), to); !w) return w;
  }
}

}  // namespace

// A failure removes the partial file.
util::Result<> CopyOpened(UniqueFd in, const struct stat& st, int dirFd, const std::string& name,
                          const std::string& from, const std::string& to) {
  // O_EXCL makes an existing item an error instead of overwriting it, and that return comes before
  // the unlink below, so the item stays. Owner write is added to the source's mode: 0444 asks for
  // 0644, less the umask.
  UniqueFd out(::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                        (st.st_mode & 07777) | S_IWUSR));
  if (out.get() < 0) return fail("create " + to);
  auto copied = copyContent(in.get(), st, out.get(), from, to);
  if (copied) {
    // Set after the content, since writing would move the modification time again.
    const timespec times[2] = {st.st_mtim, st.st_mtim};
    if (::futimens(out.get(), times) != 0) copied = fail("set times of " + to);
  }
  // Some file systems report a failed write only on close, so its result counts. The descriptor is
  // released first so that it is not closed a second time.
  if (copied && ::close(out.release()) != 0) copied = fail("close " + to);
  if (!copied) ::unlinkat(dirFd, name.c_str(), 0);
  return copied;
}

util::Result<> NewFile::Write(const char* data, size_t n) {
  if (!handle_.valid()) return failWith("write " + path_, EBADF);
  return writeAll(static_cast<int>(handle_.get().value()), data, n, path_);
}

util::Result<> NewFile::Close() {
  if (!handle_.close()) return fail("close " + path_);
  return {};
}

}  // namespace sys
