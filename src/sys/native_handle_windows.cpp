/*
 * Closes a kernel handle carried in an intptr_t; here nonzero means success.
 */
#include <windows.h>

#include "sys/native_handle.h"

namespace sys {

bool NativeClose::close(std::intptr_t value) noexcept {
  return ::CloseHandle(reinterpret_cast<HANDLE>(value)) != 0;
}

}  // namespace sys
