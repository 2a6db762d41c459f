/*
 * Implements a held folder and its opened items on top of Linux descriptors. Open, Sub and Child
 * each yield a Folder holding its own descriptor, and entries are then reached by calls relative
 * to that descriptor, with the stored path used for messages. OpenItem and OpenPlainItem yield
 * items that can be asked for their status and final path but not read directly. Listing, tree
 * removal and the copying itself are passed on to the shared descriptor functions, which get the
 * raw descriptor and a path to show.
 */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sys/descriptor_ops_posix.h"
#include "sys/folder.h"

namespace sys {
namespace {

std::unexpected<util::Error> fail(std::string context) {
  return std::unexpected(SystemError(std::move(context), LastError()));
}

// What the kernel says the descriptor refers to now. A removed item is not found: its old name
// must not pass for a place that still exists.
util::Result<std::string> finalPathOf(int fd, const std::string& shown) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) return fail("final path of " + shown);
    // readlink cuts a long result without saying so, so an answer that fills the buffer may be
    // incomplete. A path of 300 bytes fills the first 256 and is read again with 512.
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      break;
    }
    buf.resize(buf.size() * 2);
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail("stat " + shown);
  // Something without a place in the file tree, such as an unnamed pipe, has link text that does
  // not begin with a slash; it is reported as not found too.
  if (st.st_nlink == 0 || !buf.starts_with('/'))
    return std::unexpected(SystemError("final path of " + shown,
                                       std::make_error_code(std::errc::no_such_file_or_directory)));
  return buf;
}

// The number is only borrowed: the NativeHandle still owns the descriptor, so callers must not
// close it.
int fdOf(const NativeHandle& h) {
  return static_cast<int>(h.get().value());
}

}  // namespace

// ---- Opened ----

util::Result<std::string> Opened::FinalPath() const {
  return finalPathOf(fdOf(handle_), path_);
}

util::Result<FileInfo> Opened::Info(const std::string& name) const {
  // OpenPlainItem already took the status, so that copy is returned under the name asked for. It
  // describes the item as it was when opened, while the path below asks the system afresh.
  if (info_) {
    FileInfo fi = *info_;
    fi.name = name;
    return fi;
  }
  struct stat st;
  if (::fstat(fdOf(handle_), &st) != 0) return fail("stat " + path_);
  return FileInfoFromStat(name, st);
}

// ---- Folder ----

util::Result<Folder> Folder::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail("open " + path);
  return Folder(fd, path);
}

util::Result<std::string> Folder::FinalPath() const {
  return finalPathOf(fdOf(handle_), path_);
}

std::string Folder::PathOf(const std::string& name) const {
  if (path_.ends_with('/')) return path_ + name;
  return path_ + "/" + name;
}

