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
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

void AttachParentConsole() {
  bool out = usable(STD_OUTPUT_HANDLE), err = usable(STD_ERROR_HANDLE);
  if (out && err) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (!out && std::freopen("CONOUT$", "w", stdout)) _setmode(_fileno(stdout), _O_BINARY);
  if (!err && std::freopen("CONOUT$", "w", stderr)) _setmode(_fileno(stderr), _O_BINARY);
}

void WriteStream(std::FILE* stream, std::string_view text) {
  std::fflush(stream);
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  if (h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode)) {
    const std::wstring wide = Widen(text);
    DWORD written = 0;
    WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

void OnInterrupt(std::function<void()> onInterrupt) {
  interruptHandler() = std::move(onInterrupt);
  SetConsoleCtrlHandler(onCtrl, TRUE);
}

}  // namespace sys
