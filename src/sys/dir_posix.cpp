#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "sys/dir.h"
#include "sys/fileops.h"
#include "sys/fs.h"
#include "sys/unique_fd.h"

namespace sys {

FileInfo FileInfoFromStat(std::string name, const struct stat& st) {
  FileInfo fi;
  fi.name = std::move(name);
  fi.isDir = S_ISDIR(st.st_mode);
  fi.isLink = S_ISLNK(st.st_mode);
  fi.size = static_cast<std::uint64_t>(st.st_size);
  fi.modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return fi;
}

util::Result<FileInfo> StatNoFollow(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0)
    return std::unexpected(SystemError("stat " + path, LastError()));
  return FileInfoFromStat(FromPath(ToPath(path).filename()), st);
}

util::Result<FileInfo> Stat(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected(SystemError("stat " + path, LastError()));
  return FileInfoFromStat(FromPath(ToPath(path).filename()), st);
}

util::Result<std::vector<FileInfo>> ListFd(int fd, const std::string& shown, bool full) {
  // A descriptor of its own: the listing reads from the start, and closing it leaves `fd` open.
  UniqueFd own(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!own.valid()) return std::unexpected(SystemError("open " + shown, LastError()));
  auto dir = OpenDir(std::move(own), shown);
  if (!dir) return std::unexpected(dir.error());
  std::vector<FileInfo> out;
  for (;;) {
    errno = 0;
    dirent* d = ::readdir(dir->get());
    if (!d) {
      if (errno != 0) return std::unexpected(SystemError("readdir " + shown, LastError()));
      break;
    }
    std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    if (!full && d->d_type != DT_UNKNOWN) {
      FileInfo fi;
      fi.name = std::string(name);
      fi.isDir = d->d_type == DT_DIR;
      fi.isLink = d->d_type == DT_LNK;
      out.push_back(std::move(fi));
      continue;
    }
    struct stat st;
    if (::fstatat(::dirfd(dir->get()), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    out.push_back(FileInfoFromStat(std::string(name), st));
  }
  return out;
}

namespace {

// Lists a folder; `full` asks for the status of every entry, otherwise only where the listing
// does not tell the kind.
util::Result<std::vector<FileInfo>> listFolder(const std::string& path, bool full) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(SystemError("open " + path, LastError()));
  return ListFd(fd.get(), path, full);
}

}  // namespace

util::Result<std::vector<FileInfo>> ReadDir(const std::string& path) {
  return listFolder(path, true);
}

util::Result<std::vector<FileInfo>> ReadDirNames(const std::string& path) {
  return listFolder(path, false);
}

}  // namespace sys
