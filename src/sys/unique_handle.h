// Owners of Win32 handles: closed on every way out (Windows builds only).
#pragma once

#include <windows.h>

#include "sys/owned.h"

namespace sys {

// A handle that `Close` releases. Win32 calls fail with either INVALID_HANDLE_VALUE or null,
// so neither is held.
template <auto Close>
struct Win32Close {
  using Value = HANDLE;
  static Value none() noexcept { return INVALID_HANDLE_VALUE; }
  static bool valid(Value h) noexcept { return h != INVALID_HANDLE_VALUE && h != nullptr; }
  static bool close(Value h) noexcept { return Close(h) != 0; }
};

template <auto Close>
using OwnedHandle = Owned<Win32Close<Close>>;

// A file or folder handle.
using UniqueHandle = OwnedHandle<CloseHandle>;
// A search of FindFirstFileExW.
using UniqueFind = OwnedHandle<FindClose>;

}  // namespace sys
