#include "sys/random.h"

#include <sodium.h>

#include <cstdlib>
#include <vector>

namespace sys {

void RandomBytes(void* buf, size_t n) {
  // The source is treated as infallible; without it the program cannot make safe identities.
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();
  randombytes_buf(buf, n);
}

std::string RandomHex(size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::vector<unsigned char> bytes(n);
  RandomBytes(bytes.data(), n);
  std::string out;
  out.reserve(2 * n);
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

}  // namespace sys
