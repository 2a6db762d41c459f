// Runs the helper program as a child process for end-to-end tests.
#pragma once

#include <memory>
#include <string>
#include <string_view>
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

// Runs a program as a person does, typed at the prompt of a console, and returns what the console
// shows afterwards (lines ended by "\n", terminal controls and spaces at line ends dropped) and
// the exit code the prompt sees. On Windows that is cmd.exe in a pseudo console, with no standard
// handles besides the console, so a windowed program has to find the console itself; elsewhere
// the program's standard streams are a pseudo terminal.
struct ConsoleResult {
  int code;
  std::string screen;
};
ConsoleResult RunInConsole(const std::string& program, const std::vector<std::string>& args);

// The text a terminal shows for what was written to it, as RunInConsole returns it.
std::string ScreenText(std::string_view written);

// The helper program built beside the tests.
std::string HelperPath();
// A program built beside the tests, from the path the build gives it.
std::string BuiltProgram(const std::string& buildPath);

// Gives the signal that a write to a connection whose peer has gone raises its default, fatal
// disposition, as a program starts with; nothing where the platform has no such signal.
void DefaultBrokenPipeSignal();

}  // namespace testing_support
