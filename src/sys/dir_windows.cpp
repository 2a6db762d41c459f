#include <windows.h>

#include <utility>

#include "sys/dir.h"
#include "sys/filetime_windows.h"
#include "sys/fs.h"
#include "sys/reparse_windows.h"
#include "sys/unique_handle.h"
#include "sys/utf16.h"
#include "sys/walk_dir.h"

namespace sys {
namespace {

// Links are never folders when seen without following them.
void classify(FileInfo& fi, DWORD attributes, DWORD tag) {
  fi.isLink = LinkLike(attributes, tag);
  fi.isDir = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !fi.isLink;
}

}  // namespace

DWORD ReparseTagOf(const std::wstring& path) {
  // A wildcard would make the search match other names; the long-path prefix holds a '?' itself.
  const size_t from = path.starts_with(L"\\\\?\\") ? 4 : 0;
  if (path.find_first_of(L"*?", from) != std::wstring::npos) return 0;
  WIN32_FIND_DATAW fd;
  UniqueFind h(
      FindFirstFileExW(path.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0));
  return h.valid() ? fd.dwReserved0 : 0;
}

util::Result<FileInfo> StatNoFollow(const std::string& path) {
  const std::wstring w = WidePath(path);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &data))
    return std::unexpected(SystemError("stat " + path, LastError()));
  FileInfo fi;
  fi.name = FromPath(ToPath(path).filename());
  fi.isDir = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    const DWORD tag = ReparseTagOf(w);
    fi.isLink = LinkLike(data.dwFileAttributes, tag);
    if (fi.isLink) fi.isDir = false;
  }
  fi.size =
      fi.isDir ? 0 : (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  fi.modified = FromFileTime(data.ftLastWriteTime);
  return fi;
}

util::Result<FileInfo> Stat(const std::string& path) {
  UniqueHandle h(CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return std::unexpected(SystemError("stat " + path, LastError()));
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h.get(), &info))
    return std::unexpected(SystemError("stat " + path, LastError()));
  FileInfo fi;
  fi.name = FromPath(ToPath(path).filename());
  fi.isDir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  fi.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  fi.modified = FromFileTime(info.ftLastWriteTime);
  return fi;
}

namespace {

// Every entry of the folder `wide` as its listing describes it; a folder without even "." and
// ".." (an empty volume root) is empty.
util::Result<std::vector<FileInfo>> listFolder(std::wstring pattern, const std::string& shown,
                                               const StopContext* stop) {
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW fd;
  UniqueFind h(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch,
                                nullptr, FIND_FIRST_EX_LARGE_FETCH));
  if (!h.valid()) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND) return std::vector<FileInfo>{};
    return std::unexpected(
        SystemError("open " + shown, {static_cast<int>(e), std::system_category()}));
  }
  std::vector<FileInfo> out;
  do {
    if (stop && stop->Stopped()) return out;
    std::wstring_view name = fd.cFileName;
    // A name with an unpaired surrogate has no UTF-8 form that leads back to it: left out.
    if (name == L"." || name == L".." || !ValidUTF16(name)) continue;
    FileInfo fi;
    fi.name = Narrow(name);
    classify(fi, fd.dwFileAttributes, fd.dwReserved0);
    fi.size = fi.isDir ? 0 : (static_cast<std::uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
    fi.modified = FromFileTime(fd.ftLastWriteTime);
    out.push_back(std::move(fi));
  } while (FindNextFileW(h.get(), &fd));
  DWORD e = GetLastError();
  if (e != ERROR_NO_MORE_FILES)
    return std::unexpected(
        SystemError("readdir " + shown, {static_cast<int>(e), std::system_category()}));
  return out;
}

}  // namespace

util::Result<std::vector<FileInfo>> ReadDir(const std::string& path) {
  // A file in place of the folder cannot be listed; say so rather than "not found".
  DWORD attrs = GetFileAttributesW(WidePath(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES)
    return std::unexpected(SystemError("open " + path, LastError()));
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY))
    return std::unexpected(
        SystemError("readdir " + path, {ERROR_DIRECTORY, std::system_category()}));
  return listFolder(WidePath(path), path, {});
}

// The listing already carries every field here.
util::Result<std::vector<FileInfo>> ReadDirNames(const std::string& path) {
  return ReadDir(path);
}

// ---- WalkDir ----

namespace {

constexpr DWORD kReparsePointEncountered = 4395;  // ERROR_REPARSE_POINT_ENCOUNTERED

// The folder a walk is about to enter, as it is now: a link put in its place since it was listed
// is refused. The listing goes by name, so a swap after this look still narrows to that moment.
util::Result<> walkable(const std::wstring& wide, const std::string& shown) {
  const DWORD attrs = GetFileAttributesW(wide.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES)
    return std::unexpected(SystemError("open " + shown, LastError()));
  DWORD refusal = 0;
  if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) && LinkLike(attrs, ReparseTagOf(wide)))
    refusal = kReparsePointEncountered;
  else if (!(attrs & FILE_ATTRIBUTE_DIRECTORY))
    refusal = ERROR_DIRECTORY;
  if (refusal != 0)
    return std::unexpected(
        SystemError("open " + shown, {static_cast<int>(refusal), std::system_category()}));
  return {};
}

std::string joinShown(const std::string& dir, const std::string& name) {
  if (dir.ends_with('\\') || dir.ends_with('/')) return dir + name;
  return dir + "\\" + name;
}

}  // namespace

util::Result<WalkDir> WalkDir::Open(const std::string& path) {
  std::wstring wide = WidePath(path);
  if (auto ok = walkable(wide, path); !ok) return std::unexpected(ok.error());
  return WalkDir(-1, path, std::move(wide));
}

util::Result<WalkDir> WalkDir::Child(const std::string& name) const {
  std::string shown = joinShown(path_, name);
  std::wstring wide = wide_;
  if (!wide.ends_with(L'\\')) wide += L'\\';
  wide += Widen(name);
  if (auto ok = walkable(wide, shown); !ok) return std::unexpected(ok.error());
  return WalkDir(-1, std::move(shown), std::move(wide));
}

util::Result<std::vector<FileInfo>> WalkDir::List(bool, const StopContext* stop) const {
  // The listing carries sizes and times whether asked for or not.
  return listFolder(wide_, path_, stop);
}

util::Result<FileInfo> WalkDir::StatNoFollow(const std::string& name) const {
  return sys::StatNoFollow(joinShown(path_, name));
}

}  // namespace sys
