// The browser fallback and the process starter under it: what is started, with which arguments,
// and what the started program receives, seen through a recording stand-in. No test here starts a
// real browser: natively PATH names only a folder of stand-ins, and on Windows the install
// folders are temporary ones (the default browser's opener is checked as data, never started).
#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/appwindow.h"
#include "desktop/browser.h"
#include "proc.h"
#include "standins.h"
#include "support.h"
#include "sys/dir.h"
#include "sys/fs.h"
#include "sys/process.h"

using testing_support::Args;
using testing_support::join;
using testing_support::placeStandIn;
using testing_support::Records;
using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace {

const std::string kUrl = "http://127.0.0.1:8787/?view=settings&lang=de";

// The settings window's way, with a settings window of its own that cannot be shown here.
util::Result<> openApp(const std::string& url) {
  desktop::SettingsWindow window;
  return desktop::OpenApp(window, url);
}

// What the app-mode browsers get here, with their profile in `profile`.
Args appModeArgs(const std::string& profile) {
#ifdef _WIN32
  // The display's resolution is the machine's; AppModeArguments pins the sizes for each.
  const desktop::BrowserSize size = desktop::browserWindowSize(desktop::displayScale());
  const std::string windowSize =
      "--window-size=" + std::to_string(size.width) + "," + std::to_string(size.height);
#else
  const std::string windowSize = "--window-size=400,760";
#endif
  return {"--app=" + kUrl, windowSize, "--no-first-run", "--no-default-browser-check",
          "--user-data-dir=" + profile};
}

}  // namespace

// The order of the candidates, and which of them an unset or empty variable leaves out.
TEST(Browser, WindowsCandidatesFollowTheSetVariables) {
  const std::string edge = "Microsoft\\Edge\\Application\\msedge.exe";
  const std::string chrome = "Google\\Chrome\\Application\\chrome.exe";
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    Args want;
  } cases[] = {
      {"all set",
       {{"ProgramFiles(x86)", "C:\\PF86"},
        {"ProgramFiles", "C:\\PF"},
        {"LOCALAPPDATA", "C:\\Users\\Ana\\AppData\\Local"}},
       {"C:\\PF86\\" + edge, "C:\\PF\\" + edge, "C:\\Users\\Ana\\AppData\\Local\\" + edge,
        "C:\\PF\\" + chrome, "C:\\PF86\\" + chrome, "C:\\Users\\Ana\\AppData\\Local\\" + chrome}},
      {"no 32-bit folder",
       {{"ProgramFiles", "C:\\PF"}, {"LOCALAPPDATA", "C:\\L"}},
       {"C:\\PF\\" + edge, "C:\\L\\" + edge, "C:\\PF\\" + chrome, "C:\\L\\" + chrome}},
      {"empty counts as unset",
       {{"ProgramFiles(x86)", ""}, {"ProgramFiles", ""}, {"LOCALAPPDATA", "C:\\L"}},
       {"C:\\L\\" + edge, "C:\\L\\" + chrome}},
      {"a folder given with its separator",
       {{"ProgramFiles", "D:\\"}},
       {"D:\\" + edge, "D:\\" + chrome}},
      {"nothing set", {}, {}},
  };
  for (const auto& c : cases) {
    const auto env = [&](const std::string& name) {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::string() : it->second;
    };
    EXPECT_EQ(desktop::windowsBrowsers(env), c.want) << c.name;
  }
}

