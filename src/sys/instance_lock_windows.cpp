// A named mutex in the session's own namespace, named after the user and the settings file: the
// system releases it when the holding process ends, and a waiter that then takes it learns so
// through WAIT_ABANDONED, which is as good as a release here.
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "sys/instance_lock.h"
#include "sys/unique_handle.h"
#include "sys/utf16.h"

namespace sys {
namespace {

// The user's SID as text ("S-1-5-21-…").
util::Result<std::wstring> userSid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw))
    return std::unexpected(SystemError("user", LastError()));
  UniqueHandle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<char> buf(size);
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buf.data(), size, &size))
    return std::unexpected(SystemError("user", LastError()));
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text))
    return std::unexpected(SystemError("user", LastError()));
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

// The settings file's full path in capitals, hashed: one name for every spelling of one file.
std::wstring settingsKey(const std::string& settingsPath) {
  const std::wstring given = WidePath(settingsPath);
  std::wstring full(GetFullPathNameW(given.c_str(), 0, nullptr, nullptr), L'\0');
  const DWORD n =
      GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  full.resize(n > 0 && n < full.size() ? n : 0);
  if (full.empty()) full = given;
  CharUpperBuffW(full.data(), static_cast<DWORD>(full.size()));
  std::uint64_t h = 1469598103934665603ULL;  // FNV-1a over the UTF-16 units
  for (wchar_t c : full) {
    h ^= static_cast<std::uint16_t>(c);
    h *= 1099511628211ULL;
  }
  wchar_t hex[17];
  std::swprintf(hex, 17, L"%016llx", static_cast<unsigned long long>(h));
  return hex;
}

}  // namespace

util::Result<std::optional<InstanceLock>> InstanceLock::Take(const std::string& settingsPath,
                                                             std::chrono::milliseconds wait) {
  auto sid = userSid();
  if (!sid) return std::unexpected(sid.error());
  const std::wstring name = L"Local\\OrvaneConnect-" + *sid + L"-" + settingsKey(settingsPath);
  HANDLE h = CreateMutexW(nullptr, FALSE, name.c_str());
  if (h == nullptr) return std::unexpected(SystemError("instance lock", LastError()));
  InstanceLock lock(reinterpret_cast<std::intptr_t>(h));
  switch (WaitForSingleObject(h, static_cast<DWORD>(wait.count()))) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:
      return std::optional(std::move(lock));
    case WAIT_TIMEOUT:
      return std::nullopt;
    default:
      return std::unexpected(SystemError("instance lock", LastError()));
  }
}

bool InstanceLock::Release::close(Value handle) noexcept {
  HANDLE h = reinterpret_cast<HANDLE>(handle);
  // Only a handle whose wait succeeded is held; one moved out of a failed Take never is, and
  // then ReleaseMutex merely fails.
  ReleaseMutex(h);
  return CloseHandle(h) != 0;
}

}  // namespace sys
