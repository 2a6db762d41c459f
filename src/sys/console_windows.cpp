#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <mutex>

#include "sys/console.h"
#include "sys/utf16.h"

namespace sys {
namespace {

bool usable(DWORD which) {
  HANDLE h = GetStdHandle(which);
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

// A windowed program has no console of its own: it takes the one of the prompt it was typed at.
// Some hosts start it attached to that console already (Wine does), so what counts is whether the
// console's output opens, not whether attaching succeeded. The handle stays open for the process.
void attachParentConsole() {
  const bool out = usable(STD_OUTPUT_HANDLE), err = usable(STD_ERROR_HANDLE);
  if (out && err) return;
  AttachConsole(ATTACH_PARENT_PROCESS);
  HANDLE console =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return;
  if (!out) SetStdHandle(STD_OUTPUT_HANDLE, console);
  if (!err) SetStdHandle(STD_ERROR_HANDLE, console);
}

// Standard output and error are written through the process's standard handles, which attaching
// sets: a windowed program's C runtime streams were never opened, and reopening them on the
// console fails under some runtimes.
HANDLE handleOf(std::FILE* stream) {
  if (stream == stdout) return GetStdHandle(STD_OUTPUT_HANDLE);
  if (stream == stderr) return GetStdHandle(STD_ERROR_HANDLE);
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

std::function<void()>& interruptHandler() {
  static std::function<void()> f;
  return f;
}

BOOL WINAPI onCtrl(DWORD type) {
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) {
    if (interruptHandler()) interruptHandler()();
    return TRUE;
  }
  return FALSE;
}

}  // namespace

void PrepareStdio() {
  attachParentConsole();
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

void WriteStream(std::FILE* stream, std::string_view text) {
  // Whatever the C runtime still buffers goes first, so the order holds.
  std::fflush(stream);
  HANDLE h = handleOf(stream);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  if (GetConsoleMode(h, &mode)) {
    const std::wstring wide = Widen(text);
    DWORD written = 0;
    WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written == 0)
      return;
    text.remove_prefix(written);
  }
}

void OnInterrupt(std::function<void()> onInterrupt) {
  interruptHandler() = std::move(onInterrupt);
  SetConsoleCtrlHandler(onCtrl, TRUE);
}

}  // namespace sys
