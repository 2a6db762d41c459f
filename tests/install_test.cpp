// The per-user installation: when it is offered, what installing and removing leave behind, and
// what they start. Under Wine the registry and the shell's links are real; the folders, keys and
// programs are the test's own, and the boxes are answered here.
#include "desktop/install.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <thread>

#include "app/installer.h"
#include "app/options.h"
#include "proc.h"
#include "standins.h"
#include "support.h"
#include "sys/fs.h"
#include "util/text.h"

#ifdef _WIN32
#include <windows.h>

#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "winreg.h"
#endif

using testing_support::TempDir;

namespace {

// An offer needs a release version, an empty command line, a known path for the running file and a
// path other than the installed copy's. The first case meets them all, and each later case breaks
// one, so a failure points at a single condition.
TEST(Install, OfferedOnlyToAFirstPlainStartOfARelease) {
  desktop::InstallPlaces places;
  places.dir = "C:\\Users\\Zoe\\AppData\\Local\\Programs\\Orvane Connect";
  // The path is a Result so that a failed lookup of the program's own path can be a case too. The
  // text in what is only printed when a case fails.
  struct Case {
    const char* what;
    std::string version;
    std::vector<std::string> args;
    util::Result<std::string> exe;
    bool offered;
  } cases[] = {
      {"a download", "1.0.0", {}, "C:\\Users\\Zoe\\Downloads\\OrvaneConnect.exe", true},
      {"development build", "dev", {}, "C:\\Users\\Zoe\\Downloads\\OrvaneConnect.exe", false},
      {"development version", "1.1.0-dev.3", {}, "C:\\Downloads\\OrvaneConnect.exe", false},
      {"from the Run key", "1.0.0", {"-background"}, "C:\\Downloads\\OrvaneConnect.exe", false},
      {"any option", "1.0.0", {"-config", "c.json"}, "C:\\Downloads\\OrvaneConnect.exe", false},
      {"the installed copy in other letters",
       "1.0.0",
       {},
       "c:\\users\\ZOE\\appdata\\local\\programs\\orvane connect\\orvaneconnect.EXE",
       false},
      {"the installed copy by a detour",
       "1.0.0",
       {},
       "C:\\Users\\Zoe\\AppData\\Local\\Programs\\Orvane Connect\\x\\..\\OrvaneConnect.exe",
       false},
      {"its own path unknown", "1.0.0", {}, std::unexpected(util::Error("no path")), false},
  };
  for (const Case& c : cases) {
    // The arguments go through the real parser, so a case tests what a command line would lead to
    // and not a hand-made Options value.
    const app::Options o = app::ParseOptions(c.args).options;
    // Natively there is nothing to install.
    EXPECT_EQ(app::offerInstall(c.version, o, c.exe, places),
              c.offered && desktop::InstallSupported())
        << c.what;
  }
}

// The vectors are compared as a whole, so the order of the entries counts as well as their values.
// The last field tells numbers from text: where it is true the number is used and the text stays
// empty.
TEST(Install, RemovalEntryValues) {
  desktop::InstallPlaces places;
  places.dir = "C:\\P\\Orvane Connect";
  using V = desktop::RemovalValue;
  // The size is given in bytes and stored in units of 1024, rounded down: 10485760 is exactly
  // 10240 units, and the extra 1023 bytes fall just short of one more. Rounding up would give
  // 10241. The program's path is quoted in the uninstall command because its folder has a space in
  // it.
  EXPECT_EQ(
      desktop::removalValues(places, "1.2.0", 10485760 + 1023),
      (std::vector<V>{
          {"DisplayName", "Orvane Connect", 0, false},
          {"DisplayVersion", "1.2.0", 0, false},
          {"Publisher", "Orvane", 0, false},
          {"DisplayIcon", desktop::InstalledExe(places), 0, false},
          {"InstallLocation", "C:\\P\\Orvane Connect", 0, false},
          {"UninstallString", "\"" + desktop::InstalledExe(places) + "\" -uninstall", 0, false},
          {"NoModify", "", 1, true},
          {"NoRepair", "", 1, true},
          {"EstimatedSize", "", 10240, true},
      }));
}

TEST(Install, TaskkillSparesThisProcessAndOtherUsers) {
  // Several /FI filters must all match, so a process is ended only if it has the program's file
  // name, is not process 4242 and belongs to the given user. Without the PID filter an installer
  // running under that same name would end itself.
  EXPECT_EQ(desktop::taskkillArgs(4242, "zoe"),
            (std::vector<std::string>{"/F", "/IM", "OrvaneConnect.exe", "/FI", "PID ne 4242", "/FI",
                                      "USERNAME eq zoe"}));
  // With no user name the user filter is left out and the rest stays the same. The helper
  // taskkill() further down relies on this to build the common beginning of the command.
  EXPECT_EQ(desktop::taskkillArgs(7, ""),
            (std::vector<std::string>{"/F", "/IM", "OrvaneConnect.exe", "/FI", "PID ne 7"}));
}

#ifndef _WIN32

// Removing what is not installed counts as success: the exit code is 0 and the outcome is told on
// standard output. The real program runs here as a child process, with a config path in the test's
// own folder.
TEST(Install, UninstallNativelyHasNothingToRemove) {
  TempDir dir;
  auto r = testing_support::RunProgram(testing_support::HelperPath(),
                                       {"-config", dir.Path("c.json"), "-uninstall"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Orvane Connect is not installed for this user; nothing was removed.\n");
}

#else

using testing_support::ReadDword;
using testing_support::ReadString;

// The command deletes a whole tree without asking, so the path has to be checked before a line is
// built. An empty path, one that is relative or lacks its drive, a drive's root, a folder with
// another last name and a path ending in ".." are all refused.
TEST(Install, RemovalCommandOnlyForTheInstallFolder) {
  // The removal waits for process 4242 to be gone, then removes the folder.
  const auto waitThenRemove = [](const std::string& quoted) {
    // Each round looks for the process in the task list. If it is found, ping -n 2 serves as a
    // pause of about a second; if not, the part after || removes the folder and exit leaves the
    // loop. With 3600 rounds the wait lasts about an hour, after which the loop ends with the
    // folder still in place.
    return "cmd.exe /c for /l %i in (1,1,3600) do @(tasklist /nh /fi \"PID eq 4242\" | find "
           "\" 4242 \" >nul && ping -n 2 127.0.0.1 >nul || (rmdir /s /q " +
           quoted + " & exit))";
  };
  // An empty line means that the folder must be refused. In the case with percent signs, each one
  // is moved outside the quotes and written as ^%, so 100% becomes 100"^%" and cmd does not put
  // the value of PATH into the folder's name.
  struct Case {
    std::string dir;
    std::optional<std::string> line;
  } cases[] = {
      {"C:\\Users\\Zoe\\AppData\\Local\\Programs\\Orvane Connect",
       waitThenRemove("\"C:\\Users\\Zoe\\AppData\\Local\\Programs\\Orvane Connect\"")},
      {"C:\\Users\\100%\\x%PATH%\\Orvane Connect",
       waitThenRemove("\"C:\\Users\\100\"^%\"\\x\"^%\"PATH\"^%\"\\Orvane Connect\"")},
      {"\\\\server\\home\\Orvane Connect", waitThenRemove("\"\\\\server\\home\\Orvane Connect\"")},
      {"", std::nullopt},
      {"Orvane Connect", std::nullopt},
      {"Programs\\Orvane Connect", std::nullopt},
      {"\\Programs\\Orvane Connect", std::nullopt},
      {"C:\\", std::nullopt},
      {"C:\\Users\\Zoe", std::nullopt},
      {"C:\\Users\\Zoe\\Orvane Connect\\..", std::nullopt},
  };
  for (const Case& c : cases) {
    auto line = desktop::removalCommand(c.dir, 4242);
    if (c.line) {
      EXPECT_EQ(line.value_or(line.error().message()), *c.line) << c.dir;
    } else {
      EXPECT_FALSE(line) << c.dir;
    }
  }
}

// The icon index starts at -1 so that an index that was not read cannot pass for the 0 the tests
// expect.
struct Shortcut {
  std::string target, dir, icon, description;
  int iconIndex = -1;
};

// A shortcut as the shell reads it; nullopt when it cannot.
std::optional<Shortcut> readShortcut(const std::string& path) {
  // COM must be set up on this thread before the link object is made. Both interfaces are released
  // before CoUninitialize at the end, since they must not be used after it.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::optional<Shortcut> out;
  IShellLinkW* link = nullptr;
  IPersistFile* file = nullptr;
  // The steps depend on each other and stop at the first failure: make the link object, ask it for
  // its file interface, load the file. A pointer not reached stays null, which the releases below
  // check for.
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link))) &&
      SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
      SUCCEEDED(file->Load(sys::Widen(path).c_str(), STGM_READ))) {
    wchar_t buf[1024];
    Shortcut s;
    // The getters share one buffer, so its text has to be copied out before the next getter
    // overwrites it.
    const auto text = [&] { return sys::Narrow(buf); };
    // SLGP_RAWPATH asks for the target as it is stored in the link. A getter that fails leaves its
    // own field empty and the others are still read, so a test sees which part is wrong.
    if (SUCCEEDED(link->GetPath(buf, 1024, nullptr, SLGP_RAWPATH))) s.target = text();
    if (SUCCEEDED(link->GetWorkingDirectory(buf, 1024))) s.dir = text();
    if (SUCCEEDED(link->GetIconLocation(buf, 1024, &s.iconIndex))) s.icon = text();
    if (SUCCEEDED(link->GetDescription(buf, 1024))) s.description = text();
    out = s;
  }
  if (file) file->Release();
  if (link) link->Release();
  CoUninitialize();
  return out;
}

