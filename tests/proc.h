// Runs the helper program as a child process for end-to-end tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace testing_support {

class Child {
 public:
  // Starts `program` with `args`; standard output and error are pipes read by the test.
  static std::unique_ptr<Child> Start(const std::string& program,
                                      const std::vector<std::string>& args);
  virtual ~Child() = default;
  // One line of standard output without its newline; false at the end of the output.
  virtual bool ReadLine(std::string& line) = 0;
  // The rest of standard output and standard error.
  virtual std::string ReadOut() = 0;
  virtual std::string ReadErr() = 0;
  // Asks the child to stop as the console's interrupt would; false where the platform cannot.
  virtual bool Interrupt() = 0;
  virtual void Kill() = 0;
  // Waits for the end and returns the exit code.
  virtual int Wait() = 0;
};

// Runs to the end and collects everything.
struct RunResult {
  int code;
  std::string out, err;
};
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args);

// The helper program built beside the tests.
std::string HelperPath();

// Gives the signal that a write to a connection whose peer has gone raises its default, fatal
// disposition, as a program starts with; nothing where the platform has no such signal.
void DefaultBrokenPipeSignal();

}  // namespace testing_support
