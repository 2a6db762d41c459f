// File operations by path: renames that refuse to replace, exclusive creation, times, and removal
// of trees that never follows a link.
// Errors keep the system's code, so IsNotExist / IsExist / IsPermission answer for them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "sys/dir.h"
#include "sys/error.h"
#include "sys/native_handle.h"

namespace sys {

// A named pipe, socket or device where a file was expected: opening one could wait for a writer
// forever or read without end, so it is refused before anything is read.
extern const util::Error ErrNotRegular;

// Renames `from` to `to` and fails with an "already exists" error when `to` exists, so an item
// that appeared there after a check is never replaced. Fails across volumes.
util::Result<> RenameNoReplace(const std::string& from, const std::string& to);

// Creates one folder; its parent must exist. An existing item gives "already exists".
util::Result<> MakeDir(const std::string& path);

// Removes a file, a link or an empty folder. A read-only file is removed too.
util::Result<> Remove(const std::string& path);

// Removes the item with everything inside it. Links at any depth are removed themselves, never
// followed. A missing item is no error.
util::Result<> RemoveAll(const std::string& path);

// Sets access and modification times of a file or folder.
util::Result<> SetTimes(const std::string& path, std::chrono::system_clock::time_point modified);

// A file being written: created exclusively, written in whole buffers, closed on every way out.
class NewFile {
 public:
  // Creates `path`; an existing item gives "already exists".
  static util::Result<NewFile> Create(const std::string& path);

  // Writes all `n` bytes.
  util::Result<> Write(const char* data, size_t n);
  // The open file's descriptor or handle, for moving bytes into it inside the kernel.
  BorrowedHandle Handle() const { return handle_.get(); }
  // Closes the file and reports what closing found (a full disk can show only here).
  util::Result<> Close();

 private:
  friend class Folder;
  NewFile(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  NativeHandle handle_;
  std::string path_;
};

}  // namespace sys
