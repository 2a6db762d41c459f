// A file opened for serving: read at any offset, with the size, folder flag and modification time
// taken from the open handle, so they describe exactly what is read.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "http/serve_content.h"
#include "sys/error.h"
#include "sys/folder.h"
#include "sys/native_handle.h"

namespace http {

class FileContent final : public Content {
 public:
  // Opens `path` (UTF-8) for reading, following links. Others may keep reading, writing,
  // renaming and deleting the file meanwhile. A folder opens too; IsDir tells.
  static util::Result<FileContent> Open(const std::string& path);
  // Opens for reading the very item that `item` holds, whatever its path names by now.
  static util::Result<FileContent> Reopen(const sys::Opened& item);

  util::Result<size_t> ReadAt(uint64_t offset, char* buf, size_t n) override;
  uint64_t Size() const override { return size_; }
  std::optional<sys::BorrowedHandle> NativeFile() const override { return handle_.get(); }
  bool IsDir() const { return isDir_; }
  std::chrono::system_clock::time_point ModTime() const { return modTime_; }

 private:
  FileContent() = default;
  // Takes ownership of an open handle with what its status said.
  static FileContent adopt(intptr_t handle, bool isDir, uint64_t size,
                           std::chrono::system_clock::time_point modTime, std::string path) {
    FileContent f;
    f.handle_ = sys::NativeHandle(handle);
    f.isDir_ = isDir;
    f.size_ = isDir ? 0 : size;
    f.modTime_ = modTime;
    f.path_ = std::move(path);
    return f;
  }

  sys::NativeHandle handle_;
  uint64_t size_ = 0;
  bool isDir_ = false;
  std::chrono::system_clock::time_point modTime_;
  std::string path_;
};

}  // namespace http
