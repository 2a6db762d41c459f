// How many connections and files the process may hold open at once.
#pragma once

#include <cstddef>

namespace sys {

// Raises the process's own limit on open descriptors as far as the system allows and gives the
// limit now in force; SIZE_MAX where the platform sets no such limit per process.
size_t RaiseDescriptorLimit();

}  // namespace sys
