// Owners of Win32 handles: closed on every way out (Windows builds only).
#pragma once

#include <windows.h>

#include <utility>

namespace sys {

// A handle that `Close` releases.
template <auto Close>
class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  OwnedHandle(OwnedHandle&& o) noexcept : h_(std::exchange(o.h_, INVALID_HANDLE_VALUE)) {}
  OwnedHandle& operator=(OwnedHandle&& o) noexcept {
    if (this != &o) {
      close();
      h_ = std::exchange(o.h_, INVALID_HANDLE_VALUE);
    }
    return *this;
  }
  ~OwnedHandle() { close(); }

  HANDLE get() const { return h_; }
  HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  // Closes now; false when the system reports that the close failed (data not written).
  bool close() {
    if (!valid()) return true;
    return Close(std::exchange(h_, INVALID_HANDLE_VALUE)) != 0;
  }

 private:
  HANDLE h_;
};

// A file or folder handle.
using UniqueHandle = OwnedHandle<CloseHandle>;
// A search of FindFirstFileExW.
using UniqueFind = OwnedHandle<FindClose>;

}  // namespace sys
