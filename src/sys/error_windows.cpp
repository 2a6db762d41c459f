#include <windows.h>

#include <cerrno>

#include "sys/error.h"
#include "sys/utf16.h"

namespace sys {
namespace {

// Windows codes come from GetLastError; the C runtime and std::filesystem report errno values.
bool codeIn(const util::Error& e, std::initializer_list<DWORD> win,
            std::initializer_list<int> posix) {
  std::error_code c = e.code();
  if (!c) return false;
  if (c.category() == std::system_category()) {
    for (DWORD w : win)
      if (static_cast<DWORD>(c.value()) == w) return true;
  }
  std::error_condition cond = c.default_error_condition();
  if (cond.category() == std::generic_category() || c.category() == std::generic_category()) {
    int v = c.category() == std::generic_category() ? c.value() : cond.value();
    for (int p : posix)
      if (v == p) return true;
  }
  return false;
}

// WinHTTP's failures (12001 to 12192) have their words in winhttp.dll's own message table; the
// system's table does not know them.
bool isWinHttp(DWORD code) {
  return code >= 12001 && code <= 12192;
}

// winhttp.dll as a source of words: the copy already loaded, else the system's file mapped as data
// only, so none of its code runs. Looked up once and kept: the last log line may still need it.
HMODULE winHttpMessages() {
  static const HMODULE module = [] {
    if (HMODULE loaded = GetModuleHandleW(L"winhttp.dll")) return loaded;
    return LoadLibraryExW(L"winhttp.dll", nullptr,
                          LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_SEARCH_SYSTEM32);
  }();
  return module;
}

// The words of `code` in the table `source` names, without the closing full stop and line end;
// empty when the table has none.
std::wstring words(DWORD source, HMODULE module, DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | source | FORMAT_MESSAGE_IGNORE_INSERTS,
                           module, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  if (n == 0 || !buf) return {};
  std::wstring text(buf, n);
  LocalFree(buf);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                           text.back() == L'.'))
    text.pop_back();
  return text;
}

std::string systemMessage(std::error_code code) {
  if (code.category() != std::system_category()) return code.message();
  const DWORD value = static_cast<DWORD>(code.value());
  std::wstring text;
  if (!isWinHttp(value))
    text = words(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, value);
  else if (HMODULE winhttp = winHttpMessages())  // a null module would mean this program's table
    text = words(FORMAT_MESSAGE_FROM_HMODULE, winhttp, value);
  if (text.empty()) return "error " + std::to_string(code.value());
  return Narrow(text);
}

}  // namespace

std::error_code LastError() {
  return {static_cast<int>(GetLastError()), std::system_category()};
}

util::Error SystemError(std::string context, std::error_code code) {
  return util::Error(std::move(context) + ": " + systemMessage(code), code);
}

bool IsNotExist(const util::Error& e) {
  return codeIn(e, {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_BAD_NETPATH}, {ENOENT});
}

bool IsExist(const util::Error& e) {
  return codeIn(e, {ERROR_ALREADY_EXISTS, ERROR_FILE_EXISTS, ERROR_DIR_NOT_EMPTY},
                {EEXIST, ENOTEMPTY});
}

bool IsPermission(const util::Error& e) {
  // A file held open by another program is not a refusal of access: it may work later.
  return codeIn(e, {ERROR_ACCESS_DENIED}, {EACCES, EPERM});
}

bool IsCrossDevice(const util::Error& e) {
  return codeIn(e, {ERROR_NOT_SAME_DEVICE}, {EXDEV});
}

bool IsNameTooLong(const util::Error& e) {
  return codeIn(e, {ERROR_FILENAME_EXCED_RANGE}, {ENAMETOOLONG});
}

}  // namespace sys
