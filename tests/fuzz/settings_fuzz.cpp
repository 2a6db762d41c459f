// The settings file's text, read leniently, and request bodies read as the routes read them.
// What reads is written back, and the written text reads back as the same settings.
#include <cstdint>
#include <cstdlib>

#include "config/config.h"
#include "fixture.h"
#include "server/answers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string text = fuzzing::bytes(data, size);
  if (auto d = config::Decode(text)) {
    auto once = config::Encode(*d);
    if (!once) std::abort();
    auto again = config::Decode(*once);
    if (!again) std::abort();
    auto twice = config::Encode(*again);
    if (!twice || *twice != *once) std::abort();
  }
  fuzzing::StringBody body(text);
  auto r = fuzzing::makeRequest("POST", "/v1/folder", &body);
  (void)server::readJSONValue(r);
  return 0;
}
