// A folder held open. Its entries are named by one element and every operation acts on this very
// folder, even when a link or a folder on the path it was opened by is swapped meanwhile: what
// was checked is what is used.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sys/dir.h"
#include "sys/error.h"
#include "sys/fileops.h"
#include "sys/native_handle.h"

namespace sys {

// An item opened without reading it, for the questions that must describe exactly what was
// checked: its final path and its status.
class Opened {
 public:
  // Every link on the way resolved, as the system reports it for the open item.
  util::Result<std::string> FinalPath() const;
  // The item's status; `name` is set by the caller's element.
  util::Result<FileInfo> Info(const std::string& name) const;
  // The descriptor or HANDLE, to open the same item again for reading.
  BorrowedHandle Handle() const { return handle_.get(); }
  const std::string& path() const { return path_; }

 private:
  friend class Folder;
  Opened(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  NativeHandle handle_;
  std::string path_;
  std::optional<FileInfo> info_;  // the status, where it was taken when the item was opened
};

class Folder {
 public:
  // Opens the folder at `path`, following links.
  static util::Result<Folder> Open(const std::string& path);

  // The path it was opened by, joined with the elements of later opens: for messages and ids.
  const std::string& path() const { return path_; }
  // Every link on the way resolved, as the system reports it for the open folder.
  util::Result<std::string> FinalPath() const;
  // The path of an entry, for messages.
  std::string PathOf(const std::string& name) const;

  // The folder `elements` below this one, following links on the way and at the end.
  util::Result<Folder> Sub(const std::vector<std::string>& elements) const;
  // The entry `name` as a folder, refusing a link at its end: walks that copy or remove never
  // enter one, even one swapped in after the listing.
  util::Result<Folder> Child(const std::string& name) const;
  // The entry, following a link at its end; the caller checks where it led.
  util::Result<Opened> OpenItem(const std::string& name) const;
  // The entry when it is neither a link nor a folder, opened without following anything, with
  // its status; nothing when it is one of those, when opening it fails, or where the platform
  // cannot tell without following it (the caller then opens it with OpenItem).
  std::optional<Opened> OpenPlainItem(const std::string& name) const;

  // The entry's status without following a link at its end.
  util::Result<FileInfo> StatNoFollow(const std::string& name) const;
  // Every entry as the listing reports it, without following links; "." and ".." left out.
  util::Result<std::vector<FileInfo>> List() const;

  // A new file, created exclusively.
  util::Result<NewFile> Create(const std::string& name) const;
  // A new folder; an existing item gives "already exists".
  util::Result<> MakeDir(const std::string& name) const;
  // Renames the entry into `to` under `toName`. Without `replace` an item at the destination
  // gives "already exists" and stays; with it a file there is replaced in one step. A link is
  // renamed itself. Fails across volumes.
  util::Result<> Rename(const std::string& name, const Folder& to, const std::string& toName,
                        bool replace) const;
  // Removes a file, a link (never what it points to) or an empty folder; read-only ones too.
  util::Result<> Remove(const std::string& name) const;
  // Removes the entry with everything inside it; links at any depth are removed themselves. A
  // missing entry is no error.
  util::Result<> RemoveAll(const std::string& name) const;
  // Copies a regular file's content into a new file `toName` of `to` (an existing item gives
  // "already exists"), with the source's modification time as both times. The copy is never
  // read-only, whatever the source; one that fails after creating the file removes it again. A
  // source that is not a regular file gives ErrNotRegular and creates nothing.
  util::Result<> CopyInto(const std::string& name, const Folder& to,
                          const std::string& toName) const;
  // Sets the modification and access times of the folder itself.
  util::Result<> SetTimes(std::chrono::system_clock::time_point modified) const;
  // Whether the two are the same folder on the disk.
  bool Same(const Folder& other) const;

  BorrowedHandle Handle() const { return handle_.get(); }

 private:
  Folder(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  NativeHandle handle_;
  std::string path_;
  // Where entries are reached by name below the held folder rather than through its handle
  // (Windows): its final path in the system's long form, taken once when it was opened. Holding
  // the folder keeps that path meaning this folder. Empty where the handle is enough.
  std::wstring final_;
};

}  // namespace sys
