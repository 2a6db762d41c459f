// The command line: Go-style flags with one or two dashes.
#pragma once

#include <string>
#include <vector>

namespace app {

struct Options {
  std::string config, addRoot, name, link, removeRoot, api, allowOrigin;
  bool roots = false, unlink = false, version = false, background = false, open = false,
       uninstall = false, readOnly = false;
  // Whether any option was named at all (a start with none may offer installation).
  bool any = false;
};

struct ParseResult {
  Options options;
  bool help = false;  // -h or -help: print the usage and end with 0
  std::string error;  // not empty: print it and the usage, end with 2
};

// Parses the arguments after the program's name; parsing stops at the first non-option.
ParseResult ParseOptions(const std::vector<std::string>& args);

// The usage listing of every option with its help text.
std::string Usage(const std::string& program);

}  // namespace app
