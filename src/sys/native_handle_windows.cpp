#include <windows.h>

#include "sys/native_handle.h"

namespace sys {

bool NativeHandle::closeNative(std::intptr_t value) noexcept {
  return ::CloseHandle(reinterpret_cast<HANDLE>(value)) != 0;
}

}  // namespace sys
