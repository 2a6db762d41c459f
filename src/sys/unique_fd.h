// Owners of POSIX descriptors and folder streams: closed on every way out (POSIX builds only).
#pragma once

#include <dirent.h>

#include <memory>

#include "sys/native_handle.h"

namespace sys {

// A descriptor, owned through NativeHandle, with the int that POSIX calls take.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : handle_(fd) {}

  int get() const { return static_cast<int>(handle_.get().value()); }
  bool valid() const { return handle_.valid(); }
  int release() { return static_cast<int>(handle_.release()); }
  void reset() { handle_.close(); }

 private:
  NativeHandle handle_;
};

// A folder being read; closing it closes the descriptor it was opened on.
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

}  // namespace sys