// A file's content, or a mark that it could not be read.
std::string content(const std::string& path) {
  return sys::ReadFile(path).value_or("<unreadable>");
}

// Works for files and folders alike. A missing path gives false, while other errors of the lookup
// throw, as this overload takes no error code.
bool exists(const std::string& path) {
  return std::filesystem::exists(sys::ToPath(path));
}

// A process that runs until the test ends it.
class LongRunning {
 public:
  // A failure at any step leaves process_ null, so the test must check started() before using the
  // pid. The 600 pings last about ten minutes, which bounds the life of a process left behind by a
  // crashed test.
  LongRunning() {
    auto ping = sys::SystemProgram("ping.exe");
    if (!ping) return;
    // CreateProcessW may write into its command line, so it gets a buffer of its own and not a
    // literal.
    std::wstring line = sys::Widen("ping -n 600 127.0.0.1");
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(sys::Widen(*ping).c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
      return;
    // The thread handle is not needed. The process handle is kept for ending and waiting, and
    // while it is open Windows does not give the pid to another process.
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    pid_ = static_cast<long>(pi.dwProcessId);
  }
  // A copy would close the same process handle a second time.
  LongRunning(const LongRunning&) = delete;
  LongRunning& operator=(const LongRunning&) = delete;
  ~LongRunning() {
    end();
    if (process_) CloseHandle(process_);
  }
  bool started() const { return process_ != nullptr; }
  long pid() const { return pid_; }
  // May be called more than once: the removal test calls it and the destructor calls it again,
  // when there is nothing left to end and the wait returns at once. The wait is needed because
  // TerminateProcess only starts the ending.
  void end() {
    if (!process_) return;
    TerminateProcess(process_, 0);
    WaitForSingleObject(process_, 10000);
  }

 private:
  HANDLE process_ = nullptr;
  long pid_ = 0;
};

// A user's folders and keys of the test's own, a downloaded copy of the program, and recorders
// for what would be started and asked.
class Sandbox {
 public:
  explicit Sandbox(const std::string& user = "Zoe") {
    const std::string home = dir_.Path(user);
    places_.dir = home + "\\AppData\\Local\\Programs\\Orvane Connect";
    places_.startMenu =
        home + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Orvane Connect.lnk";
    places_.desktop = home + "\\Desktop\\Orvane Connect.lnk";
    places_.removalKey = key_.Path("Uninstall\\OrvaneConnect");
    // The folders that hold the shortcuts are made beforehand, as they would exist in a real
    // profile. The program's own folder is not, so installing has to create it.
    for (const std::string& p : {places_.startMenu, places_.desktop})
      std::filesystem::create_directories(sys::ToPath(p).parent_path());
    download_ = home + "\\Downloads\\OrvaneConnect.exe";
    std::filesystem::create_directories(sys::ToPath(download_).parent_path());
    // The download is a copy of a real program file, so tests can compare the installed file with
    // it byte for byte.
    std::filesystem::copy_file(sys::ToPath(testing_support::HelperPath()), sys::ToPath(download_));
  }