// The window's size follows the display's resolution, cut toward zero; the profile lives in the
// cache folder when there is one.
TEST(Browser, AppModeArguments) {
#ifdef _WIN32
  const std::string cache = "C:\\Users\\Ana\\AppData\\Local";
  const std::string profile =
      "--user-data-dir=C:\\Users\\Ana\\AppData\\Local\\OrvaneHelper\\window";
#else
  const std::string cache = "/home/ana/.cache";
  const std::string profile = "--user-data-dir=/home/ana/.cache/OrvaneHelper/window";
#endif
  const std::string url = "http://127.0.0.1:8787/";
  struct Case {
    unsigned dpi;
    bool cache;
    std::string size;
  } cases[] = {
      {96, true, "400,760"},
      {120, true, "500,950"},
      {144, true, "600,1140"},
      {100, true, "416,791"},
      // Unknown (no such call) or below the base resolution: unscaled.
      {0, true, "400,760"},
      {72, true, "400,760"},
      {144, false, "600,1140"},
  };
  for (const Case& c : cases) {
    Args want = {"--app=" + url, "--window-size=" + c.size, "--no-first-run",
                 "--no-default-browser-check"};
    if (c.cache) want.push_back(profile);
    EXPECT_EQ(desktop::appArgs(url, desktop::scaleForDpi(c.dpi),
                               c.cache ? cache : std::optional<std::string>()),
              want)
        << c.dpi << " dpi, " << (c.cache ? "a" : "no") << " cache folder";
  }
}

// Each argument alone and among others comes back from the command line as it was.
TEST(Process, CommandLineQuotesByTheRuntimesRules) {
  struct Case {
    Args args;
    std::string want;
  } cases[] = {
      {{"plain", "C:\\no\\quoting\\needed"}, R"(P plain C:\no\quoting\needed)"},
      {{"", "two words", "tab\there"}, "P \"\" \"two words\" \"tab\there\""},
      {{R"(say "hi")", R"(a\"b)"}, R"(P "say \"hi\"" "a\\\"b")"},
      // Backslashes before the closing quote are doubled, others stay single.
      {{R"(C:\with space\)", R"(\\server\share\x y\\)"},
       R"(P "C:\with space\\" "\\server\share\x y\\\\")"},
      {{"new\nline"}, "P \"new\nline\""},
  };
  for (const auto& c : cases) EXPECT_EQ(sys::CommandLine("P", c.args), c.want);
  EXPECT_EQ(sys::CommandLine(R"(C:\Program Files\x.exe)", {}), R"("C:\Program Files\x.exe")");
}

// The started program gets exactly the list, whatever its text holds.
TEST(Process, ArgumentsArriveExactly) {
  TempDir dir;
  Records records;
  const std::string program = join(dir.Path(), "stand-in.exe");
  placeStandIn(program);
  const Args args{"two words",
                  "",
                  R"(say "hi")",
                  R"(C:\path\to\)",
                  R"(C:\with space\)",
                  R"(back\\slashes\\"quote)",
                  R"(\\server\share\)",
                  "\"",
                  "trailing space ",
                  "tab\there",
                  "two\nlines",
                  "Grüße 日本語 ✓",
                  "100% & | < > ^ $HOME `id` *",
                  "--app=" + kUrl};
  auto started = sys::StartProcess(program, args);
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_EQ(records.await("stand-in.exe"), args);
}

TEST(Process, AProgramThatIsMissingOrNoProgramIsAnError) {
  TempDir dir;
  auto missing = sys::StartProcess(join(dir.Path(), "missing.exe"), {"x"});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(sys::IsNotExist(missing.error())) << missing.error().message();
  EXPECT_NE(missing.error().message().find("missing.exe"), std::string::npos);

  std::filesystem::create_directories(sys::ToPath(dir.Path("folder.exe")));
  auto folder = sys::StartProcess(dir.Path("folder.exe"), {});
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().message().find("folder.exe"), std::string::npos);
}

