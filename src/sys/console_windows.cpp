#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <mutex>

#include "sys/console.h"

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
  SetConsoleOutputCP(CP_UTF8);
  if (!out && std::freopen("CONOUT$", "w", stdout)) _setmode(_fileno(stdout), _O_BINARY);
  if (!err && std::freopen("CONOUT$", "w", stderr)) _setmode(_fileno(stderr), _O_BINARY);
}

void OnInterrupt(std::function<void()> onInterrupt) {
  interruptHandler() = std::move(onInterrupt);
  SetConsoleCtrlHandler(onCtrl, TRUE);
}

}  // namespace sys
