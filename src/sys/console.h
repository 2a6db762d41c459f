// The process's console and its interrupt.
#pragma once

#include <cstdio>
#include <functional>
#include <string_view>

namespace sys {

// Call first, before anything is written. Standard streams write text as given ("\n" stays one
// byte on every platform). A windowed program started from a console prints into that console
// from its first message on, a mistyped option's included; standard streams that already lead
// somewhere (a pipe, a file) are kept.
void PrepareStdio();

// Writes UTF-8 text to a standard stream and flushes it. A console shows it whatever its code
// page, which is left as the user had it; files and pipes get the bytes as they are.
void WriteStream(std::FILE* stream, std::string_view text);

// Calls `onInterrupt` (from another thread) when the console's interrupt arrives: Ctrl+C or
// Ctrl+Break on Windows, SIGINT or SIGTERM elsewhere. Call once, before other threads start.
void OnInterrupt(std::function<void()> onInterrupt);

}  // namespace sys
