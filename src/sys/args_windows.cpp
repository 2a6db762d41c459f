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
  LocalFree(wargv);
  return out;
}

}  // namespace sys
