/*
 * Gets the arguments and the program's path from wide Win32 calls and converts both with Narrow.
 */
#include <windows.h>

#include <shellapi.h>

#include "sys/args.h"
#include "sys/utf16.h"

namespace sys {

std::vector<std::string> Arguments(int, char**) {
  int n = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> out;
  if (!wargv) return out;
  for (int i = 1; i < n; ++i) out.push_back(Narrow(wargv[i]));
  // The array and its strings are one allocation, so one LocalFree releases them, after the copies
  // are made.
  LocalFree(wargv);
  return out;
}

util::Result<std::string> ExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return std::unexpected(SystemError("own program", LastError()));
    // A cut path fills the buffer exactly.
    if (n < path.size()) {
      path.resize(n);
      return Narrow(path);
    }
    // The sizes tried are 260, 520, 1040 and so on.
    path.resize(path.size() * 2);
  }
}

}  // namespace sys