  // The functions keep a pointer to this sandbox, so an Installer must not outlive it. Every call
  // builds a new one, but they all write to the same events and boxes and take from the same
  // answers.
  app::Installer installer() {
    return {
        .places = places_,
        .run = {key_.Path("Run"), "OrvaneConnect"},
        .processes = {.quitRunning = [this] { events.push_back("quit"); },
                      .runHidden =
                          [this](const std::string& program, const std::vector<std::string>& args) {
                            // Only the file name is recorded, so the expected text does not depend
                            // on where Windows is installed. Arguments follow with bars between
                            // them, as in "run taskkill.exe|/F|/IM|OrvaneConnect.exe".
                            std::string e = "run " + sys::FromPath(sys::ToPath(program).filename());
                            for (const auto& a : args) e += "|" + a;
                            events.push_back(e);
                            // Called at the moment the program would have run, which lets a test
                            // look at the disk halfway through an installation.
                            if (onRun) onRun();
                          },
                      .startHidden = [this](const std::string& program,
                                            const std::string& line) -> util::Result<> {
                        events.push_back("hidden " +
                                         sys::FromPath(sys::ToPath(program).filename()) + "|" +
                                         line);
                        return {};
                      }},
        .show =
            [this](std::string_view caption, std::string_view text, unsigned type) {
              EXPECT_EQ(caption, "Orvane Connect");
              // A box is kept as its type, a space and its text, so "35 Install" checks both the
              // kind of box and how it begins.
              boxes.push_back(std::to_string(type) + " " + std::string(text));
              // A box more than the test planned is a failure, but the call still returns, with
              // the answer for cancel, so the code under test can finish instead of going on as if
              // it had consent.
              if (answers.empty()) {
                ADD_FAILURE() << "unexpected box: " << text;
                return 2;
              }
              const int a = answers.front();
              answers.pop_front();
              return a;
            },
        .start = [this](const std::string& exe) -> util::Result<> {
          // Recorded before the failure is decided, so a start that fails shows up among the
          // events too.
          events.push_back("start " + exe);
          if (startFails) return util::Fail("no such program");
          return {};
        }};
  }

