// Recording stand-ins for the programs that the program starts (browsers above all), so that no
// test ever starts a real one. A target that includes this defines ORVANE_RECORD_ARGS_BIN.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "proc.h"
#include "support.h"
#include "sys/fs.h"
#include "sys/process.h"

namespace testing_support {

using Args = std::vector<std::string>;

// Sets an environment variable, or removes it (nullopt), until the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)), before_(get(name_)) {
    set(name_, value);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() { set(name_, before_); }

 private:
#ifdef _WIN32
  // The system's own block, which a started program inherits (the C runtime's copy is another).
  static std::optional<std::string> get(const std::string& name) {
    const std::wstring wide = sys::ToPath(name).wstring();
    const DWORD n = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (n == 0) return std::nullopt;
    return sys::EnvVar(name);
  }
  static void set(const std::string& name, const std::optional<std::string>& value) {
    SetEnvironmentVariableW(sys::ToPath(name).wstring().c_str(),
                            value ? sys::ToPath(*value).wstring().c_str() : nullptr);
  }
#else
  static std::optional<std::string> get(const std::string& name) {
    const char* v = ::getenv(name.c_str());
    return v ? std::optional<std::string>(v) : std::nullopt;
  }
  static void set(const std::string& name, const std::optional<std::string>& value) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
#endif
  std::string name_;
  std::optional<std::string> before_;
};

inline std::string join(const std::string& folder, const std::string& name) {
  return sys::FromPath(sys::ToPath(folder) / sys::ToPath(name));
}

// Places a copy of the recording stand-in at `path`, making the folders on the way.
inline void placeStandIn(const std::string& path) {
  const auto to = sys::ToPath(path);
  std::filesystem::create_directories(to.parent_path());
  std::filesystem::copy_file(sys::ToPath(testing_support::BuiltProgram(ORVANE_RECORD_ARGS_BIN)),
                             to);
}

// A folder where the stand-ins record, named to them by ORVANE_RECORD while it lives.
class Records {
 public:
  Records() : env_("ORVANE_RECORD", dir_.Path()) {}
  std::string folder() const { return dir_.Path(); }

  // The arguments that the stand-in started as `name` recorded, once it has; nullopt when it has
  // not within 30 s.
  std::optional<Args> await(const std::string& name) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
      if (auto text = sys::ReadFile(join(dir_.Path(), name + ".args"))) {
        Args args;
        for (size_t start = 0, end; (end = text->find('\0', start)) != std::string::npos;
             start = end + 1)
          args.push_back(text->substr(start, end - start));
        return args;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
  }

  // What the stand-in `name` wrote about the state it started in (natively).
  std::string state(const std::string& name) const {
    return sys::ReadFile(join(dir_.Path(), name + ".state")).value_or("");
  }

  // The stand-ins that have recorded so far.
  std::vector<std::string> seen() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(sys::ToPath(dir_.Path()))) {
      const std::string file = sys::FromPath(e.path().filename());
      if (file.ends_with(".args")) out.push_back(file.substr(0, file.size() - 5));
    }
    return out;
  }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

// Makes the settings' browser of every program started from this one a recording stand-in: the
// first app-mode candidate (natively the only program on PATH, on Windows Edge in a temporary
// per-user folder, with no other install folder).
class StandInBrowser {
 public:
#ifdef _WIN32
  static constexpr const char* kName = "msedge.exe";
  StandInBrowser()
      : x86_("ProgramFiles(x86)", std::nullopt),
        programs_("ProgramFiles", std::nullopt),
        local_("LOCALAPPDATA", dir_.Path("Local")) {
    placeStandIn(join(dir_.Path("Local"), "Microsoft\\Edge\\Application\\msedge.exe"));
  }
#else
  static constexpr const char* kName = "chromium";
  StandInBrowser() : path_("PATH", dir_.Path("bin")) {
    placeStandIn(join(dir_.Path("bin"), kName));
  }
#endif
  // The arguments of its next start, once it has recorded them; nullopt after 30 s without.
  std::optional<Args> await() {
    auto args = records_.await(kName);
    if (args)
      std::filesystem::remove(sys::ToPath(join(records_.folder(), std::string(kName) + ".args")));
    return args;
  }

 private:
  TempDir dir_;
  Records records_;
#ifdef _WIN32
  ScopedEnv x86_, programs_, local_;
#else
  ScopedEnv path_;
#endif
};

}  // namespace testing_support
