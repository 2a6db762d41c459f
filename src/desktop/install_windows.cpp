#include <windows.h>

#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <thread>

#include "desktop/install.h"
#include "desktop/registry_windows.h"
#include "sys/fs.h"
#include "sys/log.h"
#include "sys/process.h"
#include "sys/unique_handle.h"
#include "sys/utf16.h"

namespace desktop {
namespace {

constexpr const char* kShortcutName = "Orvane Connect.lnk";
constexpr const char* kDescription = "Share this PC's folders with Orvane";
// How long the installed program's file may stay held after its process has ended.
constexpr std::chrono::seconds kSwapWait{10};

std::string join(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.ends_with('\\') ? folder + name : folder + "\\" + name;
}

// Starts `program` with no window of its own; the process's handle when `keep` is set.
util::Result<sys::UniqueHandle> startHidden(const std::string& program, const std::string& line,
                                            bool keep) {
  const std::wstring application = sys::Widen(program);
  std::wstring text = sys::Widen(line);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  // Never a folder that it may remove, nor one that keeps a removable drive in use.
  std::wstring folder(MAX_PATH, L'\0');
  const UINT n = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
  folder.resize(n < folder.size() ? n : 0);
  if (!CreateProcessW(application.c_str(), text.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                      nullptr, folder.empty() ? nullptr : folder.c_str(), &si, &pi))
    return std::unexpected(sys::SystemError("start " + program, sys::LastError()));
  sys::UniqueHandle process(pi.hProcess), thread(pi.hThread);
  if (!keep) return sys::UniqueHandle(nullptr);
  return process;
}

std::string userName() {
  std::wstring name(257, L'\0');
  DWORD n = static_cast<DWORD>(name.size());
  if (!GetUserNameW(name.data(), &n) || n == 0) return {};
  name.resize(n - 1);
  return sys::Narrow(name);
}

// Asks the installed copy to quit in order, so that an upload in progress ends whole; then ends
// what is left of the program's processes of this user, never this one.
void stopInstalled(const InstallProcesses& processes) {
  processes.quitRunning();
  if (auto taskkill = sys::SystemProgram("taskkill.exe"))
    processes.runHidden(
        *taskkill, taskkillArgs(static_cast<std::uint32_t>(GetCurrentProcessId()), userName()));
}

// The clear form of a path, for comparing; empty when it has none.
std::wstring fullPath(const std::string& path) {
  if (path.empty()) return {};
  const std::wstring wide = sys::Widen(path);
  std::wstring out(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        GetFullPathNameW(wide.c_str(), static_cast<DWORD>(out.size()), out.data(), nullptr);
    if (n == 0) return {};
    if (n < out.size()) {
      out.resize(n);
      return out;
    }
    out.resize(n);
  }
}

// Whether `dir` is plainly an install folder of this program: a full path from a drive or a
// share, whose last part is the program's name.
bool isInstallDir(const std::string& dir) {
  const bool fromDrive = dir.size() > 3 && std::isalpha(static_cast<unsigned char>(dir[0])) &&
                         dir[1] == ':' && (dir[2] == '\\' || dir[2] == '/');
  const bool fromShare = dir.size() > 2 && dir.starts_with("\\\\") && dir[2] != '\\';
  const size_t slash = dir.find_last_of("\\/");
  return (fromDrive || fromShare) && slash != std::string::npos &&
         std::string_view(dir).substr(slash + 1) == kProductName;
}

util::Result<> copyFile(const std::string& from, const std::string& to) {
  auto data = sys::ReadFile(from);
  if (!data) return std::unexpected(data.error());
  // Beside the target first, so a failed copy never leaves a cut program in its place.
  const std::string fresh = to + ".new";
  {
    sys::UniqueHandle file(CreateFileW(sys::WidePath(fresh).c_str(), GENERIC_READ | GENERIC_WRITE,
                                       0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
      return std::unexpected(sys::SystemError("create " + fresh, sys::LastError()));
    bool written = true;
    for (size_t done = 0; written && done < data->size();) {
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data->size() - done, 1 << 20));
      DWORD wrote = 0;
      written = WriteFile(file.get(), data->data() + done, chunk, &wrote, nullptr) && wrote > 0;
      done += wrote;
    }
    if (!written || !file.close()) {
      const auto failed = sys::LastError();
      file.close();
      DeleteFileW(sys::WidePath(fresh).c_str());
      return std::unexpected(sys::SystemError("write " + fresh, failed));
    }
  }
  // One replacing rename: the old program stays whole until the new one takes its name. A
  // program that has just ended keeps its file mapped for some moments more, and a scanner may
  // hold it open: both refuse the rename for a while, then let go.
  const auto deadline = std::chrono::steady_clock::now() + kSwapWait;
  for (;;) {
    if (MoveFileExW(sys::WidePath(fresh).c_str(), sys::WidePath(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return {};
    const DWORD failed = GetLastError();
    const bool held = failed == ERROR_ACCESS_DENIED || failed == ERROR_SHARING_VIOLATION ||
                      failed == ERROR_LOCK_VIOLATION || failed == ERROR_USER_MAPPED_FILE;
    if (!held || std::chrono::steady_clock::now() >= deadline)
      return std::unexpected(sys::SystemError(
          "replace " + to, std::error_code(static_cast<int>(failed), std::system_category())));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// One COM interface pointer, released once.
template <class T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (p_) p_->Release();
  }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  void** out() { return reinterpret_cast<void**>(&p_); }

 private:
  T* p_ = nullptr;
};

// COM for this thread while it lives; a thread where it already runs keeps it as it was.
class ComScope {
 public:
  ComScope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  ~ComScope() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }

 private:
  HRESULT hr_;
};

util::Error comFailure(const std::string& context, HRESULT hr) {
  return sys::SystemError(context, std::error_code(static_cast<int>(hr), std::system_category()));
}

util::Result<> makeShortcut(const std::string& path, const InstallPlaces& places) {
  const std::string exe = InstalledExe(places);
  const std::string name = sys::FromPath(sys::ToPath(path).filename());
  Com<IShellLinkW> link;
  HRESULT hr =
      CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.out());
  if (FAILED(hr)) return std::unexpected(comFailure("shortcut " + name, hr));
  const std::wstring target = sys::Widen(exe), dir = sys::Widen(places.dir),
                     description = sys::Widen(kDescription);
  if (FAILED(hr = link->SetPath(target.c_str())) ||
      FAILED(hr = link->SetWorkingDirectory(dir.c_str())) ||
      FAILED(hr = link->SetIconLocation(target.c_str(), 0)) ||
      FAILED(hr = link->SetDescription(description.c_str())))
    return std::unexpected(comFailure("shortcut " + name, hr));
  Com<IPersistFile> file;
  if (FAILED(hr = link->QueryInterface(IID_IPersistFile, file.out())) ||
      FAILED(hr = file->Save(sys::Widen(path).c_str(), TRUE)))
    return std::unexpected(comFailure("shortcut " + name, hr));
  return {};
}

std::vector<std::string> shortcutPaths(const InstallPlaces& places) {
  std::vector<std::string> out;
  for (const std::string& p : {places.startMenu, places.desktop})
    if (!p.empty()) out.push_back(p);
  return out;
}

// A shortcut is a convenience: one that cannot be made (a desktop redirected to a folder that is
// not there, a Start menu that may not be written to) is logged, and the installation goes on.
void makeShortcuts(const InstallPlaces& places) {
  ComScope com;
  for (const std::string& path : shortcutPaths(places))
    if (auto made = makeShortcut(path, places); !made)
      sys::Log("install: " + made.error().message());
}

// Where the shell keeps one of the user's folders, wherever it was redirected to; empty when
// the shell does not say.
std::string knownFolder(const KNOWNFOLDERID& id) {
  wchar_t* path = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  std::string out = SUCCEEDED(hr) && path ? sys::Narrow(path) : std::string();
  CoTaskMemFree(path);
  return out;
}

util::Result<> registerApp(const InstallPlaces& places, const std::string& version) {
  auto key = CreateRegistryKey(places.removalKey, KEY_SET_VALUE);
  if (!key) return std::unexpected(key.error());
  std::error_code ec;
  std::uintmax_t size = std::filesystem::file_size(sys::ToPath(InstalledExe(places)), ec);
  if (ec) size = 0;
  for (const RemovalValue& v : removalValues(places, version, size)) {
    auto wrote = v.isNumber ? SetRegistryDword(key->get(), v.name, v.number)
                            : SetRegistryString(key->get(), v.name, v.text);
    if (!wrote) return wrote;
  }
  return {};
}

}  // namespace

bool InstallSupported() {
  return true;
}

InstallPlaces DefaultInstallPlaces() {
  InstallPlaces p;
  p.dir = join(join(sys::EnvVar("LOCALAPPDATA"), "Programs"), kProductName);
  // The desktop in particular is often redirected (to a synchronised folder, or by policy), and
  // the profile's own "Desktop" then may not exist at all.
  if (const std::string programs = knownFolder(FOLDERID_Programs); !programs.empty())
    p.startMenu = join(programs, kShortcutName);
  if (const std::string desktop = knownFolder(FOLDERID_Desktop); !desktop.empty())
    p.desktop = join(desktop, kShortcutName);
  p.removalKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OrvaneConnect";
  return p;
}

std::string InstallDir() {
  return DefaultInstallPlaces().dir;
}

std::string InstalledExe(const InstallPlaces& places) {
  return join(places.dir, kExeName);
}

bool IsInstalledCopy(const std::string& path, const InstallPlaces& places) {
  const std::wstring a = fullPath(path), b = fullPath(InstalledExe(places));
  if (a.empty() || b.empty()) return false;
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::string InstalledVersion(const InstallPlaces& places) {
  const std::wstring key = sys::Widen(places.removalKey);
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"DisplayVersion", RRF_RT_REG_SZ, nullptr,
                   nullptr, &size) != ERROR_SUCCESS ||
      size < sizeof(wchar_t))
    return {};
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"DisplayVersion", RRF_RT_REG_SZ, nullptr,
                   value.data(), &size) != ERROR_SUCCESS)
    return {};
  value.resize(wcsnlen(value.c_str(), value.size()));
  return sys::Narrow(value);
}