  const desktop::InstallPlaces& places() const { return places_; }
  std::string exe() const { return desktop::InstalledExe(places_); }
  const std::string& download() const { return download_; }
  std::string runKey() const { return key_.Path("Run"); }
  std::string folder(const std::string& name) const { return dir_.Path(name); }

  // Events and boxes pile up over several calls until a test clears them. Answers are used up from
  // the front, one per box.
  std::vector<std::string> events, boxes;
  std::deque<int> answers;
  std::function<void()> onRun;
  bool startFails = false;

 private:
  TempDir dir_;
  testing_support::TestKey key_;
  desktop::InstallPlaces places_;
  std::string download_;
};

// The expected beginning of the recorded command, with this test's own process spared. It is made
// without a user, and tests compare it with starts_with, because the real command may go on with a
// user filter.
std::string taskkill() {
  std::string e = "run taskkill.exe";
  for (const auto& a : desktop::taskkillArgs(GetCurrentProcessId(), "")) e += "|" + a;
  return e;
}

// What a person gets: the program in the programs folder, shortcuts, an installed-apps entry and
// start at sign-in; then -uninstall takes all of it away, settings aside.
TEST(Install, InstallThenRemove) {
  Sandbox box;
  TempDir settings;
  const std::string config = settings.Path("config.json");
  ASSERT_TRUE(sys::WriteFileAtomic(config, "{}"));
  // A single yes is enough: an installation that succeeds shows no second box, and one would be
  // reported as unexpected.
  box.answers = {6};
  app::Installer in = box.installer();
  // False means that the download must not go on running, since the installed copy was started in
  // its place.
  EXPECT_FALSE(app::installOrOpen(box.download(), "en", "1.0.0", in));
  ASSERT_EQ(box.events.size(), 3u);
  EXPECT_EQ(box.events[0], "quit");
  EXPECT_TRUE(box.events[1].starts_with(taskkill())) << box.events[1];
  EXPECT_EQ(box.events[2], "start " + box.exe());
  ASSERT_EQ(box.boxes.size(), 1u);
  EXPECT_TRUE(box.boxes[0].starts_with("35 Install Orvane Connect on this PC?")) << box.boxes[0];

  EXPECT_EQ(content(box.exe()), content(box.download()));
  EXPECT_TRUE(desktop::IsInstalledCopy(box.exe(), box.places()));
  for (const std::string& path : {box.places().startMenu, box.places().desktop}) {
    auto s = readShortcut(path);
    ASSERT_TRUE(s) << path;
    // Paths that went through the shell are compared without regard to case, as Windows does with
    // file names.
    EXPECT_TRUE(util::EqualFold(s->target, box.exe())) << s->target;
    EXPECT_EQ(s->dir, box.places().dir);
    EXPECT_TRUE(util::EqualFold(s->icon, box.exe())) << s->icon;
    EXPECT_EQ(s->iconIndex, 0);
    EXPECT_EQ(s->description, "Share this PC's folders with Orvane");
  }
  const std::string key = box.places().removalKey;
  EXPECT_EQ(ReadString(key, "DisplayName"), "Orvane Connect");
  EXPECT_EQ(ReadString(key, "DisplayVersion"), "1.0.0");
  EXPECT_EQ(ReadString(key, "Publisher"), "Orvane");
  EXPECT_EQ(ReadString(key, "DisplayIcon"), box.exe());
  EXPECT_EQ(ReadString(key, "InstallLocation"), box.places().dir);
  EXPECT_EQ(ReadString(key, "UninstallString"), "\"" + box.exe() + "\" -uninstall");
  EXPECT_EQ(ReadDword(key, "NoModify"), 1u);
  EXPECT_EQ(ReadDword(key, "NoRepair"), 1u);
  EXPECT_EQ(ReadDword(key, "EstimatedSize"),
            std::filesystem::file_size(sys::ToPath(box.exe())) / 1024);
  // Start at sign-in passes -background, which the first test lists among the starts that get no
  // offer to install.
  EXPECT_EQ(ReadString(box.runKey(), "OrvaneConnect"), "\"" + box.exe() + "\" -background");

  // Removal, with the folder's removal really run. It waits for the end of a process that
  // stands in for the program being removed, which here lives on until the test ends it.
  box.events.clear();
  box.boxes.clear();
  // Yes to the question, then the answer that closes the final message.
  box.answers = {6, 1};
  // Only the delayed removal becomes real. Quitting and taskkill are still recorded and not run,
  // and the hidden start no longer leaves an event, so two events are expected below and not
  // three.
  in.processes.startHidden = desktop::DefaultInstallProcesses().startHidden;
  LongRunning removed;
  ASSERT_TRUE(removed.started());
  // By default the command waits for the current process, which is this test and would not end in
  // time.
  in.processes.removedAfter = removed.pid();
  app::removeInstalled("en", in);
  ASSERT_EQ(box.boxes.size(), 2u);
  EXPECT_TRUE(box.boxes[0].starts_with("36 Remove Orvane Connect from this PC?")) << box.boxes[0];
  EXPECT_EQ(box.boxes[1], "64 Orvane Connect was removed.");
  ASSERT_EQ(box.events.size(), 2u);
  EXPECT_EQ(box.events[0], "quit");
  EXPECT_TRUE(box.events[1].starts_with(taskkill())) << box.events[1];
  EXPECT_FALSE(exists(box.places().startMenu));
  EXPECT_FALSE(exists(box.places().desktop));
  EXPECT_FALSE(testing_support::KeyExists(key));
  EXPECT_EQ(ReadString(box.runKey(), "OrvaneConnect"), std::nullopt);
  // Well past the two seconds a fixed pause would give: the folder is still there.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  EXPECT_TRUE(exists(box.exe())) << "removed while its program still ran";
  removed.end();
  // The command looks about once a second and then has a tree to delete, so the folder is polled
  // for up to 30 seconds rather than checked once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (exists(box.places().dir) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(exists(box.places().dir));
  EXPECT_EQ(content(config), "{}");
}

// goesOn is what installOrOpen returns: true only for no, where the download runs from where it
// is. After a yes it is false even if the installed copy could not be started, and the
// installation stays.
TEST(Install, Answers) {
  struct Case {
    const char* what;
    std::deque<int> answers;
    bool startFails;
    bool goesOn;
    bool installed;
    std::string lastBox;
  } cases[] = {
      {"cancelled", {2}, false, false, false, ""},
      {"box closed or not shown", {-1}, false, false, false, ""},
      {"no: run from here", {7}, false, true, false, ""},
      {"yes, but the start fails",
       {6, 1},
       true,
       false,
       true,
       "16 Installed, but it could not be started: no such program"},
  };
  for (const Case& c : cases) {
    Sandbox box;
    box.answers = c.answers;
    box.startFails = c.startFails;
    EXPECT_EQ(app::installOrOpen(box.download(), "en", "1.0.0", box.installer()), c.goesOn)
        << c.what;
    EXPECT_EQ(exists(box.exe()), c.installed) << c.what;
    // As many boxes as answers, which together with the empty queue checked below means that every
    // planned box was shown and no other.
    EXPECT_EQ(box.boxes.size(), c.answers.size()) << c.what;
    if (!c.lastBox.empty()) {
      EXPECT_EQ(box.boxes.back(), c.lastBox) << c.what;
    }
    // Without a yes nothing may have been asked to quit, ended or started.
    if (!c.installed) {
      EXPECT_TRUE(box.events.empty()) << c.what;
    }
    EXPECT_TRUE(box.answers.empty()) << c.what;
  }
}

// Persian, Arabic and Urdu boxes read right to left, with the text aligned to the right.
TEST(Install, RightToLeftLanguagesBoxesReadRightToLeft) {
  Sandbox box;
  box.answers = {6, 1};
  // The failing start brings up a second box, so the error message is checked for its direction as
  // well as the question.
  box.startFails = true;
  EXPECT_FALSE(app::installOrOpen(box.download(), "fa", "1.0.0", box.installer()));
  ASSERT_EQ(box.boxes.size(), 2u);
  // The reading direction is added to the usual type: 35 becomes 1572899 and the error box's 16
  // becomes 1572880.
  EXPECT_TRUE(box.boxes[0].starts_with(std::to_string(35 | 0x180000) + " ")) << box.boxes[0];
  EXPECT_TRUE(box.boxes[1].starts_with(std::to_string(16 | 0x180000) + " ")) << box.boxes[1];
  // The program's name is isolated inside the Persian sentence.
  EXPECT_NE(box.boxes[0].find("\u2068Orvane Connect\u2069"), std::string::npos) << box.boxes[0];

  box.boxes.clear();
  box.answers = {7};
  app::removeInstalled("ur", box.installer());
  ASSERT_EQ(box.boxes.size(), 1u);
  EXPECT_TRUE(box.boxes[0].starts_with(std::to_string(36 | 0x180000) + " ")) << box.boxes[0];

  box.boxes.clear();
  // A left-to-right language, here with a region in its tag, keeps the plain type 36.
  box.answers = {7};
  app::removeInstalled("ru-RU", box.installer());
  ASSERT_EQ(box.boxes.size(), 1u);
  EXPECT_TRUE(box.boxes[0].starts_with("36 ")) << box.boxes[0];
}

// A newer download over a running installation: the running copy is asked to quit, then ended,
// before its file is replaced; the old file goes through ".new".
TEST(Install, UpdateInPlace) {
  Sandbox box;
  std::filesystem::create_directories(sys::ToPath(box.places().dir));
  ASSERT_TRUE(sys::WriteFileAtomic(box.exe(), "old program"));
  std::vector<std::string> seenAtStop;
  // Takes the content of the installed file whenever a program would be run, which here is
  // taskkill.
  box.onRun = [&] { seenAtStop.push_back(sys::ReadFile(box.exe()).value_or("")); };

  // Where the fresh copy would go is taken: the old program stays whole.
  const std::string fresh = box.exe() + ".new";
  // A folder with something in it stands where the fresh copy would be written, so that step has
  // to fail.
  std::filesystem::create_directories(sys::ToPath(fresh) / "in-the-way");
  auto failed = desktop::Install(box.download(), "1.1.0", box.installer().processes, box.places());
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find(".new"), std::string::npos) << failed.error().message();
  EXPECT_EQ(content(box.exe()), "old program");

