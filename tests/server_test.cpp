/*
 * These tests drive the server's request handler, the mapping from errors to answers, the JSON
 * body reader and the port search, mostly without a network. The fixture builds a store in a
 * temporary directory, gives it to a server and keeps one handler; a test passes in a made-up
 * request and inspects the recorded status, headers and body. Requests meet a guard on Host and
 * Origin first, then routing. The later tests need no fixture and call the server's free functions
 * directly, and only the port test binds real sockets.
 */
#include <gtest/gtest.h>

#include "paths/paths.h"
#include "server/answers.h"
#include "server/server.h"
#include "support.h"

using testing_support::MakeRequest;
using testing_support::OpenStore;
using testing_support::Recorder;
using testing_support::StringBody;
using testing_support::TempDir;

namespace {

// The Host and Origin strings in the tests spell this number out, so changing it means changing
// them too.
constexpr int kPort = 47613;

// Members are destroyed in reverse order of declaration, so the handler and server go before the
// store, and the store before its directory. Keep that order when adding members.
class ServerTest : public testing::Test {
 protected:
  void SetUp() override {
    store_ = OpenStore(dir_, [](config::Data& d) {
      // One entry ends in a slash and the other does not. The guard test shows that both match an
      // Origin sent without a slash.
      d.AllowedOrigins.assign({"https://app.example/", "https://other.example"});
    });
    // A fatal failure here leaves SetUp before the null store is dereferenced, and GoogleTest then
    // skips the test body.
    ASSERT_TRUE(store_);
    srv_ = std::make_unique<server::Server>(*store_, "1.0.0", kPort);
    handler_ = srv_->Handler();
  }

  Recorder send(std::string method, std::string target,
                std::initializer_list<std::pair<std::string, std::string>> headers) {
    // The request is given this body's address, so the body has to live until the handler has
    // returned.
    StringBody body("");
    auto r = MakeRequest(std::move(method), std::move(target), &body, headers);
    Recorder w;
    handler_(w, r);
    return w;
  }

  TempDir dir_;
  std::unique_ptr<config::Store> store_;
  std::unique_ptr<server::Server> srv_;
  http::Handler handler_;
};

}  // namespace