#ifndef _WIN32
// The started program is no child of this one, so it can never be left as its zombie, and it
// starts as a fresh program would: the standard streams only, no blocked or ignored signal.
TEST(Process, StartedProgramIsNoChildAndInheritsNothingElse) {
  TempDir dir;
  Records records;
  const std::string program = join(dir.Path(), "stand-in");
  placeStandIn(program);
  // A descriptor of the kind that Asio's sockets are: inheritable.
  int leaky[2];
  ASSERT_EQ(::pipe(leaky), 0);
  struct sigaction ignore {
  }, before{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &before);
  sigset_t blocked, mask;
  ::sigemptyset(&blocked);
  ::sigaddset(&blocked, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &mask);

  auto started = sys::StartProcess(program, {});

  ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  ::sigaction(SIGPIPE, &before, nullptr);
  ::close(leaky[0]);
  ::close(leaky[1]);
  ASSERT_TRUE(started) << started.error().message();
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  ASSERT_TRUE(records.await("stand-in"));
  EXPECT_EQ(records.state("stand-in"),
            "fds 0 1 2\nSigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// Which of the programs on PATH shows the page: the candidates in their order, whatever the order
// of the folders, and the default browser's opener when there is none.
TEST(Browser, OnPathTheFirstCandidateFoundShowsThePage) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> installed;  // folder (0 or 1) and program
    std::string shown;
    bool appMode;
  } cases[] = {
      {"chromium before the others",
       {{0, "google-chrome"}, {0, "microsoft-edge"}, {1, "chromium"}, {0, "xdg-open"}},
       "chromium",
       true},
      {"then google-chrome", {{1, "microsoft-edge"}, {1, "google-chrome"}}, "google-chrome", true},
      {"then microsoft-edge", {{0, "microsoft-edge"}, {0, "xdg-open"}}, "microsoft-edge", true},
      {"none: the default browser", {{1, "xdg-open"}}, "xdg-open", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto open : {openApp, desktop::OpenAppOutside}) {
      TempDir dir;
      Records records;
      const std::string bins[] = {dir.Path("bin0"), dir.Path("bin1")};
      for (const auto& [folder, name] : c.installed) placeStandIn(join(bins[folder], name));
      ScopedEnv path("PATH", bins[0] + ":" + bins[1]);
      ScopedEnv cache("XDG_CACHE_HOME", dir.Path("cache"));

      auto shown = open(kUrl);
      ASSERT_TRUE(shown) << shown.error().message();
      EXPECT_EQ(records.await(c.shown),
                c.appMode ? appModeArgs(dir.Path("cache") + "/OrvaneHelper/window") : Args{kUrl});
      EXPECT_EQ(records.seen(), std::vector<std::string>{c.shown});
    }
  }
}

TEST(Browser, CacheFolderFromTheEnvironment) {
  struct Case {
    std::optional<std::string> xdg, home, want;
  } cases[] = {
      {"/x/cache", "/home/ana", "/x/cache"},
      {"", "/home/ana", "/home/ana/.cache"},
      {std::nullopt, "/home/ana", "/home/ana/.cache"},
      {"relative/cache", "/home/ana", "/home/ana/.cache"},
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, "", std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnv xdg("XDG_CACHE_HOME", c.xdg), home("HOME", c.home);
    EXPECT_EQ(desktop::cacheDir(), c.want)
        << c.xdg.value_or("unset") << ", " << c.home.value_or("unset");
  }
}

TEST(Browser, DefaultBrowserIsTheOpenerOnPath) {
  TempDir dir;
  placeStandIn(dir.Path("xdg-open"));
  {
    ScopedEnv path("PATH", dir.Path());
    auto command = desktop::defaultBrowser(kUrl);
    ASSERT_TRUE(command) << command.error().message();
    EXPECT_EQ(command->program, dir.Path("xdg-open"));
    EXPECT_EQ(command->args, Args{kUrl});
  }
  ScopedEnv path("PATH", dir.Path("empty"));
  auto none = desktop::OpenInDefaultBrowser(kUrl);
  ASSERT_FALSE(none);
  EXPECT_TRUE(sys::IsNotExist(none.error())) << none.error().message();
}

// A candidate that is there but cannot be started: its failure is the answer, and neither the
// next candidate nor the default browser is tried.
TEST(Browser, ACandidateThatCannotStartIsTheAnswer) {
  TempDir dir;
  Records records;
  std::filesystem::create_directories(sys::ToPath(dir.Path("bin/chromium")));
  placeStandIn(dir.Path("bin/google-chrome"));
  placeStandIn(dir.Path("bin/xdg-open"));
  ScopedEnv path("PATH", dir.Path("bin"));

  auto shown = desktop::OpenAppOutside(kUrl);
  ASSERT_FALSE(shown);
  EXPECT_NE(shown.error().message().find(dir.Path("bin/chromium")), std::string::npos)
      << shown.error().message();
  EXPECT_TRUE(sys::IsPermission(shown.error())) << shown.error().message();
  EXPECT_EQ(records.seen(), std::vector<std::string>{});
}

