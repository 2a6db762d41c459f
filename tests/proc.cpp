#include "proc.h"

#include <future>

namespace testing_support {

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args) {
  auto c = Child::Start(program, args);
  // Standard error is drained beside standard output, so neither pipe can fill up and stall.
  auto err = std::async(std::launch::async, [&] { return c->ReadErr(); });
  std::string out = c->ReadOut();
  int code = c->Wait();
  return {code, out, err.get()};
}

}  // namespace testing_support
