#pragma once

#include <string>
#include <vector>

#include "sys/error.h"

namespace sys {

// The process's arguments after the program's name, as UTF-8 (on Windows from the wide command
// line, so names outside the ANSI code page survive).
std::vector<std::string> Arguments(int argc, char** argv);

// The full path of the running program's file.
util::Result<std::string> ExecutablePath();

}  // namespace sys
