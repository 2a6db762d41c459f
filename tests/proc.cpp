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

std::string ScreenText(std::string_view written) {
  std::string screen, line;
  auto endLine = [&] {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    screen += line + "\n";
    line.clear();
  };
  for (size_t i = 0; i < written.size(); ++i) {
    const char c = written[i];
    if (c == '\x1b' && i + 1 < written.size()) {
      const char kind = written[++i];
      if (kind == '[') {  // a control sequence ends with its first byte from '@' to '~'
        while (i + 1 < written.size() && !(written[i + 1] >= '@' && written[i + 1] <= '~')) ++i;
        ++i;
      } else if (kind == ']') {  // an operating-system command ends with BEL or ESC backslash
        while (i + 1 < written.size() && written[i + 1] != '\a' && written[i + 1] != '\x1b') ++i;
        ++i;
        if (i < written.size() && written[i] == '\x1b') ++i;
      }
    } else if (c == '\n') {
      endLine();
    } else if (c != '\r') {
      line.push_back(c);
    }
  }
  if (!line.empty()) endLine();
  while (screen.ends_with("\n\n")) screen.pop_back();
  return screen == "\n" ? "" : screen;
}

}  // namespace testing_support
