#pragma once

#include <string>
#include <vector>

namespace sys {

// The process's arguments after the program's name, as UTF-8 (on Windows from the wide command
// line, so names outside the ANSI code page survive).
std::vector<std::string> Arguments(int argc, char** argv);

}  // namespace sys
