// A new file being written, and the refusal of items that are not regular files. Shared folders
// change only through a held Folder (folder.h), which makes these.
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

// A file being written: created exclusively, written in whole buffers, closed on every way out.
class NewFile {
 public:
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
