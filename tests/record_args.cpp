// A stand-in for the programs the tests have started (browsers, the default browser's opener): it
// records how it was started in the folder $ORVANE_RECORD, under its own file name. "<name>.args"
// holds its arguments, each ended by a zero byte; natively "<name>.state", written first, holds
// its open descriptors and the lines of /proc/self/status on blocked and ignored signals. Each
// file appears whole, so a test that sees it can read it.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#endif

#include <filesystem>
#include <sstream>
#include <string>

#include "sys/args.h"
#include "sys/fs.h"
#include "sys/process.h"

namespace {

// The name of the file this program was started from (a copy of it has the copy's name).
std::string ownName([[maybe_unused]] char** argv) {
#ifdef _WIN32
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return sys::FromPath(std::filesystem::path(path).filename());
#else
  return sys::FromPath(sys::ToPath(argv[0]).filename());
#endif
}

#ifndef _WIN32
std::string state() {
  // Probed before anything else is opened here.
  std::string out = "fds";
  for (int fd = 0; fd < 1024; ++fd)
    if (::fcntl(fd, F_GETFD) != -1) out += " " + std::to_string(fd);
  out += "\n";
  std::istringstream status(sys::ReadFile("/proc/self/status").value_or(""));
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("SigBlk:") || line.starts_with("SigIgn:")) out += line + "\n";
  return out;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = sys::EnvVar("ORVANE_RECORD");
  if (folder.empty()) return 2;
  const std::string name = ownName(argv);
  const auto file = [&](const std::string& ending) {
    return sys::FromPath(sys::ToPath(folder) / sys::ToPath(name + ending));
  };
#ifndef _WIN32
  if (!sys::WriteFileAtomic(file(".state"), state())) return 1;
#endif
  std::string args;
  for (const auto& a : sys::Arguments(argc, argv)) {
    args += a;
    args.push_back('\0');
  }
  return sys::WriteFileAtomic(file(".args"), args) ? 0 : 1;
}
