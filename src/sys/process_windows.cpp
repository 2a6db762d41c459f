#include <windows.h>

#include "sys/process.h"
#include "sys/unique_handle.h"
#include "sys/utf16.h"

namespace sys {

util::Result<> StartProcess(const std::string& program, const std::vector<std::string>& args) {
  // The program is named apart from the command line, so the system searches nowhere for it.
  const std::wstring application = Widen(program);
  std::wstring line = Widen(CommandLine(program, args));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // No handle is inherited: the started program gets none of this program's sockets or files.
  if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &si, &pi))
    return std::unexpected(SystemError("start " + program, LastError()));
  // Nothing waits for it: the handles only keep the ended process's record alive.
  UniqueHandle process(pi.hProcess), thread(pi.hThread);
  return {};
}

util::Result<std::string> SystemProgram(const std::string& name) {
  std::wstring folder(MAX_PATH, L'\0');
  for (;;) {
    const UINT n = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    if (n == 0)
      return std::unexpected(SystemError("start " + name + ": system folder", LastError()));
    if (n < folder.size()) {
      folder.resize(n);
      return Narrow(folder) + "\\" + name;
    }
    folder.resize(n);
  }
}

std::string EnvVar(const std::string& name) {
  const std::wstring wide = Widen(name);
  std::wstring value;
  for (;;) {
    // With room too small, the answer is the room needed, the closing zero counted; else the
    // length.
    const DWORD n =
        GetEnvironmentVariableW(wide.c_str(), value.data(), static_cast<DWORD>(value.size() + 1));
    if (n == 0) return {};
    if (n <= value.size()) {
      value.resize(n);
      return Narrow(value);
    }
    value.resize(n);
  }
}

bool WaitForExit(long pid, std::chrono::milliseconds timeout) {
  UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  // No such process any more: the id names nothing.
  if (!process.valid()) return GetLastError() == ERROR_INVALID_PARAMETER;
  return WaitForSingleObject(process.get(), static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
}

long CurrentProcess() {
  return static_cast<long>(GetCurrentProcessId());
}

void AllowForeground(long pid) {
  // Windows lets only the program the person just started hand on its leave; a copy that was
  // started by another program has none to give, and the call then merely fails.
  AllowSetForegroundWindow(static_cast<DWORD>(pid));
}

}  // namespace sys
