// Starting at sign-in: the Run value on Windows, the XDG autostart entry natively.
#include "desktop/autostart.h"

#include <gtest/gtest.h>

#include "app/installer.h"
#include "standins.h"
#include "support.h"
#include "sys/fs.h"

#ifdef _WIN32
#include "winreg.h"
#endif

using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace {

#ifdef _WIN32

TEST(Autostart, RunValue) {
  testing_support::TestKey key;
  const desktop::AutostartPlace place{key.Path("Run"), "OrvaneConnect"};

  // Nothing there: off, and switching off is no error. Asking creates the key.
  auto on = desktop::AutostartEnabled(place);
  ASSERT_TRUE(on) << on.error().message();
  EXPECT_FALSE(*on);
  EXPECT_TRUE(testing_support::KeyExists(place.key));
  EXPECT_TRUE(desktop::DisableAutostart(place));

  // The path is quoted with or without blanks; the second write replaces the first.
  ASSERT_TRUE(desktop::EnableAutostart("C:\\Old\\OrvaneConnect.exe", {"-background"}, place));
  EXPECT_EQ(testing_support::ReadString(place.key, place.name),
            "\"C:\\Old\\OrvaneConnect.exe\" -background");
  ASSERT_TRUE(desktop::EnableAutostart("C:\\Users\\Zoë\\Orvane Connect\\OrvaneConnect.exe",
                                       {"-background"}, place));
  EXPECT_EQ(testing_support::ReadString(place.key, place.name),
            "\"C:\\Users\\Zoë\\Orvane Connect\\OrvaneConnect.exe\" -background");
  on = desktop::AutostartEnabled(place);
  EXPECT_TRUE(on && *on);

  // Whoever wrote it, it counts: the switch of another copy reports it on, then rewrites it.
  app::Starter other("C:\\Downloads\\OrvaneConnect.exe", place);
  on = other.Enabled();
  EXPECT_TRUE(on && *on);
  ASSERT_TRUE(other.Enable());
  EXPECT_EQ(testing_support::ReadString(place.key, place.name),
            "\"C:\\Downloads\\OrvaneConnect.exe\" -background");

  ASSERT_TRUE(other.Disable());
  EXPECT_EQ(testing_support::ReadString(place.key, place.name), std::nullopt);
  on = desktop::AutostartEnabled(place);
  EXPECT_TRUE(on && !*on);
}

TEST(Autostart, CommandLineQuotesOnlyBlanks) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{}, "\"C:\\a\\p.exe\""},
      {{"-background"}, "\"C:\\a\\p.exe\" -background"},
      {{"-config", "C:\\My Files\\c.json", "a\tb"},
       "\"C:\\a\\p.exe\" -config \"C:\\My Files\\c.json\" \"a\tb\""},
      // Nothing else is escaped.
      {{"say\"what"}, "\"C:\\a\\p.exe\" say\"what"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(desktop::autostartCommandLine("C:\\a\\p.exe", c.args).value_or(""), c.line);
}

// Windows skips a Run value longer than 260 characters at sign-in without a word: such a value is
// refused, and nothing is written.
TEST(Autostart, RefusesACommandWindowsWouldSkip) {
  testing_support::TestKey key;
  const desktop::AutostartPlace place{key.Path("Run"), "OrvaneConnect"};
  // Quotes and " -background" make 14 characters around the path.
  const std::string fits = "C:\\" + std::string(237, 'a') + "\\p.exe";
  ASSERT_EQ(fits.size() + 14, 260u);
  EXPECT_TRUE(desktop::EnableAutostart(fits, {"-background"}, place));
  const std::string tooLong = "C:\\" + std::string(238, 'a') + "\\p.exe";
  auto refused = desktop::EnableAutostart(tooLong, {"-background"}, place);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("261 characters"), std::string::npos)
      << refused.error().message();
  EXPECT_EQ(testing_support::ReadString(place.key, "OrvaneConnect"),
            "\"" + fits + "\" -background");
}

#else

TEST(Autostart, DesktopEntry) {
  TempDir dir;
  const std::string config = dir.Path("config");
  ScopedEnv xdg("XDG_CONFIG_HOME", config);
  const desktop::AutostartPlace place = desktop::DefaultAutostartPlace();
  EXPECT_EQ(place.key, config + "/autostart");
  EXPECT_EQ(place.name, "orvane-connect.desktop");
  const std::string entry = config + "/autostart/orvane-connect.desktop";

  auto on = desktop::AutostartEnabled();
  EXPECT_TRUE(on && !*on);
  EXPECT_TRUE(desktop::DisableAutostart());

  ASSERT_TRUE(desktop::EnableAutostart("/opt/old/orvane-helper", {"-background"}));
  app::Starter starter("/home/o'brien/100% sure/$HOME/back\\slash/orvane-helper");
  ASSERT_TRUE(starter.Enable());
  on = starter.Enabled();
  EXPECT_TRUE(on && *on);
  auto text = sys::ReadFile(entry);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("[Desktop Entry]\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("\nType=Application\n"), std::string::npos) << *text;
  // Quoted for the Exec rules ("$" and "\" escaped, "%" doubled), then each backslash doubled
  // for the entry file.
  EXPECT_NE(text->find("\nExec=\"/home/o'brien/100%% sure/\\\\$HOME/back\\\\\\\\slash/"
                       "orvane-helper\" -background\n"),
            std::string::npos)
      << *text;
  EXPECT_EQ(text->find("/opt/old"), std::string::npos);

  ASSERT_TRUE(starter.Disable());
  EXPECT_FALSE(std::filesystem::exists(entry));
  on = desktop::AutostartEnabled();
  EXPECT_TRUE(on && !*on);
}

TEST(Autostart, DesktopEntryFolder) {
  ScopedEnv home("HOME", "/home/zoe");
  for (const char* xdg : {"", "relative/config"}) {
    ScopedEnv config("XDG_CONFIG_HOME", std::string(xdg));
    EXPECT_EQ(desktop::DefaultAutostartPlace().key, "/home/zoe/.config/autostart") << xdg;
  }
}

TEST(Autostart, CommandLineEscapesForExec) {
  struct Case {
    std::string exe;
    std::vector<std::string> args;
    std::string exec;
  } cases[] = {
      {"/usr/bin/orvane-helper", {"-background"}, "\"/usr/bin/orvane-helper\" -background"},
      {"/a b/p", {"-config", "/c d/c.json", "50%"}, "\"/a b/p\" -config \"/c d/c.json\" 50%%"},
      {"/p", {"`x`", "\"q\"", ""}, "\"/p\" \"\\\\`x\\\\`\" \"\\\\\"q\\\\\"\" \"\""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(desktop::autostartCommandLine(c.exe, c.args).value_or(""), c.exec) << c.exe;
  EXPECT_FALSE(desktop::autostartCommandLine("/a\nb", {}));
}

#endif

}  // namespace