  // With the obstacle gone the same installation must succeed. The events are cleared, but
  // seenAtStop keeps its entry from the failed attempt.
  std::filesystem::remove_all(sys::ToPath(fresh));
  box.events.clear();
  auto done = desktop::Install(box.download(), "1.1.0", box.installer().processes, box.places());
  ASSERT_TRUE(done) << done.error().message();
  ASSERT_EQ(box.events.size(), 2u);
  EXPECT_EQ(box.events[0], "quit");
  EXPECT_TRUE(box.events[1].starts_with(taskkill()));
  // One entry for each attempt, both with the old content: the running copy is stopped before its
  // file is touched, and the failed attempt had got as far as stopping it.
  EXPECT_EQ(seenAtStop, (std::vector<std::string>{"old program", "old program"}));
  EXPECT_EQ(content(box.exe()), content(box.download()));
  EXPECT_FALSE(exists(fresh));
  EXPECT_EQ(ReadString(box.places().removalKey, "DisplayVersion"), "1.1.0");
}

// Shortcuts come out right whatever the user's folder is called.
TEST(Install, ShortcutsInAwkwardFolders) {
  // The names hold quotes, percent signs, an ampersand and a letter outside ASCII, which change a
  // path if it is pasted unescaped into a command or script or converted with the wrong code page.
  for (const char* user : {"O'Brien", "100% Zoë", "a & b %PATH%"}) {
    Sandbox box(user);
    auto done = desktop::Install(box.download(), "1.0.0", box.installer().processes, box.places());
    ASSERT_TRUE(done) << user << ": " << done.error().message();
    for (const std::string& path : {box.places().startMenu, box.places().desktop}) {
      auto s = readShortcut(path);
      ASSERT_TRUE(s) << path;
      EXPECT_TRUE(util::EqualFold(s->target, box.exe())) << user << ": " << s->target;
      EXPECT_EQ(s->dir, box.places().dir) << user;
    }
  }
}

