// The update check: how versions compare, where a download lies, and which readings of the
// version file change what the settings page announces.
#include <gtest/gtest.h>

#include <thread>

#include "devbackend/devbackend.h"
#include "server/server.h"
#include "server/update.h"
#include "support.h"

using namespace std::chrono_literals;
using testing_support::OpenStore;
using testing_support::TempDir;

// Both sides must parse for an answer of true. A version that doesn't parse is never newer, and
// nothing counts as newer than it, so a build calling itself "dev" gets false even against 2.0.0.
// One lowercase "v" in front is accepted on either side.
TEST(Versions, CompareByNumbersOfExactlyThreeParts) {
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  };
  for (const Case& c : {
           Case{"1.2.0", "1.1.9", true},
           {"1.10.0", "1.9.0", true},  // numbers, not text
           {"v1.2.0", "1.1.0", true},
           {"1.2.0", "v1.1.0", true},
           {"2.0.0", "1.99.99", true},
           {"01.+2.0", "1.1.0", true},  // leading zeros and "+" parse
           {"1.1.0", "1.1.0", false},
           {"1.0.9", "1.1.0", false},
           {"1.2.0-beta", "1.1.0", false},
           {"1.2", "1.1.0", false},
           {"1.2.0.0", "1.1.0", false},
           {"1..0", "0.0.1", false},
           {"1.-2.0", "0.0.1", false},
           {"V1.2.0", "1.1.0", false},
           {"vv1.2.0", "1.1.0", false},
           {"99999999999999999999.0.0", "1.0.0", false},  // overflows
           {"2.0.0", "dev", false},
           {"2.0.0", "1.0.0-dev", false},
       }) {
    EXPECT_EQ(server::newerVersion(c.a, c.b), c.newer) << c.a << " against " << c.b;
  }
  EXPECT_EQ(server::versionParts("v1.20.3"), (std::array<std::int64_t, 3>{1, 20, 3}));
}

TEST(Versions, TheDownloadIsAlwaysAnHttpsAddress) {
  const std::string file = "https://dl.example/connect/version.json";
  struct Case {
    std::string versionURL, entry;
    std::optional<std::string> url;
  };
  // An https entry is used as it stands. Other entries here are appended to the version file's
  // address up to its last slash, and the result counts only if it is https, so "x.exe" beside an
  // http version file gives no address.
  for (const Case& c : {
           Case{file, "OrvaneConnect-1.2.0.exe",
                "https://dl.example/connect/OrvaneConnect-1.2.0.exe"},
           {file, "https://cdn.example/x.exe", "https://cdn.example/x.exe"},
           // Plain http never stands on its own: it is a name in the version file's folder.
           {file, "http://evil.example/x.exe",
            "https://dl.example/connect/http://evil.example/x.exe"},
           {"http://127.0.0.1:8787/connect/version.json", "x.exe", std::nullopt},
           {"http://127.0.0.1:8787/connect/version.json", "https://dl.example/x.exe",
            "https://dl.example/x.exe"},
       }) {
    EXPECT_EQ(server::downloadURL(c.versionURL, c.entry), c.url) << c.versionURL << " " << c.entry;
  }
}

namespace {

// The service runs as 1.1.0, the version that each published one is measured against.
class UpdateCheck : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(backend_.Start(0));
    store_ = OpenStore(dir_);
    ASSERT_TRUE(store_);
    service_ = std::make_unique<server::Service>(*store_, "1.1.0", 47613, server::Options{});
  }

  // The body stays well formed whatever the status, so a 404 is turned down for its status alone.
  void publish(const std::string& version, const std::string& entry, int status = 200) {
    util::json::Value file = {{"version", version}, {"files", {{"windows", entry}}}};
    backend_.SetVersionFile(file.dump(), status);
  }
  void check() { service_->checkUpdate(nullptr, client_, backend_.VersionURL(), "windows"); }
  // Version and address are joined so that one comparison notices a change in either.
  std::optional<std::string> announced() const {
    auto u = service_->update();
    if (!u) return std::nullopt;
    return u->version + " " + u->url;
  }

  TempDir dir_;
  devbackend::Backend backend_{devbackend::KeyPair::Generate(), "/api"};
  // Declared before the service, which is built on it: members are destroyed in reverse order, so
  // the service goes first.
  std::unique_ptr<config::Store> store_;
  std::unique_ptr<server::Service> service_;
  const sys::HttpClient client_{20s};
};

}  // namespace

// The steps share one service, and each starts from the announcement the last one left.
TEST_F(UpdateCheck, FailedReadingsKeepTheAnswerAndUnusableVersionsClearIt) {
  const std::string dl = "https://dl.example/OrvaneConnect-1.2.0.exe";
  publish("v1.2.0", dl);
  check();
  EXPECT_EQ(announced(), "v1.2.0 " + dl);

  // Readings that fail leave the announcement as it was.
  publish("1.3.0", dl, 404);
  check();
  // The padding alone is as long as the limit, so the fields around it push the file over. Its
  // version and entry would otherwise be accepted.
  util::json::Value big = {{"version", "1.3.0"},
                           {"files", {{"windows", dl}}},
                           {"pad", std::string(server::kMaxVersionFile, 'x')}};
  backend_.SetVersionFile(big.dump());
  check();
  for (const char* file : {"{\"version\":\"1.3.0\",\"files\":{\"linux\":\"x.exe\"}}",
                           "{\"version\":\"\",\"files\":{\"windows\":\"x.exe\"}}",
                           "{\"version\":\"1.3.0\",\"files\":[\"x.exe\"]}", "not json"}) {
    backend_.SetVersionFile(file);
    check();
  }
  // A relative entry under a version file served over plain http would be a plain http download.
  publish("1.3.0", "OrvaneConnect-1.3.0.exe");
  check();
  publish("1.3.0", "http://dl.example/OrvaneConnect-1.3.0.exe");
  check();
  // No step since the first check publishes 1.2.0 again, so a reading wrongly accepted along the
  // way would still show here.
  EXPECT_EQ(announced(), "v1.2.0 " + dl);

  // A version that is not newer, or not a version at all, withdraws it.
  publish("1.1.0", dl);
  check();
  // 1.1.0 equals the running version, and equal is not newer.
  EXPECT_EQ(announced(), std::nullopt);
  publish("1.3.0", dl);
  check();
  // Announced again so that the next step has something to withdraw.
  EXPECT_EQ(announced(), "1.3.0 " + dl);
  publish("1.4.0-beta", dl);
  check();
  EXPECT_EQ(announced(), std::nullopt);
}

TEST_F(UpdateCheck, ChecksAtOnceAndEndsWithTheStop) {
  publish("1.2.0", "https://dl.example/x.exe");
  sys::StopContext stop;
  // The call returns only after the stop, so it needs a thread of its own.
  std::thread checker([&] { service_->CheckUpdates(stop, backend_.VersionURL(), "windows"); });
  bool seen = false;
  // Polls for up to ten seconds and only notes the result: leaving the test before the join would
  // destroy a running thread object, which ends the whole process.
  for (auto end = std::chrono::steady_clock::now() + 10s;
       !seen && std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(10ms))
    seen = service_->update().has_value();
  stop.Stop();
  checker.join();  // ends at its 12-hour wait
  EXPECT_TRUE(seen);
}