util::Result<Folder> Folder::Sub(const std::vector<std::string>& elements) const {
  // Starting from "." lets an empty list reopen this folder itself and keeps the path relative:
  // "a" and "b" give "./a/b". The whole path is resolved by a single openat.
  std::string rel = ".", shown = path_;
  for (const std::string& e : elements) {
    rel += "/" + e;
    shown = shown.ends_with('/') ? shown + e : shown + "/" + e;
  }
  int fd = ::openat(fdOf(handle_), rel.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail("open " + shown);
  return Folder(fd, std::move(shown));
}

util::Result<Folder> Folder::Child(const std::string& name) const {
  int fd = ::openat(fdOf(handle_), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail("open " + PathOf(name));
  return Folder(fd, PathOf(name));
}

util::Result<Opened> Folder::OpenItem(const std::string& name) const {
  // A handle that reads nothing: a named pipe or device opens without waiting for a peer.
  int fd = ::openat(fdOf(handle_), name.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return fail("open " + PathOf(name));
  return Opened(fd, PathOf(name));
}

std::optional<Opened> Folder::OpenPlainItem(const std::string& name) const {
  // Together with O_PATH, O_NOFOLLOW opens a link itself instead of failing, which is why the type
  // is checked below.
  int fd = ::openat(fdOf(handle_), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // The item takes over the descriptor before any check, so the early return below closes it.
  Opened item(fd, PathOf(name));
  struct stat st;
  // A removed item is left to OpenItem, which reports it as not found.
  if (::fstat(fd, &st) != 0 || S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode) || st.st_nlink == 0)
    return std::nullopt;
  item.info_ = FileInfoFromStat(name, st);
  return item;
}

util::Result<FileInfo> Folder::StatNoFollow(const std::string& name) const {
  struct stat st;
  if (::fstatat(fdOf(handle_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return fail("stat " + PathOf(name));
  return FileInfoFromStat(name, st);
}

util::Result<std::vector<FileInfo>> Folder::List() const {
  return ListFd(fdOf(handle_), path_, true);
}

util::Result<NewFile> Folder::Create(const std::string& name) const {
  // The mode is what is asked for; the umask still takes bits away, so 0666 under umask 022
  // becomes 0644.
  int fd = ::openat(fdOf(handle_), name.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return fail("create " + PathOf(name));
  return NewFile(fd, PathOf(name));
}

util::Result<> Folder::MakeDir(const std::string& name) const {
  if (::mkdirat(fdOf(handle_), name.c_str(), 0777) != 0) return fail("mkdir " + PathOf(name));
  return {};
}

util::Result<> Folder::Rename(const std::string& name, const Folder& to, const std::string& toName,
                              bool replace) const {
  const int from = fdOf(handle_), dest = fdOf(to.handle_);
  const std::string shown = "rename " + PathOf(name) + " " + to.PathOf(toName);
  if (replace) {
    if (::renameat(from, name.c_str(), dest, toName.c_str()) != 0) return fail(shown);
    return {};
  }
  // The kernel checks the destination and renames in one step, so nothing created in between can
  // be overwritten. Only errors that mean the flag is not supported lead to the fallbacks; others,
  // such as an existing destination, are final.
  if (::renameat2(from, name.c_str(), dest, toName.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return fail(shown);
  // File systems without the flag: a hard link is created only where nothing is, and a folder
  // can take the place of an empty folder that this call claimed with mkdir.
  struct stat st;
  if (::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(shown);
  if (S_ISDIR(st.st_mode)) {
    // mkdir fails if anything has the name, even an empty folder, which a plain rename would
    // silently replace. After it succeeds, the rename takes the place of the folder just made.
    if (::mkdirat(dest, toName.c_str(), 0700) != 0) return fail(shown);
    if (::renameat(from, name.c_str(), dest, toName.c_str()) == 0) return {};
    // Saved before the cleanup, whose own result would overwrite errno. The cleanup removes the
    // claimed name only while it is an empty folder.
    auto e = LastError();
    ::unlinkat(dest, toName.c_str(), AT_REMOVEDIR);
    return std::unexpected(SystemError(shown, e));
  }
  // With flags 0 a symbolic link gets a second name itself, not the file it points to. Both names
  // exist until the unlink below drops the old one.
  if (::linkat(from, name.c_str(), dest, toName.c_str(), 0) == 0) {
    if (::unlinkat(from, name.c_str(), 0) != 0) return fail(shown);
    return {};
  }
  // These errors would not be cured by a plain rename: the name is taken, the volumes differ or
  // something is missing. Others, such as EPERM where hard links are not supported, go on to the
  // last attempt.
  if (errno == EEXIST || errno == EXDEV || errno == ENOENT) return fail(shown);
  // No hard links here either (FAT and the like): check, then rename; the window stays small.
  if (::fstatat(dest, toName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    return std::unexpected(SystemError(shown, std::make_error_code(std::errc::file_exists)));
  if (::renameat(from, name.c_str(), dest, toName.c_str()) != 0) return fail(shown);
  return {};
}

util::Result<> Folder::Remove(const std::string& name) const {
  if (::unlinkat(fdOf(handle_), name.c_str(), 0) == 0) return {};
  // Unlinking a folder gives EISDIR on Linux and EPERM by POSIX, so both lead to a second try as a
  // folder, which succeeds only if it is empty.
  if (errno != EISDIR && errno != EPERM) return fail("remove " + PathOf(name));
  if (::unlinkat(fdOf(handle_), name.c_str(), AT_REMOVEDIR) != 0)
    return fail("remove " + PathOf(name));
  return {};
}

util::Result<> Folder::RemoveAll(const std::string& name) const {
  return RemoveAt(fdOf(handle_), name, PathOf(name));
}

util::Result<> Folder::CopyInto(const std::string& name, const Folder& to,
                                const std::string& toName) const {
  struct stat st;
  // `st` comes from this open and goes on to CopyOpened, which takes the mode, expected size and
  // times from it, so the source is not looked up by name again.
  auto in = OpenForReadingAt(fdOf(handle_), name, false, st, O_NOFOLLOW);
  if (!in) {
    // A link met here is left out like a device: a copy never follows one.
    if (in.error().code() == std::errc::too_many_symbolic_link_levels)
      return std::unexpected(util::Error::Wrap(
          "open " + PathOf(name) + ": " + ErrNotRegular.message(), ErrNotRegular));
    return std::unexpected(in.error());
  }
  return CopyOpened(std::move(*in), st, fdOf(to.handle_), toName, PathOf(name), to.PathOf(toName));
}

util::Result<> Folder::SetTimes(std::chrono::system_clock::time_point modified) const {
  // futimens takes the access time first and the modification time second; both get the same
  // value.
  const timespec times[2] = {ToTimespec(modified), ToTimespec(modified)};
  if (::futimens(fdOf(handle_), times) != 0) return fail("set times of " + path_);
  return {};
}

bool Folder::Same(const Folder& other) const {
  struct stat a, b;
  // Inode numbers are unique only within one device, so both must match. If either status cannot
  // be read the answer is false, which therefore does not prove that the folders differ.
  return ::fstat(fdOf(handle_), &a) == 0 && ::fstat(fdOf(other.handle_), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace sys