TEST(Install, UninstallAnsweredNoChangesNothing) {
  Sandbox box;
  ASSERT_TRUE(desktop::Install(box.download(), "1.0.0", box.installer().processes, box.places()));
  app::Installer in = box.installer();
  // Install is not given the Run key, so the entry for sign-in is made in a step of its own.
  ASSERT_TRUE(desktop::EnableAutostart(box.exe(), {"-background"}, in.run));
  box.events.clear();
  box.answers = {7};
  app::removeInstalled("en", in);
  EXPECT_TRUE(box.events.empty());
  EXPECT_TRUE(exists(box.exe()));
  EXPECT_TRUE(exists(box.places().startMenu));
  EXPECT_TRUE(exists(box.places().desktop));
  EXPECT_TRUE(testing_support::KeyExists(box.places().removalKey));
  EXPECT_TRUE(ReadString(box.runKey(), "OrvaneConnect"));

  // Yes: the delayed removal is recorded, not run.
  box.answers = {6, 1};
  app::removeInstalled("en", in);
  // The events are quit, taskkill and the hidden start of cmd.exe. The refusal before added none,
  // so the count starts from the clearing above.
  ASSERT_EQ(box.events.size(), 3u);
  // Started last, after the box that says it is done, to wait for this process's end.
  EXPECT_EQ(
      box.events[2],
      "hidden cmd.exe|" +
          desktop::removalCommand(box.places().dir, sys::CurrentProcess()).value_or("<refused>"));
  EXPECT_EQ(box.boxes.back(), "64 Orvane Connect was removed.");
  EXPECT_FALSE(exists(box.places().startMenu));
  EXPECT_FALSE(testing_support::KeyExists(box.places().removalKey));
  EXPECT_FALSE(ReadString(box.runKey(), "OrvaneConnect"));
  EXPECT_TRUE(exists(box.exe()));
}

