#pragma once

#include <cstddef>
#include <string>

namespace sys {

// n bytes from the cryptographic source as 2n lower-case hexadecimal digits.
std::string RandomHex(size_t n);

// Fills the buffer from the cryptographic source.
void RandomBytes(void* buf, size_t n);

}  // namespace sys
