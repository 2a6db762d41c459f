#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sys/fs.h"
#include "sys/random.h"
#include "sys/unique_fd.h"

namespace sys {

std::filesystem::path ToPath(std::string_view utf8) {
  return std::filesystem::path(std::string(utf8));
}

std::string FromPath(const std::filesystem::path& p) {
  return p.native();
}

namespace {

// Removes the temporary file, once there is one, on every way out of a save that did not get as
// far as the rename.
struct RemoveUnlessKept {
  std::string path;
  bool keep = false;
  ~RemoveUnlessKept() {
    if (!keep && !path.empty()) ::unlink(path.c_str());
  }
};

}  // namespace

util::Result<std::string> ReadFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(SystemError("open " + path, LastError()));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SystemError("read " + path, LastError()));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

util::Result<> MakeDirs(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = ToPath(path);
  if (std::filesystem::is_directory(p, ec)) return {};
  if (p.has_parent_path() && p.parent_path() != p) {
    if (auto r = MakeDirs(FromPath(p.parent_path())); !r) return r;
  }
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  const auto failed = LastError();
  // Made by someone else meanwhile will do; a file of that name will not.
  if (std::filesystem::is_directory(p, ec)) return {};
  return std::unexpected(SystemError("mkdir " + path, failed));
}

util::Result<> WriteFileAtomic(const std::string& path, std::string_view data) {
  // A name of its own for each save, so two saves of one file never write into each other's
  // temporary file, and a stale file of that name is never written through.
  const std::string tmp = path + kTempInfix + RandomHex(8);
  RemoveUnlessKept created;
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::unexpected(SystemError("open " + tmp, LastError()));
  created.path = tmp;
  while (!data.empty()) {
    ssize_t n = ::write(fd.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SystemError("write " + tmp, LastError()));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  if (::fsync(fd.get()) != 0) return std::unexpected(SystemError("sync " + tmp, LastError()));
  if (::close(fd.release()) != 0) return std::unexpected(SystemError("close " + tmp, LastError()));
  if (::rename(tmp.c_str(), path.c_str()) != 0)
    return std::unexpected(SystemError("rename " + tmp + " " + path, LastError()));
  created.keep = true;
  // The rename itself lasts only once the folder's entry is on the disk.
  std::string dir = FromPath(ToPath(path).parent_path());
  UniqueFd dirFd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() >= 0) ::fsync(dirFd.get());
  return {};
}

}  // namespace sys
