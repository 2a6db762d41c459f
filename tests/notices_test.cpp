// The notice sender against the development backend: what reaches the backend, what stays queued,
// and what the service then says about the connection.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "devbackend/devbackend.h"
#include "server/server.h"
#include "support.h"

using namespace std::chrono_literals;
using testing_support::OpenStore;
using testing_support::TempDir;

namespace {

using Notices = std::vector<config::Notice>;

// Waits up to 10 s for `done`; a deadline, not a measure.
bool eventually(const std::function<bool()>& done) {
  for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(10ms))
    if (done()) return true;
  return done();
}

// A port on which nothing listens.
int closedPort() {
  auto l = http::Listener::Bind("127.0.0.1", 0);
  return l->Port();
}

class NoticeSender : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(backend_.Start(0));
    store_ = OpenStore(dir_, [&](config::Data& d) {
      d.APIBase = backend_.APIBase();
      config::Link link;
      link.ID = "l_1";
      link.OwnerID = "u1";
      link.Secret = "s1";
      d.Links.push_back(link);
    });
    ASSERT_TRUE(store_);
    server::Options options;
    options.internetUp = [this] { return internet_.load(); };
    service_ = std::make_unique<server::Service>(*store_, "1.0.0", 47613, std::move(options));
  }

  void queue(Notices notices, std::optional<std::string> apiBase = std::nullopt) {
    ASSERT_TRUE(store_->Update([&](config::Data& d) -> util::Result<> {
      d.Pending.assign(std::move(notices));
      if (apiBase) d.APIBase = *apiBase;
      return {};
    }));
  }
  Notices pending() const { return store_->Get().Pending.items(); }
  void pass() { service_->sendNotices(nullptr, client_); }

  TempDir dir_;
  devbackend::Backend backend_{devbackend::KeyPair::Generate(), "/api"};
  std::unique_ptr<config::Store> store_;
  std::atomic<bool> internet_ = true;
  std::unique_ptr<server::Service> service_;
  const sys::HttpClient client_{15s};
};

const config::Notice kLinked{"linked", "l_1", "s1", ""};
const config::Notice kRemoved{"share-removed", "l_1", "s1", "r_0123456789ab"};

}  // namespace

TEST_F(NoticeSender, SendsEachNoticeToItsAddressWithExactlyItsBody) {
  // No backend address: nothing is sent, nothing is lost.
  queue({kLinked, kRemoved}, "");
  pass();
  EXPECT_TRUE(backend_.Notices().empty());
  EXPECT_EQ(pending(), (Notices{kLinked, kRemoved}));
  EXPECT_EQ(service_->online(), -1);

  // Trailing slashes give one "/" before "desk-port": the backend hears of nothing else.
  queue({kLinked, kRemoved}, backend_.APIBase() + "//");
  pass();
  const std::string helper = store_->Get().HelperID;
  const auto got = backend_.Notices();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].kind, "linked");
  EXPECT_EQ(got[0].body, "{\"helperId\":\"" + helper +
                             "\",\"linkId\":\"l_1\",\"rootId\":\"\",\"secret\":\"s1\"}");
  EXPECT_EQ(got[1].kind, "share-removed");
  EXPECT_EQ(got[1].body,
            "{\"helperId\":\"" + helper +
                "\",\"linkId\":\"l_1\",\"rootId\":\"r_0123456789ab\",\"secret\":\"s1\"}");
  EXPECT_TRUE(pending().empty());
  EXPECT_EQ(service_->online(), 1);
}

TEST_F(NoticeSender, TheAnswerDecidesWhetherTheNoticeStaysAndWhatIsDown) {
  struct Case {
    int status;
    bool kept;
    std::int32_t online;
  };
  for (const Case& c : {Case{200, false, 1}, Case{202, false, 1}, Case{403, false, 1},
                        Case{404, false, 1}, Case{400, true, 1}, Case{409, true, 1},
                        Case{500, true, 2}, Case{502, true, 2}, Case{503, true, 2}}) {
    SCOPED_TRACE(c.status);
    backend_.SetNoticeStatus(c.status);
    queue({kRemoved});
    pass();
    EXPECT_EQ(pending(), c.kept ? Notices{kRemoved} : Notices{});
    EXPECT_EQ(service_->online(), c.online);
  }
  // A notice the backend took is not sent again.
  backend_.SetNoticeStatus(404);
  queue({kLinked});
  pass();
  const size_t sent = backend_.Notices().size();
  pass();
  EXPECT_EQ(backend_.Notices().size(), sent);
}

TEST_F(NoticeSender, AFailedNoticeDoesNotHoldUpTheNext) {
  backend_.FailNextNotices(1, 503);
  queue({kLinked, kRemoved});
  pass();
  EXPECT_EQ(pending(), Notices{kLinked});
  EXPECT_EQ(service_->online(), 1);  // the last contact answered
  pass();
  EXPECT_TRUE(pending().empty());
  ASSERT_EQ(backend_.Notices().size(), 3u);
  EXPECT_EQ(backend_.Notices()[2].kind, "linked");
}