#else

namespace {

// Install folders of the test's own: the candidates' variables name temporary folders or nothing.
class InstallFolders {
 public:
  InstallFolders()
      : x86_("ProgramFiles(x86)", std::nullopt),
        programs_("ProgramFiles", dir_.Path("Program Files")),
        local_("LOCALAPPDATA", dir_.Path("Local")) {}
  std::string programs(const std::string& rest) const {
    return join(dir_.Path("Program Files"), rest);
  }
  std::string local(const std::string& rest) const { return join(dir_.Path("Local"), rest); }

 private:
  TempDir dir_;
  ScopedEnv x86_, programs_, local_;
};

}  // namespace

// Edge installed for the user comes before Chrome installed for everyone.
TEST(Browser, EdgeForTheUserComesBeforeChromeForEveryone) {
  for (auto open : {openApp, desktop::OpenAppOutside}) {
    InstallFolders folders;
    Records records;
    placeStandIn(folders.programs("Google\\Chrome\\Application\\chrome.exe"));
    placeStandIn(folders.local("Microsoft\\Edge\\Application\\msedge.exe"));

    auto shown = open(kUrl);
    ASSERT_TRUE(shown) << shown.error().message();
    EXPECT_EQ(records.await("msedge.exe"), appModeArgs(folders.local("OrvaneHelper\\window")));
    EXPECT_EQ(records.seen(), std::vector<std::string>{"msedge.exe"});
  }
}

// A candidate that is there but cannot be started: its failure is the answer, and the next
// candidate is not tried (nor the default browser, which these tests never start).
TEST(Browser, ACandidateThatCannotStartIsTheAnswer) {
  InstallFolders folders;
  Records records;
  placeStandIn(folders.programs("Google\\Chrome\\Application\\chrome.exe"));
  const std::string edge = folders.local("Microsoft\\Edge\\Application\\msedge.exe");
  std::filesystem::create_directories(sys::ToPath(edge));

  auto shown = desktop::OpenAppOutside(kUrl);
  ASSERT_FALSE(shown);
  EXPECT_NE(shown.error().message().find(edge), std::string::npos) << shown.error().message();
  EXPECT_EQ(records.seen(), std::vector<std::string>{});
}

TEST(Browser, CacheFolderIsTheLocalApplicationData) {
  {
    ScopedEnv local("LOCALAPPDATA", "C:\\Users\\Ana\\AppData\\Local");
    EXPECT_EQ(desktop::cacheDir(), "C:\\Users\\Ana\\AppData\\Local");
  }
  ScopedEnv local("LOCALAPPDATA", std::nullopt);
  EXPECT_EQ(desktop::cacheDir(), std::nullopt);
}

// The default browser gets the address through the system folder's rundll32, never one found
// by a search. (Started, it would reach the host's browser under Wine: checked as data only.)
TEST(Browser, DefaultBrowserIsTheSystemsUrlHandler) {
  auto command = desktop::defaultBrowser(kUrl);
  ASSERT_TRUE(command) << command.error().message();
  const std::string root = sys::EnvVar("SystemRoot");
  ASSERT_FALSE(root.empty());
  EXPECT_EQ(CompareStringOrdinal(sys::ToPath(command->program).c_str(), -1,
                                 sys::ToPath(root + "\\system32\\rundll32.exe").c_str(), -1, TRUE),
            CSTR_EQUAL)
      << command->program;
  EXPECT_TRUE(sys::Stat(command->program)) << command->program;
  EXPECT_EQ(command->args, (Args{"url.dll,FileProtocolHandler", kUrl}));
}

#endif
