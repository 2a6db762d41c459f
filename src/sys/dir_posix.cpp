#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "sys/descriptor_ops_posix.h"
#include "sys/dir.h"
#include "sys/fileops.h"
#include "sys/fs.h"
#include "sys/walk_dir.h"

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

namespace {

// From this many entries a listing's status queries, nearly all of its time, are shared with a
// second thread: they wait on nothing but the processors.
constexpr size_t kStatTogetherFrom = 4096;

// The status of the entries [begin, end) of `infos`, named relative to `fd`; an entry gone
// meanwhile is marked in `gone`.
void statRange(int fd, std::vector<FileInfo>& infos, std::vector<char>& gone, size_t begin,
               size_t end, const StopContext* stop) {
  for (size_t i = begin; i < end; ++i) {
    if (stop && stop->Stopped()) return;
    struct stat st;
    if (::fstatat(fd, infos[i].name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      gone[i] = 1;
      continue;
    }
    infos[i] = FileInfoFromStat(std::move(infos[i].name), st);
  }
}

// Fills in the status of every entry of `infos` (names only so far) and leaves out the gone.
// Once `stop` stops, what is left unread keeps its name only.
void statAll(int fd, std::vector<FileInfo>& infos, const StopContext* stop = nullptr) {
  std::vector<char> gone(infos.size());
  size_t mine = infos.size();
  std::jthread other;
  if (infos.size() >= kStatTogetherFrom) {
    try {
      const size_t half = infos.size() / 2;
      other =
          std::jthread([&, half, stop] { statRange(fd, infos, gone, half, infos.size(), stop); });
      mine = half;
    } catch (const std::system_error&) {
      // No second thread: this one reads them all.
    }
  }
  statRange(fd, infos, gone, 0, mine, stop);
  if (other.joinable()) other.join();
  size_t kept = 0;
  for (size_t i = 0; i < infos.size(); ++i) {
    if (gone[i]) continue;
    if (kept != i) infos[kept] = std::move(infos[i]);
    ++kept;
  }
  infos.resize(kept);
}

}  // namespace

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
    FileInfo fi;
    fi.name = std::string(name);
    if (full) {
      // Its status comes once the whole listing is read.
      out.push_back(std::move(fi));
      continue;
    }
    if (d->d_type != DT_UNKNOWN) {
      fi.isDir = d->d_type == DT_DIR;
      fi.isLink = d->d_type == DT_LNK;
      out.push_back(std::move(fi));
      continue;
    }
    struct stat st;
    if (::fstatat(::dirfd(dir->get()), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    out.push_back(FileInfoFromStat(std::move(fi.name), st));
  }
  if (full) statAll(::dirfd(dir->get()), out);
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

// ---- WalkDir ----

namespace {

// A folder entered by a walk: never through a link at its end, never inherited by a program
// started meanwhile.
constexpr int kWalkOpen = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

util::Result<WalkDir> WalkDir::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), kWalkOpen);
  if (fd < 0) return std::unexpected(SystemError("open " + path, LastError()));
  return WalkDir(fd, path);
}

util::Result<WalkDir> WalkDir::Child(const std::string& name) const {
  std::string shown = path_.ends_with('/') ? path_ + name : path_ + "/" + name;
  const int fd = ::openat(static_cast<int>(handle_.get().value()), name.c_str(), kWalkOpen);
  if (fd < 0) return std::unexpected(SystemError("open " + shown, LastError()));
  return WalkDir(fd, std::move(shown));
}

util::Result<std::vector<FileInfo>> WalkDir::List(bool sizes, const StopContext* stop) const {
  // Read from where the descriptor stands: a walk lists each folder once, just after opening it.
  const int fd = static_cast<int>(handle_.get().value());
  // Large reads: a walk lists many folders, and each read of the kernel's listing costs a call.
  alignas(dirent64) char buf[64 * 1024];
  std::vector<FileInfo> out, unknown;
  while (!(stop && stop->Stopped())) {
    const ssize_t n = ::getdents64(fd, buf, sizeof buf);
    if (n < 0) return std::unexpected(SystemError("readdir " + path_, LastError()));
    if (n == 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* d = reinterpret_cast<const dirent64*>(buf + at);
      at += d->d_reclen;
      const std::string_view name = d->d_name;
      if (name == "." || name == "..") continue;
      // The listing tells the kind on most file systems; only a size, or a kind it leaves
      // unknown, costs a status query, asked once the listing is read.
      FileInfo fi;
      fi.name = std::string(name);
      const bool known = d->d_type != DT_UNKNOWN;
      if (known && (!sizes || d->d_type == DT_DIR || d->d_type == DT_LNK)) {
        fi.isDir = d->d_type == DT_DIR;
        fi.isLink = d->d_type == DT_LNK;
        out.push_back(std::move(fi));
      } else {
        unknown.push_back(std::move(fi));
      }
    }
  }
  // A large folder's queries are shared with a second thread, as for a listing: the walk's own
  // threads are held up behind this folder meanwhile.
  statAll(fd, unknown, stop);
  if (out.empty()) return unknown;
  out.insert(out.end(), std::make_move_iterator(unknown.begin()),
             std::make_move_iterator(unknown.end()));
  return out;
}

util::Result<FileInfo> WalkDir::StatNoFollow(const std::string& name) const {
  struct stat st;
  if (::fstatat(static_cast<int>(handle_.get().value()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) !=
      0) {
    const std::string shown = path_.ends_with('/') ? path_ + name : path_ + "/" + name;
    return std::unexpected(SystemError("stat " + shown, LastError()));
  }
  return FileInfoFromStat(name, st);
}

}  // namespace sys