TEST_F(NoticeSender, NoConnectionKeepsTheNoticeAndAsksWhetherTheInternetIsThere) {
  const std::string gone = "http://127.0.0.1:" + std::to_string(closedPort()) + "/api";
  queue({kLinked}, gone);
  internet_ = false;
  pass();
  EXPECT_EQ(pending(), Notices{kLinked});
  EXPECT_EQ(service_->online(), 0);
  internet_ = true;
  pass();
  EXPECT_EQ(service_->online(), 2);

  // An address that can never be sent to would hold the queue for good: the notice goes, and
  // nothing is learnt about the connection.
  queue({kLinked, kRemoved}, "ftp://127.0.0.1/api");
  pass();
  EXPECT_TRUE(pending().empty());
  EXPECT_EQ(service_->online(), 2);
}

TEST_F(NoticeSender, ANoticeWhoseDropWasNotSavedGoesAgain) {
  queue({kLinked});
  store_->setWriterForTest([](const std::string&, std::string_view) -> util::Result<> {
    return util::Fail("disk full");
  });
  pass();
  EXPECT_EQ(pending(), Notices{kLinked});
  EXPECT_EQ(config::Decode(sys::ReadFile(store_->path()).value())->Pending.items(),
            Notices{kLinked});
  store_->setWriterForTest(sys::WriteFileAtomic);
  pass();
  EXPECT_TRUE(pending().empty());
  EXPECT_EQ(backend_.Notices().size(), 2u);
}

TEST_F(NoticeSender, AWakeUpSendsAtOnceAndTheStopEndsAHangingPass) {
  queue({kLinked});
  sys::StopContext stop;
  std::thread sender([&] { service_->RunNotices(stop); });
  // The first pass runs at once.
  ASSERT_TRUE(eventually([&] { return pending().empty(); }));

  // Now it waits for its next tick, a minute away; the owner removes a share meanwhile.
  ASSERT_TRUE(store_->Update([](config::Data& d) -> util::Result<> {
    d.Roots.push_back({"r_0123456789ab", "P", "/p", "l_1"});
    return {};
  }));
  ASSERT_TRUE(store_->RemoveRoot("r_0123456789ab"));
  // Wake-ups never wait and merge.
  for (int i = 0; i < 3; ++i) service_->wakeNotices();
  EXPECT_TRUE(eventually([&] { return pending().empty(); }));
  ASSERT_EQ(backend_.Notices().size(), 2u);
  EXPECT_EQ(backend_.Notices()[1].kind, "share-removed");

  // The backend hangs on the next notice; the stop cuts the exchange instead of waiting out its
  // 15 s time-out, and the notice stays.
  backend_.HoldNotices(true);
  ASSERT_TRUE(store_->RemoveLink("l_1"));
  service_->wakeNotices();
  ASSERT_TRUE(eventually([&] { return backend_.Notices().size() == 3; }));
  const std::int32_t before = service_->online();
  auto ended = std::async(std::launch::async, [&] {
    stop.Stop();
    sender.join();
  });
  const bool prompt = ended.wait_for(1s) == std::future_status::ready;
  // A sender that missed the stop ends once the backend answers: the test fails, not hangs.
  backend_.HoldNotices(false);
  ended.wait();
  EXPECT_TRUE(prompt) << "the stop waited for the backend";
  EXPECT_EQ(pending(), (Notices{{"unlinked", "l_1", "s1", ""}}));
  EXPECT_EQ(service_->online(), before);
}

// The backend's keys are trusted, and a notice carries a link's secret: a redirect to another host
// is the answer itself, never followed.
TEST_F(NoticeSender, ARedirectIsNeverFollowed) {
  const int elsewherePort = closedPort();
  testing_support::Fake elsewhere(elsewherePort, [](http::ResponseWriter& w, http::Request&) {
    w.WriteHeader(200);
    w.Write(R"({"data":{"keys":["11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo="]}})");
  });
  const int movedPort = closedPort();
  testing_support::Fake moved(movedPort, [&](http::ResponseWriter& w, http::Request& r) {
    w.Header().Set("Location", "http://127.0.0.1:" + std::to_string(elsewherePort) + r.target);
    w.WriteHeader(307);
  });
  ASSERT_TRUE(elsewhere.bound() && moved.bound());
  const std::string api = "http://127.0.0.1:" + std::to_string(movedPort) + "/api";

  queue({kLinked}, api);
  pass();
  EXPECT_EQ(pending(), Notices{kLinked});
  auto keys = server::fetchKeys(nullptr, client_, *store_);
  ASSERT_FALSE(keys);
  EXPECT_NE(keys.error().message().find("307"), std::string::npos) << keys.error().message();
  EXPECT_TRUE(store_->Get().PublicKeys.empty());
  EXPECT_EQ(moved.seen().size(), 2u);
  EXPECT_TRUE(elsewhere.seen().empty());
}
