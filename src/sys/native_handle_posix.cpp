/*
 * Closes a descriptor carried in an intptr_t; the system's 0 becomes true.
 */
#include <unistd.h>

#include "sys/native_handle.h"

namespace sys {

bool NativeClose::close(std::intptr_t value) noexcept {
  return ::close(static_cast<int>(value)) == 0;
}

}  // namespace sys