TEST_F(ServerTest, GuardChecksHostAndOrigin) {
  struct Case {
    std::string host, origin;
    int status;
    std::string allowOrigin;
  };
  const Case cases[] = {
      {"localhost:47613", "", 200, ""},
      {"LOCALHOST:47613", "", 200, ""},
      {"127.0.0.1:47613", "", 200, ""},
      {"[::1]:47613", "", 200, ""},
      {"127.0.0.1", "", 421, ""},
      {"127.0.0.1:47614", "", 421, ""},
      {"evil.example:47613", "http://127.0.0.1:47613", 421, ""},
      {"", "", 421, ""},
      {"localhost:47613", "http://localhost:47613", 200, ""},
      {"localhost:47613", "HTTP://LOCALHOST:47613", 200, ""},
      {"localhost:47613", "http://[::1]:47613", 403, ""},
      {"localhost:47613", "https://evil.example", 403, ""},
      {"localhost:47613", "https://app.example", 200, "https://app.example"},
      {"localhost:47613", "https://App.Example", 200, "https://App.Example"},
      {"localhost:47613", "https://app.example/", 403, ""},
      {"localhost:47613", "https://other.example", 200, "https://other.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + " " + c.origin);
    // An empty origin in the table means the header is left out altogether, not sent with an empty
    // value.
    Recorder w = c.origin.empty()
                     ? send("GET", "/v1/status", {{"Host", c.host}})
                     : send("GET", "/v1/status", {{"Host", c.host}, {"Origin", c.origin}});
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(w.header.Get("Access-Control-Allow-Origin"), c.allowOrigin);
    if (!c.allowOrigin.empty()) {
      EXPECT_EQ(w.header.Get("Vary"), "Origin");
      EXPECT_EQ(w.header.Get("Access-Control-Expose-Headers"),
                "Content-Length, Content-Range, Content-Disposition");
    }
    if (c.status == 421) {
      // Bodies are compared byte for byte, so key order and the closing newline count as part of
      // the answer.
      EXPECT_EQ(
          w.body,
          R"({"customMessage":"This helper answers only on its own address","statusCode":421})"
          "\n");
    }
    if (c.status == 403) {
      EXPECT_EQ(w.body,
                R"({"customMessage":"This page may not use Orvane Connect","statusCode":403})"
                "\n");
    }
  }
}

TEST_F(ServerTest, GuardAnswersPreflights) {
  // The path matches no route, yet the answer is 204, which shows that preflights are answered
  // before routing.
  Recorder w = send("OPTIONS", "/no/such/path",
                    {{"Host", "127.0.0.1:47613"},
                     {"Origin", "https://app.example"},
                     {"Access-Control-Request-Private-Network", "true"}});
  EXPECT_EQ(w.status, 204);
  EXPECT_EQ(w.body, "");
  EXPECT_EQ(w.header.Get("Access-Control-Allow-Methods"), "GET, POST, PUT, OPTIONS");
  EXPECT_EQ(w.header.Get("Access-Control-Allow-Headers"), "Authorization, Content-Type, Range");
  EXPECT_EQ(w.header.Get("Access-Control-Max-Age"), "600");
  EXPECT_EQ(w.header.Get("Access-Control-Allow-Private-Network"), "true");
  EXPECT_EQ(w.header.Get("Access-Control-Allow-Origin"), "https://app.example");

  // With no Origin and the value in capitals, the preflight still succeeds but carries neither of
  // the two optional headers.
  w = send("OPTIONS", "/v1/list",
           {{"Host", "127.0.0.1:47613"}, {"Access-Control-Request-Private-Network", "TRUE"}});
  EXPECT_EQ(w.status, 204);
  EXPECT_FALSE(w.header.Has("Access-Control-Allow-Private-Network"));
  EXPECT_FALSE(w.header.Has("Access-Control-Allow-Origin"));

  w = send("OPTIONS", "/v1/list",
           {{"Host", "127.0.0.1:47613"}, {"Origin", "https://evil.example"}});
  EXPECT_EQ(w.status, 403);
}

// The handler made in SetUp is used for both requests. The status can turn from 403 to 200 only if
// the guard consults the store per request instead of keeping a list from construction.
TEST_F(ServerTest, GuardReadsAllowedOriginsAfresh) {
  auto origin = [&] {
    return send("GET", "/v1/status",
                {{"Host", "localhost:47613"}, {"Origin", "https://new.example"}})
        .status;
  };
  EXPECT_EQ(origin(), 403);
  ASSERT_TRUE(store_->Update([](config::Data& d) -> util::Result<> {
    d.AllowedOrigins.push_back("https://new.example");
    return {};
  }));
  EXPECT_EQ(origin(), 200);
}

// No Origin is sent, so the guard lets every row through and the status comes from routing. A
// known path with a wrong method gives 405 and lists the permitted methods in Allow. Paths match
// exactly: /v1/list asks for a token, but /v1/list/ is simply 404.
TEST_F(ServerTest, RoutesByMethodAndPath) {
  struct Case {
    std::string method, target;
    int status;
    std::string allow;
  };
  const Case cases[] = {
      {"GET", "/v1/status", 200, ""},
      {"HEAD", "/v1/status", 200, ""},
      {"DELETE", "/v1/status", 405, "GET, HEAD"},
      {"GET", "/v1/status/", 404, ""},
      {"GET", "/v1/nothing", 404, ""},
      {"GET", "/admin", 404, ""},
      {"POST", "/admin/state", 405, "GET, HEAD"},
      {"GET", "/v1/link", 405, "POST"},
      // Token paths are checked for their token before their method.
      {"DELETE", "/v1/list", 401, ""},
      {"POST", "/v1/recycle/other", 401, ""},
      {"GET", "/v1/list/", 404, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    Recorder w = send(c.method, c.target, {{"Host", "127.0.0.1:47613"}});
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(w.header.Get("Allow"), c.allow);
    if (c.status == 404) {
      EXPECT_EQ(w.body, "404 page not found\n");
    }
    if (c.status == 401) {
      EXPECT_EQ(w.body,
                R"({"customMessage":"Sign in to Orvane to use this helper","statusCode":401})"
                "\n");
    }
  }
}

// Every Handler() is the one table: one handed out earlier keeps answering after later calls.
TEST_F(ServerTest, HandlersShareTheOneTable) {
  // Held as a separate object and called directly, because send would use the fixture's own
  // handler.
  const http::Handler earlier = srv_->Handler();
  for (int i = 0; i < 3; ++i) srv_->Handler();
  StringBody body("");
  auto r = MakeRequest("GET", "/v1/status", &body, {{"Host", "127.0.0.1:47613"}});
  Recorder w;
  earlier(w, r);
  EXPECT_EQ(w.status, 200);
}

TEST_F(ServerTest, StatusOfANewInstallation) {
  Recorder w = send("GET", "/v1/status", {{"Host", "127.0.0.1:47613"}});
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.header.Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(w.header.Get("Cache-Control"), "no-store");
  // The helper id is read back from the store, so the test depends on no fixed value.
  EXPECT_EQ(w.body, R"({"helperId":")" + store_->Get().HelperID +
                        R"(","keys":false,"linked":false,"version":"1.0.0"})" + "\n");
}

