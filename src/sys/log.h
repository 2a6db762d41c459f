// The one logger: "YYYY/MM/DD HH:MM:SS message" lines on standard error, local time.
#pragma once

#include <ctime>
#include <string_view>

namespace sys {

void Log(std::string_view message);

// Logs the message and ends the process with exit code 1.
[[noreturn]] void Fatal(std::string_view message);

// The broken-down local time of the machine's zone.
std::tm LocalTime(std::time_t t);

// Writes text to standard output and flushes it at once, so a pipe sees each line as it comes.
void Print(std::string_view text);

}  // namespace sys
