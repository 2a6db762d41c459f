// The helper program end to end, as a person runs it from a console.
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <set>
#include <thread>

#include "config/config.h"
#include "desktop/autostart.h"
#include "devbackend/devbackend.h"
#include "http/http.h"
#include "proc.h"
#include "standins.h"
#include "support.h"

#ifdef _WIN32
#include "winreg.h"
#endif

using testing_support::Child;
using testing_support::Fake;
using testing_support::HelperPath;
using testing_support::RawExchange;
using testing_support::RunInConsole;
using testing_support::RunProgram;
using testing_support::StandInBrowser;
using testing_support::TempDir;

namespace {

// Port 0 lets the system choose. The listener is gone when this returns, so that the helper can
// bind the port itself; the number is not reserved in between.
int freePort() {
  auto l = http::Listener::Bind("127.0.0.1", 0);
  return l->Port();
}

// gtest's ASSERT macros return from the function they stand in. A failed write therefore marks the
// test as failed, but the caller carries on.
void writeSettings(const std::string& path, const std::string& text) {
  ASSERT_TRUE(sys::WriteFileAtomic(path, text));
}

// Starts the service and returns it with its first banner line read.
std::unique_ptr<Child> startService(const std::vector<std::string>& args, std::string& banner) {
  // EXPECT is used because ASSERT needs a function that returns void. Reading the banner also
  // serves as the wait for the start: callers send requests as soon as this returns.
  auto c = Child::Start(HelperPath(), args);
  EXPECT_TRUE(c);
  EXPECT_TRUE(c->ReadLine(banner));
  return c;
}

// A session key of the copy on `port`, got as the owner's page gets one: a second copy's entry
// address, followed.
std::string sessionKey(int port, const std::string& secret) {
  // Two exchanges: the admin secret buys an entry address, and following that address gives a
  // redirect that carries the session key. An answer that does not match gives an empty string at
  // either step.
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string entry =
      RawExchange(port, "POST /admin/entry HTTP/1.1\r\n" + host + "X-Admin-Key: " + secret +
                            "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  std::smatch m;
  if (!std::regex_search(entry, m, std::regex("\"url\":\"http://[^/]+(/admin/enter[^\"]+)\"")))
    return "";
  const std::string entered =
      RawExchange(port, "GET " + m[1].str() + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
  // The key sits in the fragment of the redirect's address. A browser would keep that part to
  // itself, but the raw answer shows it in the Location header.
  if (!std::regex_search(entered, m, std::regex("Location: /#s=([0-9a-f]+)"))) return "";
  return m[1];
}

// Where the child can be interrupted, stopping is a check of its own: the program must end in
// order with code 0. Where Interrupt returns false the child is killed and its code ignored.
// Either way the process has ended on return, so the settings file can be read or rewritten
// without a running copy beside it.
void stop(Child& c) {
  if (c.Interrupt()) {
    EXPECT_EQ(c.Wait(), 0);
  } else {
    c.Kill();
    c.Wait();
  }
}

}  // namespace

// The settings path names a file that does not exist in a fresh folder, so finding it absent
// afterwards shows that -version ended without creating it.
TEST(Program, VersionTouchesNoSettings) {
  TempDir dir;
  auto r = RunProgram(HelperPath(), {"-config", dir.Path("c.json"), "-version"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "1.0.0\n");
  EXPECT_FALSE(std::filesystem::exists(sys::ToPath(dir.Path("c.json"))));
}

// An unknown flag and a request for help both print the usage on standard error. The difference is
// the exit code, 2 against 0, and the complaint that comes before the usage.
TEST(Program, MalformedCommandLinesEndWithTwo) {
  auto bad = RunProgram(HelperPath(), {"-nope"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_TRUE(bad.err.starts_with("flag provided but not defined: -nope\nUsage of ")) << bad.err;
  EXPECT_NE(bad.err.find("  -add-root string\n"), std::string::npos);
  auto help = RunProgram(HelperPath(), {"-help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(help.err.starts_with("Usage of ")) << help.err;
}

// The port is a string where a number belongs, so the settings cannot be decoded. The program must
// end with 1 and leave the file byte for byte as it was, so that the owner can still repair it.
TEST(Program, BrokenSettingsAreFatalAndKept) {
  TempDir dir;
  const std::string path = dir.Path("c.json");
  writeSettings(path, "{\"port\": \"x\"}");
  auto r = RunProgram(HelperPath(), {"-config", path});
  EXPECT_EQ(r.code, 1);
  // Only the start of the message is fixed: a time stamp such as "2026/01/02 03:04:05 " and then
  // "settings: ". The decoder's own wording may follow.
  EXPECT_TRUE(
      std::regex_search(r.err, std::regex("^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d settings: ")))
      << r.err;
  EXPECT_EQ(sys::ReadFile(path).value(), "{\"port\": \"x\"}");
}

TEST(Program, ServesStatusStoresTheCommandLineAndStopsInOrder) {
  TempDir dir;
  const std::string path = dir.Path("c.json");
  const int port = freePort();
  writeSettings(path, "{\"port\": " + std::to_string(port) + "}");

  std::string banner;
  // The API address and the origin come with surplus slashes and spaces. What the program makes of
  // them is checked in the stored file after the stop.
  auto c = startService({"-config", path, "-background", "-api", "http://127.0.0.1:9/api//",
                         "-allow-origin", " HTTPS://App.example/ "},
                        banner);
  EXPECT_EQ(banner, "Orvane Connect 1.0.0 on http://127.0.0.1:" + std::to_string(port) + "/");
  std::string line;
  ASSERT_TRUE(c->ReadLine(line));
  EXPECT_TRUE(line.starts_with("Link code: ")) << line;
  ASSERT_TRUE(c->ReadLine(line));
  // With neither an account nor a folder, the banner goes on with two lines in this order: the
  // link code, then the hint about sharing.
  EXPECT_EQ(line, "No folder shared yet: run orvane-helper -add-root \"D:\\\"");

  const std::string host = "127.0.0.1:" + std::to_string(port);
  std::string ok = RawExchange(
      port, "GET /v1/status HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(ok.starts_with("HTTP/1.1 200 OK\r\n")) << ok;
  EXPECT_NE(ok.find("\"version\":\"1.0.0\""), std::string::npos);
  // The connection reaches the right port, yet a foreign Host gets 421: the name in the request
  // counts, not the address the connection arrived at.
  std::string foreign =
      RawExchange(port, "GET /v1/status HTTP/1.1\r\nHost: example.com:" + std::to_string(port) +
                            "\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(foreign.starts_with("HTTP/1.1 421 ")) << foreign;
  // A target that names a host is checked by that host, not by the Host field beside it.
  for (const auto& [authority, status] :
       {std::pair<std::string, std::string>{"evil.example", "421"},
        {"example.com:" + std::to_string(port), "421"},
        {host, "200"}}) {
    // The Host field is right in all three rounds, so a 421 can come from nothing but the
    // authority in the target. The second round has the right port, which shows that the name is
    // compared too.
    std::string out =
        RawExchange(port, "GET http://" + authority + "/v1/status HTTP/1.1\r\nHost: " + host +
                              "\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(out.starts_with("HTTP/1.1 " + status + " ")) << authority << "\n" << out;
  }
  stop(*c);

  config::Data d = config::Decode(sys::ReadFile(path).value()).value();
  EXPECT_EQ(d.APIBase, "http://127.0.0.1:9/api");
  ASSERT_FALSE(d.AllowedOrigins.empty());
  EXPECT_EQ(d.AllowedOrigins.back(), "HTTPS://App.example");
  const size_t origins = d.AllowedOrigins.size();

  // A later start: the same origin in another case adds nothing, the address stays.
  c = startService({"-config", path, "-background", "-allow-origin", "https://app.example"},
                   banner);
  stop(*c);
  d = config::Decode(sys::ReadFile(path).value()).value();
  // The second start had no -api, so this value can only have come through the file.
  EXPECT_EQ(d.APIBase, "http://127.0.0.1:9/api");
  EXPECT_EQ(d.AllowedOrigins.size(), origins);
}

TEST(Program, MovesToTheNextPortWhenTheStoredOneIsTaken) {
  TempDir dir;
  const std::string path = dir.Path("c.json");
  // Stays bound until the test ends, so the helper finds its stored port taken however long it
  // tries.
  auto held = http::Listener::Bind("127.0.0.1", 0);
  ASSERT_TRUE(held);
  const int port = held->Port();
  writeSettings(path, "{\"port\": " + std::to_string(port) + "}");
  std::string banner;
  auto c = startService({"-config", path, "-background"}, banner);
  // The next port is usually free, but a client of another test may hold it for a moment.
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      banner, m, std::regex(R"(Orvane Connect 1\.0\.0 on http://127\.0\.0\.1:(\d+)/)")))
      << banner;
  const int used = std::stoi(m[1]);
  // With a stored port of 5000, the ports 5001 to 5009 pass. The range leaves room for a neighbour
  // that happens to be busy.
  EXPECT_GT(used, port);
  EXPECT_LT(used, port + 10);
  EXPECT_TRUE(RawExchange(used, "GET /v1/status HTTP/1.1\r\nHost: 127.0.0.1:" +
                                    std::to_string(used) + "\r\nConnection: close\r\n\r\n")
                  .starts_with("HTTP/1.1 200 "));
  stop(*c);
  // Moving is a matter of this run alone: the settings keep the port they had, although another
  // one was served.
  EXPECT_EQ(config::Decode(sys::ReadFile(path).value()).value().Port, port);
}

TEST(Program, ASecondCopyWithTheKeyShowsTheSettingsAndQuits) {
  TempDir dir;
  // Takes the place of the browser the helper would start; await() hands over the arguments of one
  // opening.
  StandInBrowser browser;
  const std::string path = dir.Path("c.json");
  const int port = freePort();
  writeSettings(path, "{\"port\": " + std::to_string(port) + "}");
  std::string banner;
  // Without -background the settings open at start, in an app-mode browser here.
  auto c = startService({"-config", path}, banner);
  // The settings written above held just a port, so the helper has made this secret itself and
  // stored it by the time its banner is out.
  const std::string secret = config::Decode(sys::ReadFile(path).value()).value().AdminSecret;
  // Every opening is a fresh one-time address; the stored secret is on no command line.
  const std::regex app("--app=http://127\\.0\\.0\\.1:" + std::to_string(port) +
                       "(/admin/enter\\?k=[0-9a-f]{32,})");
  std::set<std::string> entries;
  // An ASSERT in here leaves the lambda, not the test. The count of two entries checked further
  // down stops the test if an opening went missing or an address was repeated.
  auto opens = [&](const char* when) {
    auto opened = browser.await();
    ASSERT_TRUE(opened) << when;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(opened->at(0), m, app)) << opened->at(0);
    for (const std::string& arg : *opened) EXPECT_EQ(arg.find(secret), std::string::npos) << arg;
    entries.insert(m[1]);
  };
  opens("at start");

  auto ask = [&](const std::string& route, const std::string& key) {
    return RawExchange(
        port, "POST " + route + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                  "\r\nX-Admin-Key: " + key + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  };
  EXPECT_TRUE(ask("/admin/quit", "").starts_with("HTTP/1.1 403 ")) << "no key";
  // The right secret with one character more: a comparison that looked no further than the
  // secret's length would let it pass.
  EXPECT_TRUE(ask("/admin/quit", secret + "0").starts_with("HTTP/1.1 403 ")) << "a wrong key";
  EXPECT_TRUE(ask("/admin/show", secret).starts_with("HTTP/1.1 204 "));
  opens("when asked");
  ASSERT_EQ(entries.size(), 2u);
  // Each address lets the owner in once.
  auto enter = [&](const std::string& target) {
    return RawExchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                 std::to_string(port) + "\r\nConnection: close\r\n\r\n");
  };
  // The first visit redirects into the settings page with 303 and uses the address up, so the
  // second gets 403.
  for (const std::string& target : entries) {
    EXPECT_TRUE(enter(target).starts_with("HTTP/1.1 303 ")) << target;
    EXPECT_TRUE(enter(target).starts_with("HTTP/1.1 403 ")) << target;
  }
  // The admin secret counts in the X-Admin-Key header but is not taken as an entry key, so it
  // cannot be turned into an address.
  EXPECT_TRUE(enter("/admin/enter?k=" + secret).starts_with("HTTP/1.1 403 "));
  EXPECT_TRUE(ask("/admin/quit", secret).starts_with("HTTP/1.1 204 "));
  // The 204 comes from a program that is still running. The port can be tried again only after the
  // process has ended, hence the wait before the bind.
  EXPECT_EQ(c->Wait(), 0);
  EXPECT_TRUE(http::Listener::Bind("127.0.0.1", port)) << "the port is still taken";
}

// A pause lasts until the owner resumes, across a restart of the program.
TEST(Program, APauseLastsAcrossARestart) {
  TempDir dir;
  const std::string path = dir.Path("c.json");
  const int port = freePort();
  writeSettings(path, "{\"port\": " + std::to_string(port) + "}");
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  auto status = [&] {
    return RawExchange(port, "GET /v1/status HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
  };
  auto roots = [&] {
    return RawExchange(port, "GET /v1/roots HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
  };
  // The secret and a new session key are fetched on each call, so the same lambda works before and
  // after the restart. The Origin is the helper's own address, as a request from its settings page
  // would have.
  auto pause = [&](bool on) {
    const std::string secret = config::Decode(sys::ReadFile(path).value()).value().AdminSecret;
    const std::string body = on ? R"({"paused":true})" : R"({"paused":false})";
    return RawExchange(port, "POST /admin/pause HTTP/1.1\r\n" + host +
                                 "Origin: http://127.0.0.1:" + std::to_string(port) +
                                 "\r\nX-Orvane-Session: " + sessionKey(port, secret) +
                                 "\r\nContent-Length: " + std::to_string(body.size()) +
                                 "\r\nConnection: close\r\n\r\n" + body);
  };
  std::string banner;
  auto c = startService({"-config", path, "-background"}, banner);
  EXPECT_TRUE(pause(true).starts_with("HTTP/1.1 200 "));
  EXPECT_TRUE(roots().starts_with("HTTP/1.1 503 "));
  stop(*c);

  // Nothing on this command line speaks of a pause, so the state has to come from the settings
  // file.
  c = startService({"-config", path, "-background"}, banner);
  EXPECT_NE(status().find("\"paused\":true"), std::string::npos) << status();
  // The request carries no token and still gets 503 instead of 401, so the pause is looked at
  // before the token is.
  const std::string paused = roots();
  EXPECT_TRUE(paused.starts_with("HTTP/1.1 503 ")) << paused;
  EXPECT_NE(paused.find("Sharing is paused on this PC"), std::string::npos);
  EXPECT_TRUE(pause(false).starts_with("HTTP/1.1 200 "));
  EXPECT_TRUE(roots().starts_with("HTTP/1.1 401 ")) << "resumed: the token is asked for again";
  // Once sharing is resumed the status leaves the field out altogether instead of reporting false,
  // so the bare word must be absent.
  EXPECT_EQ(status().find("paused"), std::string::npos);
  stop(*c);
}

// The settings page's switch starts the running program at sign-in, and stops it again.
TEST(Program, TheSwitchStartsThisProgramAtSignIn) {
  TempDir dir;
  // Natively the entry goes into the test's folder; the Run value is the test prefix's own.
  testing_support::ScopedEnv xdg("XDG_CONFIG_HOME", dir.Path("xdg"));
  // Has to come after the environment is changed, so that the place found is the one in the test's
  // folder.
  const desktop::AutostartPlace place = desktop::DefaultAutostartPlace();
  // The fallbacks of value_or in this test are chosen to fail the check: true where the entry
  // should be off, false where it should be on. An error in reading the entry thus never passes
  // for the expected state.
  ASSERT_FALSE(desktop::AutostartEnabled(place).value_or(true)) << "switched on before the test";
  const std::string path = dir.Path("c.json");
  const int port = freePort();
  writeSettings(path, "{\"port\": " + std::to_string(port) + "}");
  std::string banner;
  auto c = startService({"-config", path, "-background"}, banner);
  const std::string secret = config::Decode(sys::ReadFile(path).value()).value().AdminSecret;
  const std::string key = sessionKey(port, secret);
  // sessionKey gives an empty string when either exchange fails; without this stop, the requests
  // below would fail for a reason hard to see.
  ASSERT_FALSE(key.empty());
  auto post = [&](const std::string& route, const std::string& body) {
    return RawExchange(port,
                       "POST " + route + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nOrigin: http://127.0.0.1:" + std::to_string(port) +
                           "\r\nX-Orvane-Session: " + key +
                           "\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  };
  const std::string on = post("/admin/autostart", R"({"enabled":true})");
  EXPECT_TRUE(on.starts_with("HTTP/1.1 200 ")) << on;
  ASSERT_TRUE(desktop::AutostartEnabled(place).value_or(false));
#ifdef _WIN32
  // The place's key and name are a registry key and its value here; in the other branch they are a
  // directory and a file in it.
  const std::string line =
      testing_support::ReadString(place.key, place.name).value_or("<no value>");
#else
  const std::string line = sys::ReadFile(place.key + "/" + place.name).value_or("<no entry>");
#endif
  const std::string program = sys::FromPath(sys::ToPath(HelperPath()).filename());
  // Two checks fix the quoting. For a program named helper, "/b/helper" -background passes both,
  // while "helper" -background fails the second, as its opening quote stands right before the bare
  // name. An unquoted path fails the first.
  EXPECT_NE(line.find(program + "\" -background"), std::string::npos) << line;
  EXPECT_EQ(line.find("\"" + program), std::string::npos) << "the full path: " << line;

  const std::string off = post("/admin/autostart", R"({"enabled":false})");
  EXPECT_TRUE(off.starts_with("HTTP/1.1 200 ")) << off;
  EXPECT_FALSE(desktop::AutostartEnabled(place).value_or(true));
  stop(*c);
}

namespace {

// Settings of one installation, as a copy of another version would hold them too.
std::string installation(int port) {
  // The id has to equal the one copyOn reports, and the secret is the key the tests expect in the
  // copy's list of requests. Change them together.
  return "{\"port\": " + std::to_string(port) +
         ", \"helperId\": \"h_ours\", \"adminSecret\": \"5ec2e7\"}";
}

// A copy of this installation on `port` that reports `version` and answers the owner's requests
// with `show` and `quit`.
std::unique_ptr<Fake> copyOn(int port, std::string version, int show, int quit) {
  // Captures by value because the handler runs long after this function has returned and its
  // parameters are gone.
  return std::make_unique<Fake>(port, [=](http::ResponseWriter& w, http::Request& r) {
    if (r.path == "/v1/status") {
      w.WriteHeader(200);
      // Same helper id as in installation(), so the version is what sets this copy apart from the
      // program under test.
      w.Write(R"({"helperId":"h_ours","version":")" + version + R"("})");
      return;
    }
    if (r.path == "/admin/entry") {
      w.WriteHeader(200);
      w.Write(R"({"url":"http://127.0.0.1:)" + std::to_string(port) + R"(/admin/enter?k=c0de"})");
      return;
    }
    w.WriteHeader(r.path == "/admin/show" ? show : r.path == "/admin/quit" ? quit : 404);
  });
}

}  // namespace

// A second start of the same version shows the running copy's settings, or opens them itself when
// that copy cannot, and ends.
TEST(Program, ASecondStartOfTheSameVersionShowsTheFirst) {
  // `show` is the status the running copy answers to /admin/show, `asked` the full list of
  // requests it must have seen, in order, and `browser` whether the second start has to open the
  // settings itself. With 501 the copy has no window to show, so the start asks it for an entry
  // address and opens that. With -background it looks at the status and asks for nothing more.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int show;
    std::vector<std::string> asked;
    bool browser;
  } cases[] = {
      {"shown", {}, 204, {"GET /v1/status key=", "POST /admin/show key=5ec2e7"}, false},
      {"no window there",
       {},
       501,
       {"GET /v1/status key=", "POST /admin/show key=5ec2e7", "POST /admin/entry key=5ec2e7"},
       true},
      {"background", {"-background"}, 204, {"GET /v1/status key="}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    StandInBrowser browser;
    const int port = freePort();
    writeSettings(dir.Path("c.json"), installation(port));
    auto copy = copyOn(port, "1.0.0", c.show, 204);
    ASSERT_TRUE(copy->bound());
    std::vector<std::string> args = {"-config", dir.Path("c.json")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = RunProgram(HelperPath(), args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "Orvane Connect is already running on port " + std::to_string(port) + ".\n");
    // The status request shows an empty key: the secret goes out only after the copy has been
    // asked who it is. The lists are compared whole, so an extra request fails as well.
    EXPECT_EQ(copy->seen(), c.asked);
    // Where no browser is expected, the check is the missing /admin/entry request in the list
    // above.
    if (c.browser) {
      auto opened = browser.await();
      ASSERT_TRUE(opened);
      EXPECT_EQ(opened->at(0),
                "--app=http://127.0.0.1:" + std::to_string(port) + "/admin/enter?k=c0de");
    }
  }
}

// A newer copy is shown, never replaced; an older one that will not quit leaves this start to end.
// (An older copy that quits is followed to the end of its process: the hand-off's tests start a
// real one.)
TEST(Program, ANewerCopyIsShownAndAnOlderOneThatStaysIsNamed) {
  TempDir dir;
  const int port = freePort();
  writeSettings(dir.Path("c.json"), installation(port));
  {
    SCOPED_TRACE("a newer copy");
    auto copy = copyOn(port, "2.0.0", 204, 204);
    ASSERT_TRUE(copy->bound());
    auto r = RunProgram(HelperPath(), {"-config", dir.Path("c.json")});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "A newer Orvane Connect (2.0.0) is already running on port " +
                         std::to_string(port) + ".\n");
    EXPECT_EQ(copy->seen(),
              (std::vector<std::string>{"GET /v1/status key=", "POST /admin/show key=5ec2e7"}));
  }
  {
    SCOPED_TRACE("it refuses");
    // Status and show answer as usual; the 403 to /admin/quit is what makes this older copy stay.
    auto copy = copyOn(port, "0.9.0", 204, 403);
    ASSERT_TRUE(copy->bound());
    auto r = RunProgram(HelperPath(), {"-config", dir.Path("c.json"), "-background"});
    // Being unable to replace the older copy is not an error: the start names it on standard
    // output and ends with 0.
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "An older Orvane Connect (0.9.0) is running on port " + std::to_string(port) +
                         ": quit it first.\n");
    EXPECT_EQ(r.err, "") << "no box with -background";
#ifndef _WIN32
    // Without it, the box: here its text on the error stream, with nobody to ask.
    r = RunProgram(HelperPath(), {"-config", dir.Path("c.json")});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.err.starts_with("Orvane Connect: An older Orvane Connect is still running.\n\n"))
        << r.err;
#endif
  }
}

namespace {

// Settings with the given links (id:secret pairs) and no shares.
std::string withLinks(std::initializer_list<std::pair<const char*, const char*>> links) {
  // Builds the JSON by hand, with a comma before each link but the first. The port's digits matter
  // to the test of queued notices, which finds them in this text and puts a free port in their
  // place.
  std::string out = R"({"port": 47613, "links": [)";
  bool first = true;
  for (const auto& [id, secret] : links) {
    out += std::string(first ? "" : ",") + R"({"id":")" + id + R"(","ownerId":"u","secret":")" +
           secret + R"(","linkedAt":"2026-01-01T00:00:00Z"})";
    first = false;
  }
  return out + "]}";
}

}  // namespace

TEST(Program, SharesListsAndStopsSharingFolders) {
  TempDir dir;
  const std::string cfg = dir.Path("c.json");
  std::filesystem::create_directories(sys::ToPath(dir.Path("Photos")));
  std::filesystem::create_directories(sys::ToPath(dir.Path("Long")));
  // With a single link there is no account to choose, so the commands below need no -link.
  writeSettings(cfg, withLinks({{"l_1", "s1"}}));

  auto shared = RunProgram(HelperPath(), {"-config", cfg, "-add-root", dir.Path("Photos")});
  EXPECT_EQ(shared.code, 0) << shared.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(shared.out, m,
                               std::regex("Shared (.*) as \"Photos\" \\(id (r_[0-9a-f]{12})\\)\n")))
      << shared.out;
  EXPECT_EQ(m[1].str(), dir.Path("Photos"));
  const std::string photosID = m[2].str();

  // The name holds a quote, a backslash and a control byte, and is longer than the name column of
  // the list.
  auto named = RunProgram(HelperPath(), {"-config", cfg, "-add-root", dir.Path("Long"), "-name",
                                         "A \"quoted\\\" name that is long\x01"});
  EXPECT_EQ(named.code, 0) << named.err;
  EXPECT_NE(named.out.find(" as \"A \\\"quoted\\\\\\\" name that is long\\x01\" (id r_"),
            std::string::npos)
      << named.out;

  // Sharing the same folder again names the existing share.
  auto again =
      RunProgram(HelperPath(), {"-config", cfg, "-add-root", dir.Path("Photos"), "-name", "X"});
  // Comparing the whole output covers the id and the name at once: the share is still called
  // "Photos", and the "X" given this time is ignored.
  EXPECT_EQ(again.out, shared.out);

  // Given both flags, the program lists the shares and does not unlink: the removal below still
  // finds account l_1 and its secret.
  auto list = RunProgram(HelperPath(), {"-config", cfg, "-roots", "-unlink"});
  EXPECT_EQ(list.code, 0);
  EXPECT_TRUE(
      list.out.starts_with(photosID + "  Photos               " + dir.Path("Photos") + "\n"))
      << list.out;
  // The list prints the raw name, control byte included, and does not cut one that is too long for
  // its column; a single space still parts it from the path.
  EXPECT_NE(list.out.find("  A \"quoted\\\" name that is long\x01 " + dir.Path("Long") + "\n"),
            std::string::npos)
      << list.out;

  auto removed = RunProgram(HelperPath(), {"-config", cfg, "-remove-root", photosID});
  EXPECT_EQ(removed.out, "Stopped sharing " + photosID + "\n");
  // Removing an id that does not exist succeeds with the same sentence, so a script can repeat the
  // command.
  auto missing = RunProgram(HelperPath(), {"-config", cfg, "-remove-root", "r_nothing"});
  EXPECT_EQ(missing.code, 0);
  EXPECT_EQ(missing.out, "Stopped sharing r_nothing\n");

  config::Data d = config::Decode(sys::ReadFile(cfg).value()).value();
  EXPECT_EQ(d.Roots.size(), 1u);
  // Two removals ran but one notice is queued: the unknown id belonged to no account, so there was
  // nobody to tell.
  ASSERT_EQ(d.Pending.size(), 1u);
  EXPECT_EQ(d.Pending[0], (config::Notice{"share-removed", "l_1", "s1", photosID}));
}

TEST(Program, AddRootNeedsToKnowTheLinkAndAFolder) {
  TempDir dir;
  const std::string cfg = dir.Path("c.json");
  std::filesystem::create_directories(sys::ToPath(dir.Path("Photos")));
  ASSERT_TRUE(sys::WriteFileAtomic(dir.Path("f.txt"), "x"));
  // Two accounts make the choice ambiguous, which is what the first case needs; "l_3" in the
  // second is neither of them.
  writeSettings(cfg, withLinks({{"l_1", ""}, {"l_2", ""}}));
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"-add-root", dir.Path("Photos")}, "choose a linked account"},
      {{"-add-root", dir.Path("Photos"), "-link", "l_3"}, "choose a linked account"},
      {{"-add-root", dir.Path("f.txt"), "-link", "l_1"}, "choose a folder or a drive"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-config", cfg};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = RunProgram(HelperPath(), args);
    EXPECT_EQ(r.code, 1);
    // args[1] is the path given to -add-root. The space in front of "share" is the one that ends
    // the time stamp.
    EXPECT_NE(r.err.find(" share " + c.args[1] + ": " + c.error + "\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
  }
  // The folder refused above is accepted once a known account is named, so the refusals were about
  // the account and not the folder.
  auto chosen =
      RunProgram(HelperPath(), {"-config", cfg, "-add-root", dir.Path("Photos"), "-link", "l_2"});
  EXPECT_EQ(chosen.code, 0) << chosen.err;
}

// Typed at a prompt, every message shows in that console, from a mistyped option's usage to a
// fatal error, and the prompt gets the exit code. The Windows program is a windowed one: it has to
// find the console it was typed in before it writes anything.
TEST(Program, EveryMessageShowsInTheConsoleItWasTypedIn) {
  TempDir dir;
  const std::string cfg = dir.Path("c.json"), broken = dir.Path("broken.json");
  std::filesystem::create_directories(sys::ToPath(dir.Path("Photos")));
  ASSERT_TRUE(sys::WriteFileAtomic(dir.Path("f.txt"), "x"));
  writeSettings(cfg, withLinks({{"l_1", ""}}));
  writeSettings(broken, "{\"port\": \"x\"}");
  const std::string stamp = "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d ";
  // Paths go into patterns, so their special characters are escaped: "C:\a.b" becomes "C:\\a\.b".
  // In the replacement, $& stands for the character matched.
  auto literal = [](const std::string& s) {
    return std::regex_replace(s, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
  };
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string screen;  // a pattern for the console's text from its start
  };
  // A pattern that ends in $ fixes the whole screen, so stray output after the message fails too.
  // The others fix how the screen starts, because the usage and the decoder's message go on from
  // there.
  const Case cases[] = {
      {{"-nope"},
       2,
       "flag provided but not defined: -nope\nUsage of orvane-helper:\n  -add-root string\n"},
      {{"-roots=maybe"}, 2, "invalid boolean value \"maybe\" for -roots: parse error\nUsage of "},
      {{"-h"}, 0, "Usage of orvane-helper:\n  -add-root string\n"},
      {{"-version"}, 0, "1\\.0\\.0\n$"},
      {{"-config", cfg, "-add-root", dir.Path("Photos")},
       0,
       "Shared " + literal(dir.Path("Photos")) + " as \"Photos\" \\(id r_[0-9a-f]{12}\\)\n$"},
      {{"-config", cfg, "-add-root", dir.Path("f.txt")},
       1,
       stamp + "share " + literal(dir.Path("f.txt")) + ": choose a folder or a drive\n$"},
      {{"-config", broken}, 1, stamp + "settings: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto r = RunInConsole(HelperPath(), c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_TRUE(std::regex_search(r.screen, std::regex("^" + c.screen))) << r.screen;
  }
}

TEST(Program, UnlinkForgetsEveryAccountAndTheirShares) {
  TempDir dir;
  const std::string cfg = dir.Path("c.json");
  std::filesystem::create_directories(sys::ToPath(dir.Path("Photos")));
  // One account has a secret and the other has none; the notices checked at the end depend on that
  // difference.
  writeSettings(cfg, withLinks({{"l_1", "s1"}, {"l_2", ""}}));
  ASSERT_EQ(
      RunProgram(HelperPath(), {"-config", cfg, "-add-root", dir.Path("Photos"), "-link", "l_2"})
          .code,
      0);
  const std::string sentence =
      "Every linked account is forgotten; Orvane hears of it when the helper runs next.\n";
  auto r = RunProgram(HelperPath(), {"-config", cfg, "-unlink"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, sentence);
  config::Data d = config::Decode(sys::ReadFile(cfg).value()).value();
  EXPECT_TRUE(d.Links.empty());
  EXPECT_TRUE(d.Roots.empty());
  // Only l_1 gets a notice, as l_2 has no secret, and the share lost along with l_2 gets none of
  // its own. The notice carries the secret itself because the link it came from is no longer in
  // the file.
  EXPECT_EQ(d.Pending.items(), (std::vector<config::Notice>{{"unlinked", "l_1", "s1", ""}}));
  // With no account left, the command gives the same answer instead of an error.
  EXPECT_EQ(RunProgram(HelperPath(), {"-config", cfg, "-unlink"}).out, sentence);
}

TEST(Program, NoticesQueuedByAOneShotCommandGoOutWithTheNextRun) {
  devbackend::Backend backend(devbackend::KeyPair::Generate(), "/api");
  ASSERT_TRUE(backend.Start(0));
  TempDir dir;
  const std::string cfg = dir.Path("c.json");
  std::string settings = withLinks({{"l_1", "s1"}});
  // Swaps the fixed port for a free one, since this test really starts the service; a port of
  // another length fits just as well.
  settings.replace(settings.find("47613"), 5, std::to_string(freePort()));
  writeSettings(cfg, settings);
  ASSERT_EQ(RunProgram(HelperPath(), {"-config", cfg, "-unlink"}).code, 0);
  // The one-shot command leaves its notice in the settings file and sends nothing itself.
  EXPECT_TRUE(backend.Notices().empty());

  std::string banner;
  auto c = startService({"-config", cfg, "-background", "-api", backend.APIBase()}, banner);
  bool sent = false;
  // Looks at the settings every 20 ms for at most ten seconds. An empty Pending list is the sign
  // that the notice has gone out, so the test need not guess how long that takes.
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       !sent && std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(std::chrono::milliseconds(20)))
    sent = config::Decode(sys::ReadFile(cfg).value()).value().Pending.empty();
  // The result is checked after the stop, so the service ends in order even when the wait ran out.
  stop(*c);
  EXPECT_TRUE(sent);
  const auto got = backend.Notices();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, "unlinked");
  EXPECT_NE(got[0].body.find("\"linkId\":\"l_1\""), std::string::npos) << got[0].body;
}

// One-shot commands started together on one settings file, as a script sharing many folders at
// once would: each one succeeds, the file still loads and holds every share, and no temporary
// file is left beside it.
TEST(Program, SharesAddedAtOnceAreAllKept) {
  TempDir dir;
  // The settings get a folder of their own, so that the listing at the end shows nothing but what
  // the commands left there.
  const std::string cfg = dir.Path("settings/c.json");
  std::filesystem::create_directories(sys::ToPath(dir.Path("settings")));
  writeSettings(cfg, withLinks({{"l_1", "s1"}}));
  std::set<std::string> folders;
  for (int i = 0; i < 30; ++i) {
    folders.insert(dir.Path("share" + std::to_string(i)));
    std::filesystem::create_directories(sys::ToPath(dir.Path("share" + std::to_string(i))));
  }

  // All thirty are started before the first is waited for; that overlap is what puts their updates
  // of the file in competition.
  std::vector<std::unique_ptr<Child>> commands;
  for (const std::string& folder : folders) {
    commands.push_back(Child::Start(HelperPath(), {"-config", cfg, "-add-root", folder}));
    ASSERT_TRUE(commands.back());
  }
  for (auto& c : commands) {
    // Reading to the end before waiting keeps a child with much to report from blocking on a full
    // pipe, and gives the text for a failure.
    const std::string err = c->ReadErr();
    EXPECT_EQ(c->Wait(), 0) << err;
  }

  auto d = config::Decode(sys::ReadFile(cfg).value());
  ASSERT_TRUE(d) << d.error().message();
  std::set<std::string> shared;
  for (const config::Root& r : d->Roots) shared.insert(r.Path);
  // An update that overwrote another's would leave a folder out, although each command had
  // reported success.
  EXPECT_EQ(shared, folders);
  std::set<std::string> beside;
  for (const auto& e : std::filesystem::directory_iterator(sys::ToPath(dir.Path("settings"))))
    beside.insert(sys::FromPath(e.path().filename()));
  // The lock file is meant to stay. Any further name would be a temporary file that was not
  // cleaned up.
  EXPECT_EQ(beside, (std::set<std::string>{"c.json", "c.json.lock"}));
}

TEST(Program, BannerShowsTheLinkCodeUntilAnAccountIsLinked) {
  TempDir dir;
  const std::string cfg = dir.Path("c.json");
  const int port = freePort();
  writeSettings(cfg, "{\"port\": " + std::to_string(port) + "}");
  auto hhmm = [](std::chrono::system_clock::time_point t) {
    std::time_t tt = std::chrono::system_clock::to_time_t(t);
    char buf[8];
    std::strftime(buf, sizeof buf, "%H:%M", std::localtime(&tt));
    return std::string(buf);
  };
  // The code lasts ten minutes, and the minute may turn while the program starts. Started at
  // 12:00:59 with the line read at 12:01:00, the banner may say 12:10 or 12:11, so both are
  // accepted.
  const auto before = std::chrono::system_clock::now() + std::chrono::minutes(10);
  std::string banner, line;
  auto c = startService({"-config", cfg, "-background"}, banner);
  ASSERT_TRUE(c->ReadLine(line));
  const auto after = std::chrono::system_clock::now() + std::chrono::minutes(10);
  std::smatch m;
  // The character class leaves out I, L, O, 0 and 1, which are easily taken for one another when a
  // code is typed from the screen.
  ASSERT_TRUE(std::regex_match(
      line, m,
      std::regex("Link code: [A-HJKMNP-Z2-9]{4}-[A-HJKMNP-Z2-9]{4} \\(until (\\d\\d:\\d\\d)\\)\\. "
                 "In Orvane: File Manager → Connect this PC\\.")))
      << line;
  EXPECT_TRUE(m[1].str() == hhmm(before) || m[1].str() == hhmm(after)) << m[1].str();
  stop(*c);

  // Rewritten while no copy runs. A link without a secret is enough to make the link code
  // disappear, so the line after the banner is now the hint about folders.
  writeSettings(
      cfg, "{\"port\": " + std::to_string(port) +
               R"(, "links": [{"id":"l_1","ownerId":"u","linkedAt":"2026-01-01T00:00:00Z"}]})");
  c = startService({"-config", cfg, "-background"}, banner);
  ASSERT_TRUE(c->ReadLine(line));
  EXPECT_TRUE(line.starts_with("No folder shared yet")) << line;
  stop(*c);
}

namespace {

// A download through a connection of its own, its answer's header already here.
class Download {
 public:
  // Returns once the blank line after the header has arrived, or at the first error; a failed
  // connection leaves head() empty, and the caller's check of the status line reports it. The last
  // read may bring some bytes of the file along.
  Download(int port, const std::string& request) : socket_(ioc_) {
    boost::system::error_code ec;
    socket_.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)},
                    ec);
    if (!ec) boost::asio::write(socket_, boost::asio::buffer(request), ec);
    char buf[4096];
    while (!ec && head_.find("\r\n\r\n") == std::string::npos)
      head_.append(buf, socket_.read_some(boost::asio::buffer(buf), ec));
  }
  ~Download() {
    // By now the helper has gone. Under Wine a connection of a killed program that was sending a
    // file may never end, so the reader is ended from this side too.
    boost::system::error_code ec;
    // The order matters: the shutdown makes a read that is still waiting return, which ends the
    // taker's loop, and only then can the join finish.
    socket_.shutdown(boost::asio::socket_base::shutdown_both, ec);
    if (taker_.joinable()) taker_.join();
  }

  const std::string& head() const { return head_; }

  // Takes the rest as fast as it comes, on a thread of its own, until the connection ends.
  void KeepTaking() {
    // The thread uses this object's socket, so the object must outlive it; the destructor's join
    // sees to that. Each read overwrites the buffer, as the content does not matter.
    taker_ = std::thread([this] {
      std::vector<char> buf(256 * 1024);
      boost::system::error_code ec;
      while (!ec) socket_.read_some(boost::asio::buffer(buf), ec);
    });
  }

 private:
  // Declared before the socket, which needs it: members are destroyed in reverse order, so the
  // socket goes first.
  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::socket socket_;
  std::string head_;
  std::thread taker_;
};

}  // namespace

// A stop while downloads run ends the program in order all the same: the downloads are cut at
// the end of the grace, whether their clients keep taking them or have stopped, and every thread
// ends before the program does.
TEST(Program, StopsInOrderWhileDownloadsRun) {
  TempDir dir;
  const std::string cfg = dir.Path("c.json");
  std::filesystem::create_directories(sys::ToPath(dir.Path("share")));
  // Far more than the grace could carry, without taking any room on the disk.
  const std::string huge = dir.Path("share/huge.bin");
  testing_support::WriteSparseFile(huge, std::uint64_t{1} << 40);
  const devbackend::KeyPair key = devbackend::KeyPair::Generate();
  const int port = freePort();
  std::string rootID;
  {
    // The store lives in a block of its own, so it is gone before the helper opens the same file.
    auto store = config::Store::Open(cfg);
    ASSERT_TRUE(store) << store.error().message();
    ASSERT_TRUE((*store)->Update([&](config::Data& d) -> util::Result<> {
      d.Port = port;
      // The helper gets the public half of the key, and the token below is signed with the private
      // half.
      d.PublicKeys.assign({key.PublicBase64()});
      return {};
    }));
    config::Link link;
    link.ID = "l_1";
    // Has to equal the token's `sub` below, since the share belongs to this account.
    link.OwnerID = "u1";
    ASSERT_TRUE((*store)->AddLink(link));
    auto root = (*store)->AddRoot(dir.Path("share"), "Share", "l_1");
    ASSERT_TRUE(root) << root.error().message();
    rootID = root->ID;
  }
  devbackend::TokenClaims claims;
  claims.sub = "u1";
  const std::string request =
      "GET /v1/file?root=" + rootID +
      "&path=huge.bin&download=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nAuthorization: Bearer " + devbackend::Mint(key, claims) +
      "\r\nConnection: close\r\n\r\n";

  std::string banner;
  // No backend answers there: the stored key is the one in use.
  auto c = startService({"-config", cfg, "-background", "-api", "http://127.0.0.1:9/api"}, banner);
  // Both have their header when this line is done. One then takes data without pause, while the
  // other reads nothing more, so that the helper's sending to it comes to a halt once the buffers
  // are full.
  Download taking(port, request), stalled(port, request);
  EXPECT_TRUE(taking.head().starts_with("HTTP/1.1 200 OK\r\n")) << taking.head();
  EXPECT_TRUE(stalled.head().starts_with("HTTP/1.1 200 OK\r\n")) << stalled.head();
  taking.KeepTaking();
  // Both downloads are still open here, as their destructors run later. Where the child can be
  // interrupted, this demands exit code 0 in spite of them.
  stop(*c);
}
