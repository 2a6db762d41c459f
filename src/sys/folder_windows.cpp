#include <windows.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "sys/filetime_windows.h"
#include "sys/folder.h"
#include "sys/fs.h"
#include "sys/reparse_windows.h"
#include "sys/unique_handle.h"
#include "sys/utf16.h"

namespace sys {
namespace {

HANDLE handleOf(const NativeHandle& h) {
  return reinterpret_cast<HANDLE>(h.get().value());
}

std::intptr_t keep(HANDLE h) {
  return reinterpret_cast<std::intptr_t>(h);
}

std::unexpected<util::Error> failWith(std::string context, DWORD code) {
  return std::unexpected(
      SystemError(std::move(context), {static_cast<int>(code), std::system_category()}));
}

// Called at once after the failing call, before anything else can touch the thread's last error.
std::unexpected<util::Error> fail(std::string context) {
  return failWith(std::move(context), GetLastError());
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Without delete sharing nobody can rename or remove the item while the handle is open, so the
// names below a held folder keep meaning what they meant when it was checked.
constexpr DWORD kShareHeld = FILE_SHARE_READ | FILE_SHARE_WRITE;
// The entry itself: a link is opened, never what it leads to; folders open too.
constexpr DWORD kEntryItself = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;

// Classes and flags of SetFileInformationByHandle that the cross headers leave out at this
// _WIN32_WINNT; their values are fixed by the system (Windows 10 1607, the read-only flags 1809).
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kDispositionDelete = 0x1, kDispositionPosix = 0x2,
                kDispositionIgnoreReadOnly = 0x10;
constexpr DWORD kRenameReplace = 0x1, kRenamePosix = 0x2, kRenameIgnoreReadOnly = 0x40;
constexpr DWORD kReparsePointEncountered = 4395;  // ERROR_REPARSE_POINT_ENCOUNTERED

struct DispositionInfoEx {
  DWORD flags;
};

// FILE_RENAME_INFO as both classes read it: the newer one takes flags where the older one takes
// the ReplaceIfExists byte.
struct RenameInfo {
  union {
    BOOLEAN replaceIfExists;
    DWORD flags;
  };
  HANDLE rootDirectory;
  DWORD fileNameLength;
  WCHAR fileName[1];
};

// What a system without the newer classes or flags answers for them (older Windows, FAT and
// network volumes, Wine): the older class does the work then.
bool olderSystem(DWORD e) {
  return e == ERROR_INVALID_PARAMETER || e == ERROR_NOT_SUPPORTED || e == ERROR_INVALID_FUNCTION;
}

// One element naming an entry of the folder. What could reach past the folder (a separator, "."
// or ".."), name a stream (":") or match other names (wildcards) is refused before the system
// reads it: the long form takes everything else literally, reserved device names and trailing
// dots included.
bool oneElement(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c < 0x20 || std::strchr("\\/:*?\"<>|", c)) return false;
  return true;
}

std::wstring join(const std::wstring& dir, std::wstring_view name) {
  std::wstring p = dir;
  if (!p.ends_with(L'\\')) p += L'\\';
  p += name;
  return p;
}

std::string joinShown(const std::string& dir, const std::string& name) {
  if (dir.ends_with('\\') || dir.ends_with('/')) return dir + name;
  return dir + "\\" + name;
}

// The long-form path of `name` below the folder whose final path is `dir`.
util::Result<std::wstring> below(const std::wstring& dir, const std::string& name,
                                 const std::string& context) {
  if (!oneElement(name)) return failWith(context, ERROR_INVALID_NAME);
  return join(dir, Widen(name));
}

}  // namespace

util::Result<std::wstring> FinalPathOfHandle(HANDLE h, const std::string& shown) {
  DWORD last = ERROR_SUCCESS;
  for (DWORD name : {FILE_NAME_NORMALIZED, FILE_NAME_OPENED}) {
    for (DWORD volume : {VOLUME_NAME_DOS, VOLUME_NAME_GUID}) {
      std::wstring buf(512, L'\0');
      for (;;) {
        const DWORD n =
            GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), name | volume);
        if (n == 0) {
          last = GetLastError();
          break;
        }
        if (n < buf.size()) {
          buf.resize(n);
          return buf;
        }
        // The answer is the size needed, terminator included.
        buf.assign(n + 1, L'\0');
      }
      if (last != ERROR_PATH_NOT_FOUND) break;
    }
    if (last != ERROR_ACCESS_DENIED && !olderSystem(last)) break;
  }
  return failWith("final path of " + shown, last);
}

