// The helper program end to end, as a person runs it from a console.
#include <gtest/gtest.h>

#include <regex>

#include "config/config.h"
#include "http/http.h"
#include "proc.h"
#include "support.h"

using testing_support::Child;
using testing_support::HelperPath;
using testing_support::RawExchange;
using testing_support::RunProgram;
using testing_support::TempDir;

namespace {

int freePort() {
  auto l = http::Listener::Bind("127.0.0.1", 0);
  return l->Port();
}

void writeSettings(const std::string& path, const std::string& text) {
  ASSERT_TRUE(sys::WriteFileAtomic(path, text));
}

// Starts the service and returns it with its first banner line read.
std::unique_ptr<Child> startService(const std::vector<std::string>& args, std::string& banner) {
  auto c = Child::Start(HelperPath(), args);
  EXPECT_TRUE(c);
  EXPECT_TRUE(c->ReadLine(banner));
  return c;
}

void stop(Child& c) {
  if (c.Interrupt()) {
    EXPECT_EQ(c.Wait(), 0);
  } else {
    c.Kill();
    c.Wait();
  }
}

}  // namespace

TEST(Program, VersionTouchesNoSettings) {
  TempDir dir;
  auto r = RunProgram(HelperPath(), {"-config", dir.Path("c.json"), "-version"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "1.0.0\n");
  EXPECT_FALSE(std::filesystem::exists(sys::ToPath(dir.Path("c.json"))));
}

TEST(Program, MalformedCommandLinesEndWithTwo) {
  auto bad = RunProgram(HelperPath(), {"-nope"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_TRUE(bad.err.starts_with("flag provided but not defined: -nope\nUsage of ")) << bad.err;
  EXPECT_NE(bad.err.find("  -add-root string\n"), std::string::npos);
  auto help = RunProgram(HelperPath(), {"-help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(help.err.starts_with("Usage of ")) << help.err;
}

TEST(Program, BrokenSettingsAreFatalAndKept) {
  TempDir dir;
  const std::string path = dir.Path("c.json");
  writeSettings(path, "{\"port\": \"x\"}");
  auto r = RunProgram(HelperPath(), {"-config", path});
  EXPECT_EQ(r.code, 1);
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
  auto c = startService({"-config", path, "-background", "-api", "http://127.0.0.1:9/api//",
                         "-allow-origin", " HTTPS://App.example/ "},
                        banner);
  EXPECT_EQ(banner, "Orvane Connect 1.0.0 on http://127.0.0.1:" + std::to_string(port) + "/");
  std::string line;
  ASSERT_TRUE(c->ReadLine(line));
  EXPECT_EQ(line, "No folder shared yet: run orvane-helper -add-root \"D:\\\"");

  const std::string host = "127.0.0.1:" + std::to_string(port);
  std::string ok = RawExchange(
      port, "GET /v1/status HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(ok.starts_with("HTTP/1.1 200 OK\r\n")) << ok;
  EXPECT_NE(ok.find("\"version\":\"1.0.0\""), std::string::npos);
  std::string foreign =
      RawExchange(port, "GET /v1/status HTTP/1.1\r\nHost: example.com:" + std::to_string(port) +
                            "\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(foreign.starts_with("HTTP/1.1 421 ")) << foreign;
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
  EXPECT_EQ(d.APIBase, "http://127.0.0.1:9/api");
  EXPECT_EQ(d.AllowedOrigins.size(), origins);
}

TEST(Program, MovesToTheNextPortWhenTheStoredOneIsTaken) {
  TempDir dir;
  const std::string path = dir.Path("c.json");
  auto held = http::Listener::Bind("127.0.0.1", 0);
  ASSERT_TRUE(held);
  const int port = held->Port();
  writeSettings(path, "{\"port\": " + std::to_string(port) + "}");
  std::string banner;
  auto c = startService({"-config", path, "-background"}, banner);
  EXPECT_EQ(banner, "Orvane Connect 1.0.0 on http://127.0.0.1:" + std::to_string(port + 1) + "/");
  stop(*c);
  EXPECT_EQ(config::Decode(sys::ReadFile(path).value()).value().Port, port);
}
