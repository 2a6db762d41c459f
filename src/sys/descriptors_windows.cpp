#include "sys/descriptors.h"

#include <cstdint>

namespace sys {

// Sockets and file handles have no per-process limit that a program could meet here.
size_t RaiseDescriptorLimit() {
  return SIZE_MAX;
}

}  // namespace sys