TEST(Answers, ErrorAnswersFollowTheCauseInOrder) {
  std::error_code notFound = std::make_error_code(std::errc::no_such_file_or_directory);
  std::error_code exists = std::make_error_code(std::errc::file_exists);
  std::error_code denied = std::make_error_code(std::errc::permission_denied);
  struct Case {
    util::Error err;
    int status;
    std::string message;
  };
  // Causes are found through wrapping, whether a sentinel error or a system error code. Most
  // answers replace the error's text with a fixed sentence, so "disk on fire" never reaches the
  // client. A bad request is the exception: its full text is sent, including what a wrapper added,
  // as the last row shows.
  const Case cases[] = {
      {util::Error::Wrap("x: no such shared folder", server::errNoSharedFolder), 404,
       "That shared folder is not on this device"},
      {util::Error::Wrap("outside", paths::ErrOutside), 403,
       "That path is outside the shared folder"},
      {util::Error::Wrap("open: gone", util::Error("open", notFound)), 404,
       "The file or folder was not found"},
      {util::Error("mkdir", exists), 409, "A file or folder with that name already exists"},
      {util::Error("open", denied), 403, "This PC does not allow that for this file or folder"},
      {util::Error("disk on fire"), 500, "Orvane Connect could not do that"},
      // A file another program holds open on Windows (system error 32) may work later.
      {util::Error("open", std::error_code(32, std::system_category())), 500,
       "Orvane Connect could not do that"},
      {server::badRequest("Choose a folder"), 400, "Choose a folder"},
      {util::Error::Wrap("upload: bad request: x", server::badRequest("x")), 400,
       "upload: bad request: x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Recorder w;
    server::writeErrorFor(w, c.err);
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(
        w.body,
        nlohmann::json({{"customMessage", c.message}, {"statusCode", c.status}}).dump() + "\n");
  }
}

TEST(Answers, ReadJSONStopsAtTheFirstValueAndOneMebibyte) {
  const size_t limit = 1 << 20;
  auto read = [](std::string body) {
    StringBody b(std::move(body));
    auto r = MakeRequest("POST", "/", &b, {});
    return server::readJSONValue(r);
  };
  // Two quotes plus limit - 2 letters make exactly 1048576 bytes, the largest value accepted. The
  // next body is one byte longer and is refused.
  std::string fits = "\"" + std::string(limit - 2, 'a') + "\"";
  EXPECT_TRUE(read(fits));
  std::string over = "\"" + std::string(limit - 1, 'a') + "\"";
  auto tooLong = read(over);
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(tooLong.error().message(), "request body too large");
  // The whole body is 2097165 bytes, twice the limit and more, but the value ends after 12. What
  // follows is neither parsed nor held against the limit.
  auto small = read(R"({"Name":"x"} )" + std::string(2 * limit, 'z'));
  ASSERT_TRUE(small);
  EXPECT_EQ((*small)["Name"], "x");
  EXPECT_FALSE(read("not json"));
  EXPECT_FALSE(read(""));
  EXPECT_FALSE(read(R"({"a": )"));
  // A leading UTF-8 byte order mark is refused, although a valid object follows it.
  EXPECT_FALSE(read("\xEF\xBB\xBF{}"));

  // A sender that declared more than it sent: the value is read without waiting for the rest,
  // and a value cut short by the stall fails with the reading's own error.
  struct Stalled : http::Body {
    explicit Stalled(std::string d) : data(std::move(d)) {}
    util::Result<size_t> Read(char* buf, size_t n) override {
      // Once the data is used up, a read fails instead of reporting an end, so a reader that
      // insists on reaching the end would lose the value.
      if (pos == data.size()) return util::Fail("the sender stalled");
      // The clamp keeps pos from passing the end of data, so the check above is always reached
      // exactly.
      n = std::min(n, data.size() - pos);
      data.copy(buf, n, pos);
      pos += n;
      return n;
    }
    std::string data;
    size_t pos = 0;
  };
  auto stalled = [](std::string body) {
    Stalled b(std::move(body));
    auto r = MakeRequest("POST", "/", &b, {});
    return server::readJSONValue(r);
  };
  auto whole = stalled(R"({"token":"a.b"})");
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ((*whole)["token"], "a.b");
  auto cut = stalled(R"({"token":)");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message(), "the sender stalled");
}

// The first listener stays bound for the whole test, which forces the search past start. With
// start at 50000, the first call must return 50001; once 50000 to 50009 are all held, the second
// must fail.
TEST(Listen, MovesOnFromABusyPortAndGivesUpAfterTen) {
  // Find ten free ports in a row, then hold the first one.
  const int start = testing_support::FreePortRange(10);
  ASSERT_NE(start, 0);
  auto first = http::Listener::Bind("127.0.0.1", start);
  ASSERT_TRUE(first);
  auto next = server::Listen(start);
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_EQ(next->Port(), start + 1);

  std::vector<http::Listener> held;
  // Moving each listener into the vector keeps its port taken until the test ends. The loop starts
  // at 2 because start and start + 1 are already held.
  held.push_back(std::move(*next));
  for (int i = 2; i < 10; ++i) {
    auto l = http::Listener::Bind("127.0.0.1", start + i);
    ASSERT_TRUE(l);
    held.push_back(std::move(*l));
  }
  auto none = server::Listen(start);
  ASSERT_FALSE(none);
  const std::string msg = none.error().message();
  // The message names the first port of the range and the last one tried, start + 9, followed by
  // the reason that bind failed.
  EXPECT_TRUE(msg.starts_with("no free port from " + std::to_string(start) +
                              ": listen tcp 127.0.0.1:" + std::to_string(start + 9) + ": "))
      << msg;
  EXPECT_TRUE(none.error().code()) << "the bind error stays inspectable";
}
