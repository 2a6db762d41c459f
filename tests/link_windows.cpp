#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "link.h"
#include "sys/utf16.h"

namespace testing_support {
namespace {

// Wine's own conversions between its drive paths and the host's; absent on Windows.
using ToUnixFn = char*(CDECL*)(LPCWSTR);
using ToDosFn = WCHAR*(CDECL*)(LPCSTR);

template <class Fn>
Fn kernelProc(const char* name) {
  FARPROC p = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name);
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(p));
}

struct HeapFreer {
  void operator()(void* p) const { HeapFree(GetProcessHeap(), 0, p); }
};

bool onWine() {
  return kernelProc<ToUnixFn>("wine_get_unix_file_name") != nullptr;
}

std::string unixPath(const std::string& path) {
  std::unique_ptr<char, HeapFreer> p(
      kernelProc<ToUnixFn>("wine_get_unix_file_name")(sys::Widen(path).c_str()));
  return p ? p.get() : "";
}

bool exists(const std::string& path) {
  return GetFileAttributesW(sys::Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Runs a host program under Wine and waits, up to a deadline, until `done` holds: a host process
// cannot be waited for through its handle.
bool runHost(const char* program, const std::vector<std::string>& args,
             const std::function<bool()>& done) {
  std::unique_ptr<WCHAR, HeapFreer> exe(kernelProc<ToDosFn>("wine_get_dos_file_name")(program));
  if (!exe) return false;
  std::wstring cmd = sys::Widen(program);
  for (const std::string& a : args) cmd += L" \"" + sys::Widen(a) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.get(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi))
    return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void removeWin32(const std::wstring& path) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((path + L"\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = fd.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring child = path + L"\\" + name;
      const bool folder = fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
      if (folder && !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        removeWin32(child);
      } else if (folder) {
        RemoveDirectoryW(child.c_str());
      } else {
        SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryW(path.c_str());
}

}  // namespace

bool MakeFolderLink(const std::string& target, const std::string& at) {
  // Wine accepts this call and creates nothing; its host's links show as link-like folders.
  if (onWine())
    return runHost("/bin/ln", {"-s", unixPath(target), unixPath(at)}, [&] { return exists(at); });
  return CreateSymbolicLinkW(
             sys::Widen(at).c_str(), sys::Widen(target).c_str(),
             SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
}

bool LinksActOnThemselves() {
  return !onWine();
}

bool LongFinalPaths() {
  return !onWine();
}

bool MakeNamedPipe(const std::string&) {
  return false;
}

void RemoveTree(const std::string& path) {
  // Wine can neither remove a host link nor see a dangling one.
  if (onWine()) {
    runHost("/bin/rm", {"-rf", unixPath(path)}, [&] { return !exists(path); });
    return;
  }
  removeWin32(sys::Widen(path));
}

}  // namespace testing_support
