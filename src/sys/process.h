// Starting other programs: an argument list, never a command string for a shell, and nothing
// waits for what was started. Also the environment the programs are looked up in.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "sys/error.h"

namespace sys {

// Starts `program` (a path to the file itself: nothing is searched for it) with `args`, and
// returns as soon as it runs, never waiting for it to end; it lives on after this program. It
// gets the standard streams and no other open file, socket or handle of this program. An error
// when it could not be started (missing, not a program, refused), with the system's code, so
// IsNotExist and IsPermission answer for it.
util::Result<> StartProcess(const std::string& program, const std::vector<std::string>& args);

// Waits at most `timeout` for the process `pid` to end: true once it has ended (or no such process
// is left), false while it still runs. A process that has ended but that its parent has not yet
// reaped has ended.
bool WaitForExit(long pid, std::chrono::milliseconds timeout);

// This process's id.
long CurrentProcess();

// Lets the process `pid` bring a window of its own to the front, as the program the person just
// started may; nothing where windows need no such leave.
void AllowForeground(long pid);

// The system folder's own copy of the program `name` (Windows), never one that a search would
// find in the working folder or on the PATH; an error where there is no such folder.
util::Result<std::string> SystemProgram(const std::string& name);

// The value of the environment variable `name`; empty when it is not set.
std::string EnvVar(const std::string& name);

// The command line that gives a Windows program `program` and `args` exactly, as the C runtime
// and CommandLineToArgvW split it: arguments separated by spaces, those with blanks or quotes
// (and empty ones) quoted, with backslashes doubled only where a quote follows them.
std::string CommandLine(const std::string& program, const std::vector<std::string>& args);

}  // namespace sys
