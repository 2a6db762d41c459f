#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "sys/fs.h"
#include "sys/utf16.h"
#include "sys/volume.h"

namespace sys {

Space DriveSpace(const std::string& path) {
  ULARGE_INTEGER available, total, totalFree;
  if (!GetDiskFreeSpaceExW(WidePath(path).c_str(), &available, &total, &totalFree)) return {};
  return {available.QuadPart, total.QuadPart};
}

bool IsDriveRoot(const std::string& path) {
  std::wstring p = ToPath(path).wstring();
  std::replace(p.begin(), p.end(), L'/', L'\\');
  // "\\server\share" and "\\server\share\": the share is the volume. Normalising would merge the
  // two leading separators, so shares are read as written.
  if (p.size() > 2 && p[0] == L'\\' && p[1] == L'\\') {
    std::wstring_view rest(p);
    rest.remove_prefix(2);
    if (!rest.empty() && rest.back() == L'\\') rest.remove_suffix(1);
    const size_t sep = rest.find(L'\\');
    return sep != std::wstring_view::npos && sep > 0 && sep + 1 < rest.size() &&
           rest.find(L'\\', sep + 1) == std::wstring_view::npos;
  }
  const std::filesystem::path fp = std::filesystem::path(p).lexically_normal();
  return fp.has_root_name() && fp.has_root_directory() && fp.parent_path() == fp;
}

std::vector<std::string> DriveRoots() {
  constexpr int kLetters = 26;
  // Shared with the examining threads, which may outlive this call when a drive hangs: a thread
  // stuck in the system cannot be called back, only left to finish on its own.
  struct Probe {
    std::mutex mu;
    std::condition_variable cv;
    std::array<bool, kLetters> answers{};
    int pending = 0;
  };
  auto probe = std::make_shared<Probe>();
  const DWORD reported = GetLogicalDrives();
  for (int i = 0; i < kLetters; ++i) {
    if (!(reported & (1u << i))) continue;
    {
      std::lock_guard lock(probe->mu);
      ++probe->pending;
    }
    std::thread([probe, i] {
      // An empty reader answers with an error instead of asking the user for a disk.
      SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, nullptr);
      const wchar_t root[] = {static_cast<wchar_t>(L'A' + i), L':', L'\\', 0};
      const bool answers = GetFileAttributesW(root) != INVALID_FILE_ATTRIBUTES;
      std::lock_guard lock(probe->mu);
      probe->answers[i] = answers;
      --probe->pending;
      probe->cv.notify_all();
    }).detach();
  }
  std::unique_lock lock(probe->mu);
  probe->cv.wait_for(lock, std::chrono::seconds(1), [&] { return probe->pending == 0; });
  std::vector<std::string> roots;
  for (int i = 0; i < kLetters; ++i)
    if (probe->answers[i]) roots.push_back(std::string(1, static_cast<char>('A' + i)) + ":\\");
  return roots;
}

void MarkHidden(const std::string& path) {
  const std::wstring w = WidePath(path);
  const DWORD attributes = GetFileAttributesW(w.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  SetFileAttributesW(w.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN);
}

}  // namespace sys