namespace {

// The final path as the rest of the program writes paths ("C:\x", "\\server\share\x").
std::string shownFinal(const std::wstring& final) {
  return ShortPath(Narrow(final));
}

FileInfo infoOf(std::string name, const WIN32_FIND_DATAW& fd) {
  FileInfo fi;
  fi.name = std::move(name);
  fi.isLink = LinkLike(fd.dwFileAttributes, fd.dwReserved0);
  fi.isDir = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !fi.isLink;
  fi.size = fi.isDir ? 0 : (static_cast<std::uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
  fi.modified = FromFileTime(fd.ftLastWriteTime);
  return fi;
}

bool sameName(std::wstring_view a, std::wstring_view b) {
  return !b.empty() && CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                            static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The entry at `path` as its folder lists it: a link described, not followed. The search takes a
// name ending in a dot as a pattern that also matches the name without it, so the answer is
// checked against the name asked for (its short 8.3 form counts too).
util::Result<WIN32_FIND_DATAW> lookUp(const std::wstring& path, const std::string& context) {
  const std::wstring_view name = std::wstring_view(path).substr(path.rfind(L'\\') + 1);
  WIN32_FIND_DATAW fd;
  UniqueFind h(
      FindFirstFileExW(path.c_str(), FindExInfoStandard, &fd, FindExSearchNameMatch, nullptr, 0));
  if (!h.valid()) {
    // Wine answers so for a name whose link leads nowhere; nothing matched all the same.
    const DWORD e = GetLastError();
    return failWith(context, e == ERROR_NO_MORE_FILES ? ERROR_FILE_NOT_FOUND : e);
  }
  do {
    if (sameName(name, fd.cFileName) || sameName(name, fd.cAlternateFileName)) return fd;
  } while (FindNextFileW(h.get(), &fd));
  return failWith(context, ERROR_FILE_NOT_FOUND);
}

// Calls `visit` with every entry of the folder at `dir` but "." and "..", as the listing
// describes it (links not followed). A folder without even those (a volume root) is empty.
template <class Visit>
util::Result<> forEachEntry(const std::wstring& dir, const std::string& shown, Visit visit) {
  WIN32_FIND_DATAW fd;
  UniqueFind h(FindFirstFileExW(join(dir, L"*").c_str(), FindExInfoBasic, &fd,
                                FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
  if (!h.valid()) {
    const DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND) return {};
    return failWith("readdir " + shown, e);
  }
  do {
    const std::wstring_view name = fd.cFileName;
    if (name == L"." || name == L"..") continue;
    if (auto r = visit(fd); !r) return r;
  } while (FindNextFileW(h.get(), &fd));
  const DWORD e = GetLastError();
  if (e != ERROR_NO_MORE_FILES) return failWith("readdir " + shown, e);
  return {};
}

// Opens a folder to hold it, following links, without delete sharing.
HANDLE openHeld(const std::wstring& path) {
  return CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                     kShareHeld, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The final path of a held handle, which must be a folder: backup semantics open files too.
util::Result<std::wstring> heldFinalPath(HANDLE h, const std::string& shown) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return fail("stat " + shown);
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return failWith("open " + shown, ERROR_DIRECTORY);
  return FinalPathOfHandle(h, shown);
}

struct Entry {
  UniqueHandle handle;
  FILE_ATTRIBUTE_TAG_INFO kind;
};

bool enterable(const FILE_ATTRIBUTE_TAG_INFO& kind) {
  return (kind.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !LinkLike(kind.FileAttributes, kind.ReparseTag);
}

// Opens the entry at `path` itself (a link, never what it leads to) for `access`, with its kind.
// A handle that is no reparse point where the name is one shows that the system followed the
// link although told not to (Wine does so with its host's links): that is refused, so nothing
// acts on what a link leads to. `listed` is how the folder described the entry just before;
// without it, or when the entry is a folder about to be entered, the name is looked at again
// after the open.
util::Result<Entry> openEntry(const std::wstring& path, DWORD access, DWORD share,
                              const std::string& context, const WIN32_FIND_DATAW* listed) {
  Entry e{UniqueHandle(CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES | SYNCHRONIZE, share,
                                   nullptr, OPEN_EXISTING, kEntryItself, nullptr)),
          {}};
  if (!e.handle.valid()) return fail(context);
  if (!GetFileInformationByHandleEx(e.handle.get(), FileAttributeTagInfo, &e.kind, sizeof e.kind))
    return fail(context);
  if (e.kind.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return e;
  bool viaLink = listed && (listed->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
  if (!viaLink && (!listed || enterable(e.kind))) {
    auto now = lookUp(path, context);
    viaLink = now && (now->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
  }
  if (viaLink) return failWith(context + ": reached through a link", kReparsePointEncountered);
  return e;
}

// Sets the attributes that can be set; none at all is "normal" (a zero would leave them as
// they are). Times left zero stay unchanged.
bool setAttributes(HANDLE h, DWORD attributes) {
  constexpr DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                              FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                              FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                              FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = attributes & kSettable ? attributes & kSettable : FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
}

// Removes the open entry: at once and even while others hold it open where the system can
// (POSIX semantics, read-only ignored), otherwise when its last handle closes. A read-only entry
// loses the attribute first where the system cannot ignore it (Explorer marks customised
// folders that way), and gets it back when the removal fails all the same.
util::Result<> removeOpen(HANDLE h, DWORD attributes, const std::string& shown) {
  DispositionInfoEx ex{kDispositionDelete | kDispositionPosix | kDispositionIgnoreReadOnly};
  if (SetFileInformationByHandle(h, kFileDispositionInfoEx, &ex, sizeof ex)) return {};
  DWORD e = GetLastError();
  if (!olderSystem(e)) return failWith("remove " + shown, e);
  FILE_DISPOSITION_INFO classic{TRUE};
  if (SetFileInformationByHandle(h, FileDispositionInfo, &classic, sizeof classic)) return {};
  e = GetLastError();
  if (e != ERROR_ACCESS_DENIED || !(attributes & FILE_ATTRIBUTE_READONLY))
    return failWith("remove " + shown, e);
  UniqueHandle writable(ReOpenFile(h, FILE_WRITE_ATTRIBUTES, kShareAll, kEntryItself));
  if (!writable.valid() || !setAttributes(writable.get(), attributes & ~FILE_ATTRIBUTE_READONLY))
    return failWith("remove " + shown, e);
  if (SetFileInformationByHandle(h, FileDispositionInfo, &classic, sizeof classic)) return {};
  e = GetLastError();
  setAttributes(writable.get(), attributes);
  return failWith("remove " + shown, e);
}

// Removes the entry at `path` with everything inside; `listed` is how its folder described it.
// Every entry is held while it is looked at and removed by that handle. A folder is entered only
// when the handle shows a folder that is no link: a link of any kind is removed itself.
// Every entry of the folder open as `h` (with list access), read through that handle: the folder
// held for removal is the one listed, and no second open of it has to share with the first.
template <class Visit>
util::Result<> forEachEntryOf(HANDLE h, const std::string& shown, Visit visit) {
  alignas(8) char buf[64 * 1024];
  for (FILE_INFO_BY_HANDLE_CLASS cls = FileIdBothDirectoryRestartInfo;;
       cls = FileIdBothDirectoryInfo) {
    if (!GetFileInformationByHandleEx(h, cls, buf, sizeof buf)) {
      const DWORD e = GetLastError();
      if (e == ERROR_NO_MORE_FILES || e == ERROR_FILE_NOT_FOUND) return {};
      return failWith("readdir " + shown, e);
    }
    for (size_t at = 0;;) {
      const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buf + at);
      const std::wstring_view name(info->FileName, info->FileNameLength / sizeof(WCHAR));
      if (name != L"." && name != L".." && name.size() < MAX_PATH) {
        WIN32_FIND_DATAW fd{};
        fd.dwFileAttributes = info->FileAttributes;
        // The extended-attribute size field holds the reparse tag of a reparse point.
        fd.dwReserved0 = (info->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? info->EaSize : 0;
        fd.ftLastWriteTime = {static_cast<DWORD>(info->LastWriteTime.LowPart),
                              static_cast<DWORD>(info->LastWriteTime.HighPart)};
        fd.nFileSizeHigh = static_cast<DWORD>(info->EndOfFile.HighPart);
        fd.nFileSizeLow = info->EndOfFile.LowPart;
        name.copy(fd.cFileName, name.size());
        if (auto r = visit(fd); !r) return r;
      }
      if (info->NextEntryOffset == 0) break;
      at += info->NextEntryOffset;
    }
  }
}

util::Result<> removeEntry(const std::wstring& path, const WIN32_FIND_DATAW& listed,
                           const std::string& shown) {
  const DWORD list = (listed.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FILE_LIST_DIRECTORY : 0;
  auto entry = openEntry(path, DELETE | list, kShareHeld, "remove " + shown, &listed);
  if (!entry) return std::unexpected(entry.error());
  if (enterable(entry->kind)) {
    auto emptied = forEachEntryOf(
        entry->handle.get(), shown, [&](const WIN32_FIND_DATAW& fd) -> util::Result<> {
          auto r =
              removeEntry(join(path, fd.cFileName), fd, joinShown(shown, Narrow(fd.cFileName)));
          if (!r && !IsNotExist(r.error())) return r;
          return {};
        });
    if (!emptied) return emptied;
  }
  return removeOpen(entry->handle.get(), entry->kind.FileAttributes, shown);
}

// Renames the open entry to the long-form path `target`. The newer class reads `flags`; the
// older one only whether to replace.
bool renameOpen(HANDLE h, const std::wstring& target, FILE_INFO_BY_HANDLE_CLASS infoClass,
                DWORD flags) {
  const size_t nameBytes = target.size() * sizeof(wchar_t);
  std::vector<std::byte> buf(offsetof(RenameInfo, fileName) + nameBytes + sizeof(wchar_t));
  auto* info = new (buf.data()) RenameInfo{};
  if (infoClass == kFileRenameInfoEx) {
    info->flags = flags;
  } else {
    info->replaceIfExists = flags != 0;
  }
  info->rootDirectory = nullptr;
  info->fileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(buf.data() + offsetof(RenameInfo, fileName), target.c_str(),
              nameBytes + sizeof(wchar_t));
  return SetFileInformationByHandle(h, infoClass, info, static_cast<DWORD>(buf.size()));
}

bool sameIndex(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// Replaces the read-only file at `target` with the open entry where only the older class is
// there, which refuses to: the attribute is cleared first and put back if the rename fails all
// the same. A handle on the target would stand in the rename's way, so it is closed before.
util::Result<> replaceReadOnly(HANDLE h, const std::wstring& target, const std::string& context,
                               DWORD refused) {
  BY_HANDLE_FILE_INFORMATION before;
  DWORD attributes = 0;
  {
    UniqueHandle t(CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                               kShareAll, nullptr, OPEN_EXISTING, kEntryItself, nullptr));
    if (!t.valid() || !GetFileInformationByHandle(t.get(), &before))
      return failWith(context, refused);
    attributes = before.dwFileAttributes;
    if (!(attributes & FILE_ATTRIBUTE_READONLY) || (attributes & FILE_ATTRIBUTE_DIRECTORY))
      return failWith(context, refused);
    if (!setAttributes(t.get(), attributes & ~FILE_ATTRIBUTE_READONLY))
      return failWith(context, refused);
  }
  if (renameOpen(h, target, FileRenameInfo, 1)) return {};
  const DWORD e = GetLastError();
  UniqueHandle t(CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                             kShareAll, nullptr, OPEN_EXISTING, kEntryItself, nullptr));
  BY_HANDLE_FILE_INFORMATION now;
  if (t.valid() && GetFileInformationByHandle(t.get(), &now) && sameIndex(before, now))
    setAttributes(t.get(), attributes);
  return failWith(context, e);
}

std::unexpected<util::Error> notRegular(const std::string& shown) {
  return std::unexpected(
      util::Error::Wrap("open " + shown + ": " + ErrNotRegular.message(), ErrNotRegular));
}

}  // namespace

// ---- Opened ----

util::Result<std::string> Opened::FinalPath() const {
  // A removed item is not found: the place it had, or the hidden one a removal with POSIX
  // semantics parks it in until its last handle closes, must not pass for where it is.
  FILE_STANDARD_INFO standard;
  if (GetFileInformationByHandleEx(handleOf(handle_), FileStandardInfo, &standard,
                                   sizeof standard) &&
      standard.DeletePending)
    return failWith("final path of " + path_, ERROR_FILE_NOT_FOUND);
  auto final = FinalPathOfHandle(handleOf(handle_), path_);
  if (!final) return std::unexpected(final.error());
  return shownFinal(*final);
}

util::Result<FileInfo> Opened::Info(const std::string& name) const {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handleOf(handle_), &info)) return fail("stat " + path_);
  FileInfo fi;
  fi.name = name;
  fi.isDir = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
  fi.size =
      fi.isDir ? 0 : (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  fi.modified = FromFileTime(info.ftLastWriteTime);
  return fi;
}

// ---- Folder ----

util::Result<Folder> Folder::Open(const std::string& path) {
  HANDLE h = openHeld(WidePath(path));
  if (h == INVALID_HANDLE_VALUE) return fail("open " + path);
  Folder folder(keep(h), path);
  auto final = heldFinalPath(h, path);
  if (!final) return std::unexpected(final.error());
  folder.final_ = std::move(*final);
  return folder;
}

util::Result<std::string> Folder::FinalPath() const {
  return shownFinal(final_);
}

std::string Folder::PathOf(const std::string& name) const {
  return joinShown(path_, name);
}

util::Result<Folder> Folder::Sub(const std::vector<std::string>& elements) const {
  std::wstring wide = final_;
  std::string shown = path_;
  for (const std::string& e : elements) {
    shown = joinShown(shown, e);
    if (!oneElement(e)) return failWith("open " + shown, ERROR_INVALID_NAME);
    wide = join(wide, Widen(e));
  }
  HANDLE h = openHeld(wide);
  if (h == INVALID_HANDLE_VALUE) return fail("open " + shown);
  Folder folder(keep(h), std::move(shown));
  auto final = heldFinalPath(h, folder.path_);
  if (!final) return std::unexpected(final.error());
  folder.final_ = std::move(*final);
  return folder;
}

util::Result<Folder> Folder::Child(const std::string& name) const {
  const std::string shown = PathOf(name);
  auto path = below(final_, name, "open " + shown);
  if (!path) return std::unexpected(path.error());
  // The entry itself, held as it is: a link stands in its place only to be refused.
  auto entry = openEntry(*path, FILE_LIST_DIRECTORY, kShareHeld, "open " + shown, nullptr);
  if (!entry) return std::unexpected(entry.error());
  if (!enterable(entry->kind)) {
    const bool link = LinkLike(entry->kind.FileAttributes, entry->kind.ReparseTag);
    return failWith("open " + shown, link ? kReparsePointEncountered : ERROR_DIRECTORY);
  }
  Folder folder(keep(entry->handle.release()), shown);
  auto final = heldFinalPath(handleOf(folder.handle_), shown);
  if (!final) return std::unexpected(final.error());
  folder.final_ = std::move(*final);
  return folder;
}

util::Result<Opened> Folder::OpenItem(const std::string& name) const {
  const std::string shown = PathOf(name);
  auto path = below(final_, name, "open " + shown);
  if (!path) return std::unexpected(path.error());
  // Reads nothing, so no other program's sharing stands in the way; a link at the end is
  // followed and the caller checks where it led.
  HANDLE h = CreateFileW(path->c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail("open " + shown);
  return Opened(keep(h), shown);
}

std::optional<Opened> Folder::OpenPlainItem(const std::string&) const {
  // Entries are reached by their full names here, and only the final path of what was opened
  // proves where a name led.
  return std::nullopt;
}

util::Result<FileInfo> Folder::StatNoFollow(const std::string& name) const {
  const std::string context = "stat " + PathOf(name);
  auto path = below(final_, name, context);
  if (!path) return std::unexpected(path.error());
  auto fd = lookUp(*path, context);
  if (!fd) return std::unexpected(fd.error());
  return infoOf(name, *fd);
}

util::Result<std::vector<FileInfo>> Folder::List() const {
  std::vector<FileInfo> out;
  auto listed = forEachEntry(final_, path_, [&](const WIN32_FIND_DATAW& fd) -> util::Result<> {
    // A name with an unpaired surrogate has no UTF-8 form that leads back to it: left out.
    if (!ValidUTF16(fd.cFileName)) return {};
    out.push_back(infoOf(Narrow(fd.cFileName), fd));
    return {};
  });
  if (!listed) return std::unexpected(listed.error());
  return out;
}

util::Result<NewFile> Folder::Create(const std::string& name) const {
  const std::string shown = PathOf(name);
  auto path = below(final_, name, "create " + shown);
  if (!path) return std::unexpected(path.error());
  HANDLE h = CreateFileW(path->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail("create " + shown);
  return NewFile(keep(h), shown);
}

util::Result<> Folder::MakeDir(const std::string& name) const {
  const std::string context = "mkdir " + PathOf(name);
  auto path = below(final_, name, context);
  if (!path) return std::unexpected(path.error());
  if (!CreateDirectoryW(path->c_str(), nullptr)) return fail(context);
  return {};
}

util::Result<> Folder::Rename(const std::string& name, const Folder& to, const std::string& toName,
                              bool replace) const {
  const std::string context = "rename " + PathOf(name) + " " + to.PathOf(toName);
  auto from = below(final_, name, context);
  if (!from) return std::unexpected(from.error());
  auto target = below(to.final_, toName, context);
  if (!target) return std::unexpected(target.error());
  auto entry = openEntry(*from, DELETE, kShareAll, context, nullptr);
  if (!entry) return std::unexpected(entry.error());
  const HANDLE h = entry->handle.get();
  if (!replace) {
    if (!renameOpen(h, *target, FileRenameInfo, 0)) return fail(context);
    return {};
  }
  // In one step with POSIX semantics: a file that others hold open, or that is read-only, is
  // replaced too. The target is never removed first, so a failure leaves both as they were.
  if (renameOpen(h, *target, kFileRenameInfoEx,
                 kRenameReplace | kRenamePosix | kRenameIgnoreReadOnly))
    return {};
  DWORD e = GetLastError();
  if (!olderSystem(e)) return failWith(context, e);
  if (renameOpen(h, *target, FileRenameInfo, 1)) return {};
  e = GetLastError();
  if (e != ERROR_ACCESS_DENIED) return failWith(context, e);
  return replaceReadOnly(h, *target, context, e);
}

util::Result<> Folder::Remove(const std::string& name) const {
  const std::string shown = PathOf(name);
  auto path = below(final_, name, "remove " + shown);
  if (!path) return std::unexpected(path.error());
  auto entry = openEntry(*path, DELETE, kShareAll, "remove " + shown, nullptr);
  if (!entry) return std::unexpected(entry.error());
  return removeOpen(entry->handle.get(), entry->kind.FileAttributes, shown);
}

util::Result<> Folder::RemoveAll(const std::string& name) const {
  const std::string shown = PathOf(name);
  auto path = below(final_, name, "remove " + shown);
  if (!path) return std::unexpected(path.error());
  // Gone already, or taken away by someone else meanwhile: either way it is not there.
  auto listed = lookUp(*path, "remove " + shown);
  if (!listed) {
    if (IsNotExist(listed.error())) return {};
    return std::unexpected(listed.error());
  }
  auto removed = removeEntry(*path, *listed, shown);
  if (!removed && IsNotExist(removed.error())) return {};
  return removed;
}

util::Result<> Folder::CopyInto(const std::string& name, const Folder& to,
                                const std::string& toName) const {
  const std::string from = PathOf(name), dest = to.PathOf(toName);
  auto source = below(final_, name, "open " + from);
  if (!source) return std::unexpected(source.error());
  auto target = below(to.final_, toName, "create " + dest);
  if (!target) return std::unexpected(target.error());
  UniqueHandle in(CreateFileW(source->c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              kEntryItself | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in.valid()) return fail("open " + from);
  FILE_ATTRIBUTE_TAG_INFO kind;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandleEx(in.get(), FileAttributeTagInfo, &kind, sizeof kind) ||
      !GetFileInformationByHandle(in.get(), &info))
    return fail("stat " + from);
  // A link is never followed here: it is refused like a folder or a device.
  if ((kind.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      LinkLike(kind.FileAttributes, kind.ReparseTag) || GetFileType(in.get()) != FILE_TYPE_DISK)
    return notRegular(from);
  if (kind.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // A cloud placeholder or deduplicated file: its content comes through the system's filter,
    // which a read of the reparse point itself would bypass. The same file, opened again.
    UniqueHandle through(ReOpenFile(in.get(), GENERIC_READ, kShareAll, FILE_FLAG_SEQUENTIAL_SCAN));
    if (!through.valid()) return fail("open " + from);
    in = std::move(through);
  }
  // A new file with no attribute carried over: never read-only, hidden or system. Delete access
  // lets a failed copy be taken away through this very handle.
  UniqueHandle out(CreateFileW(target->c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES | DELETE, 0,
                               nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!out.valid()) return fail("create " + dest);
  auto copied = CopyContent(in.get(), out.get(), info.ftLastWriteTime, from, dest);
  if (!copied) {
    (void)removeOpen(out.get(), FILE_ATTRIBUTE_NORMAL, dest);
    return copied;
  }
  if (!out.close()) return fail("close " + dest);
  return {};
}

util::Result<> Folder::SetTimes(std::chrono::system_clock::time_point modified) const {
  // The held handle may not write attributes; the same folder opened again through it can.
  UniqueHandle h(
      ReOpenFile(handleOf(handle_), FILE_WRITE_ATTRIBUTES, kShareAll, FILE_FLAG_BACKUP_SEMANTICS));
  if (!h.valid()) return fail("set times of " + path_);
  const FILETIME ft = ToFileTime(modified);
  if (!SetFileTime(h.get(), nullptr, &ft, &ft)) return fail("set times of " + path_);
  return {};
}

bool Folder::Same(const Folder& other) const {
  FILE_ID_INFO a, b;
  if (GetFileInformationByHandleEx(handleOf(handle_), FileIdInfo, &a, sizeof a) &&
      GetFileInformationByHandleEx(handleOf(other.handle_), FileIdInfo, &b, sizeof b))
    return a.VolumeSerialNumber == b.VolumeSerialNumber &&
           std::memcmp(&a.FileId, &b.FileId, sizeof a.FileId) == 0;
  // File systems without 128-bit ids answer with the older 64-bit index.
  BY_HANDLE_FILE_INFORMATION ia, ib;
  return GetFileInformationByHandle(handleOf(handle_), &ia) &&
         GetFileInformationByHandle(handleOf(other.handle_), &ib) && sameIndex(ia, ib);
}

}  // namespace sys