InstallProcesses DefaultInstallProcesses() {
  InstallProcesses p;
  p.runHidden = [](const std::string& program, const std::vector<std::string>& args) {
    auto process = startHidden(program, sys::CommandLine(program, args), true);
    // A tool that hangs must not hold up the installation for good.
    if (process) WaitForSingleObject(process->get(), 30000);
  };
  p.startHidden = [](const std::string& program, const std::string& line) -> util::Result<> {
    if (auto started = startHidden(program, line, false); !started)
      return std::unexpected(started.error());
    return {};
  };
  return p;
}

util::Result<std::string> removalCommand(const std::string& dir, long pid) {
  if (!isInstallDir(dir))
    return util::Fail("not removing " + dir + ": not the program's install folder");
  // Inside quotes cmd.exe would still expand a %NAME%: each "%" steps outside them, where a
  // caret makes it plain.
  std::string quoted = "\"";
  for (char c : dir) quoted += c == '%' ? std::string("\"^%\"") : std::string(1, c);
  quoted += "\"";
  // While the process is listed, a second's pause; once it is not, the removal and the end. A
  // running program's file cannot be removed, so a fixed pause would race its exit. The count
  // bounds a wait for a program that never ends (an hour).
  const std::string id = std::to_string(pid);
  return "cmd.exe /c for /l %i in (1,1,3600) do @(tasklist /nh /fi \"PID eq " + id +
         "\" | find \" " + id + " \" >nul && ping -n 2 127.0.0.1 >nul || (rmdir /s /q " + quoted +
         " & exit))";
}

util::Result<> Install(const std::string& running, const std::string& version,
                       const InstallProcesses& processes, const InstallPlaces& places) {
  if (!isInstallDir(places.dir))
    return util::Fail("the user's programs folder is unknown (" + places.dir + ")");
  stopInstalled(processes);
  if (auto made = sys::MakeDirs(places.dir); !made) return made;
  if (auto copied = copyFile(running, InstalledExe(places)); !copied) return copied;
  makeShortcuts(places);
  return registerApp(places, version);
}

util::Result<Removal> Uninstall(const InstallProcesses& processes, const InstallPlaces& places) {
  stopInstalled(processes);
  for (const std::string& path : shortcutPaths(places)) DeleteFileW(sys::WidePath(path).c_str());
  RegDeleteTreeW(HKEY_CURRENT_USER, sys::Widen(places.removalKey).c_str());
  auto line = removalCommand(places.dir, processes.removedAfter);
  if (!line) return std::unexpected(line.error());
  auto cmd = sys::SystemProgram("cmd.exe");
  if (!cmd) return std::unexpected(cmd.error());
  return Removal{*cmd, *line};
}

}  // namespace desktop
