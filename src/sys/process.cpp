#include "sys/process.h"

namespace sys {
namespace {

// The runtime's rules: backslashes are literal unless a quote follows them; then each pair gives
// one backslash, and an odd one left over makes the quote literal. Only ASCII characters matter,
// so the rules apply to UTF-8 as they do to UTF-16.
std::string quote(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
    slashes = 0;
    out.push_back(c);
  }
  // The closing quote follows the trailing backslashes.
  out.append(slashes * 2, '\\');
  out.push_back('"');
  return out;
}

}  // namespace

std::string CommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string line = quote(program);
  for (const auto& a : args) line += " " + quote(a);
  return line;
}

}  // namespace sys