// A desktop redirected elsewhere (a synchronised folder) leaves the profile's own "Desktop"
// missing: no desktop shortcut, and the rest of the installation all the same.
TEST(Install, AShortcutThatCannotBeMadeIsSkipped) {
  Sandbox box;
  desktop::InstallPlaces places = box.places();
  // The folder for this link was not created, so the link cannot be saved there.
  places.desktop = box.folder("redirected") + "\\Desktop\\Orvane Connect.lnk";
  auto done = desktop::Install(box.download(), "1.0.0", box.installer().processes, places);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_FALSE(exists(places.desktop));
  EXPECT_TRUE(readShortcut(places.startMenu));
  EXPECT_EQ(ReadString(places.removalKey, "DisplayName"), "Orvane Connect");
}

// The installed program is replaced even while its old file is still held a moment after its
// process ended.
TEST(Install, ReplacesAProgramFileHeldForAMoment) {
  Sandbox box;
  std::filesystem::create_directories(sys::ToPath(box.places().dir));
  ASSERT_TRUE(sys::WriteFileAtomic(box.exe(), "old program"));
  // The handle shares the file for reading only, so until it is closed Windows refuses to replace,
  // rename or delete the file.
  HANDLE held = CreateFileW(sys::WidePath(box.exe()).c_str(), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // The file is let go after one second, so the installation succeeds only if it tries again and
  // does not give up at the first refusal.
  std::thread letGo([held] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    CloseHandle(held);
  });
  auto done = desktop::Install(box.download(), "1.1.0", box.installer().processes, box.places());
  // Joined before the first ASSERT, because a failed ASSERT returns from the test and destroying a
  // thread not yet joined ends the whole program.
  letGo.join();
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(content(box.exe()), content(box.download()));
}

// An older download started by mistake offers no installation over a newer one.
TEST(Install, NoOfferOverANewerInstallation) {
  Sandbox box;
  ASSERT_TRUE(desktop::Install(box.download(), "2.0.0", box.installer().processes, box.places()));
  // Default options stand for a start without arguments, so only the versions decide here.
  const app::Options none;
  // With 2.0.0 installed, 1.9.9 gets no offer, while the same version and a newer one do. The
  // installed version is not passed in, so it has to be found through the places.
  for (const auto& [version, offered] : std::vector<std::pair<std::string, bool> >{
           {"1.9.9", false}, {"2.0.0", true}, {"2.0.1", true}}) {
    EXPECT_EQ(app::offerInstall(version, none, box.download(), box.places()), offered) << version;
  }
}

#endif

}  // namespace
