// The command line: arguments separated by NUL bytes.
#include <cstdint>

#include "app/options.h"
#include "fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string text = fuzzing::bytes(data, size);
  std::vector<std::string> args;
  // With <=, empty input still gives one empty argument, and a trailing NUL adds an empty last
  // one.
  for (size_t start = 0; start <= text.size();) {
    // Past the last NUL, find gives npos, which min cuts to the text's size.
    const size_t end = std::min(text.find('\0', start), text.size());
    args.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  (void)app::ParseOptions(args);
  return 0;
}
