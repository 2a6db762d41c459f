// An open file, folder or lock file of the system: a descriptor natively, a HANDLE on Windows,
// carried as one integer so that code above the platform layer never sees either. The types that
// promise "what was checked is what is used" hold their item through one of these.
#pragma once

#include <cstdint>

#include "sys/owned.h"

namespace sys {

// A handle used without being owned: valid while its owner holds it open.
class BorrowedHandle {
 public:
  constexpr BorrowedHandle() = default;
  constexpr explicit BorrowedHandle(std::intptr_t value) : value_(value) {}

  // -1 is neither a descriptor nor a handle that an open returns.
  constexpr bool valid() const { return value_ != -1; }
  // The descriptor or HANDLE, for the platform's own calls.
  constexpr std::intptr_t value() const { return value_; }

 private:
  std::intptr_t value_ = -1;
};

// How the platform closes a descriptor or HANDLE.
struct NativeClose {
  using Value = std::intptr_t;
  static constexpr Value none() noexcept { return -1; }
  static bool close(Value value) noexcept;
};

// The one owner of a native handle: move-only, closed by the platform's close when it goes.
class NativeHandle {
 public:
  constexpr NativeHandle() = default;
  // Takes over an open handle; -1 (a failed open) owns nothing.
  constexpr explicit NativeHandle(std::intptr_t value) : handle_(value) {}

  bool valid() const { return handle_.valid(); }
  BorrowedHandle get() const { return BorrowedHandle(handle_.get()); }
  // Gives the handle up without closing it.
  std::intptr_t release() { return handle_.release(); }
  // Closes now; false when the system reports that the close failed (a full disk can show only
  // here). Nothing to do, and true, when nothing is held.
  bool close() noexcept { return handle_.close(); }

 private:
  Owned<NativeClose> handle_;
};

}  // namespace sys
