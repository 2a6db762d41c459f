// The owner's side of the service: getting in with a one-time code, the settings page's reads
// and changes, the folder browser, and what a second copy of the program may ask.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "link.h"
#include "owner.h"
#include "paths/paths.h"
#include "server/server.h"
#include "support.h"
#include "sys/fs.h"

using testing_support::MakeRequest;
using testing_support::OpenStore;
using testing_support::Recorder;
using testing_support::StringBody;
using testing_support::TempDir;
using util::json::Value;

namespace {

// Expected when a request brings no valid session key, program key or one-time code.
constexpr std::string_view kOpenFromIcon = "Open the settings from the Orvane Connect icon";
// Expected when the session key is good but a change does not come from the page's own origin.
constexpr std::string_view kOwnPage = "Change the settings in Orvane Connect's own page";
// The port has to agree with the one given to the server in start() and with the Host header in
// send(). Tests also cut this prefix off an entry address to get the request target.
const std::string kOwn = "http://127.0.0.1:47613";

// Start with the computer as a test plays it: a switch that can be made to fail.
class FakeAutostart : public server::Autostart {
 public:
  util::Result<> Enable() override { return set(true); }
  util::Result<> Disable() override { return set(false); }
  // A failure is an error and not "off"; the state answer has to keep the two apart, showing null
  // for the first and false for the second.
  util::Result<bool> Enabled() override {
    if (fail) return util::Fail("no answer");
    return on;
  }
  // A failing call leaves `on` as it was. Its text is expected again inside the server's 500
  // answer.
  util::Result<> set(bool v) {
    if (fail) return util::Fail("the registry said no");
    on = v;
    return {};
  }
  bool on = false;
  bool fail = false;
};

// Each test gets its own folder, store and server, with time, reachability and drive space played
// by fields below. Requests go straight into the handler, without a socket, and come back as a
// Recorder.
class Admin : public testing::Test {
 protected:
  // The allowed web origin is there so that a test can show that being allowed elsewhere does not
  // open the settings. A failed ASSERT leaves SetUp before the store would be dereferenced.
  void SetUp() override {
    store_ =
        OpenStore(dir_, [](config::Data& d) { d.AllowedOrigins.assign({"https://app.example"}); });
    ASSERT_TRUE(store_);
    secret_ = store_->Get().AdminSecret;
    start(options());
  }
  // Tests call this again to run the same store under other options. The handler and the session
  // must be renewed along with the server, because both belong to the one just replaced; the
  // secret stays valid, as it comes from the store. Entering here also takes up one session, which
  // TheNewestSessionsStay counts.
  void start(server::Options o) {
    srv_ = std::make_unique<server::Server>(*store_, "1.0.0", 47613, std::move(o));
    handler_ = srv_->Handler();
    session_ = testing_support::EnterAsOwner(*srv_);
  }
  void TearDown() override { testing_support::RemoveTree(dir_.Path()); }

  // What the service is given unless a test gives something else.
  server::Options options() {
    // The callbacks read the fixture's fields when they are called, so a test can change a field
    // after the server has started and the next request sees it.
    server::Options o;
    o.show = [this] { ++shown_; };
    o.quit = [this] { ++quit_; };
    // An Instant made by At carries no monotonic reading, so deadlines compare by wall time and
    // raising elapsed_ is enough to pass them.
    o.now = [this] { return util::Instant::At(start_ + elapsed_); };
    o.internetUp = [this] { return internet_; };
    // Keeps the paths asked for, so that a test can also show that no volume was asked.
    o.driveSpace = [this](const std::string& path) {
      spaceAsked_.push_back(path);
      return space_;
    };
    return o;
  }

  using Headers = std::initializer_list<std::pair<std::string, std::string>>;
  // Adds nothing but the Host header, so a test states exactly which credentials a request
  // carries. Body, request and recorder live in this call, and the handler has finished with them
  // when it returns.
  Recorder send(const std::string& method, const std::string& target, const std::string& data,
                Headers headers) {
    StringBody body(data);
    auto r = MakeRequest(method, target, &body, {{"Host", "127.0.0.1:47613"}});
    for (const auto& [k, v] : headers) r.header.Add(k, v);
    Recorder w;
    handler_(w, r);
    return w;
  }
  // As the owner's page: the session's cookie and key, and the page's own origin for a change.
  Recorder get(const std::string& target) {
    // Sends no Origin, which the service accepts for a read; post() has to add it.
    return send("GET", target, "", {{"Cookie", cookie()}, {"X-Orvane-Session", session_.key}});
  }
  Recorder post(const std::string& route, const std::string& body) {
    return send("POST", route, body,
                {{"Cookie", cookie()}, {"X-Orvane-Session", session_.key}, {"Origin", kOwn}});
  }
  std::string cookie() const { return "ovc_admin=" + session_.id; }
  // The folder browser at `path`, sent as the page sends it: every byte but the plain ones
  // escaped.
  Recorder browse(std::string_view path) {
    std::string q;
    // The bytes must be unsigned: a negative char is not a valid argument for isalnum and would
    // print as more than two hex digits. "/" becomes "%2F" and the byte 0xFF becomes "%FF".
    for (unsigned char c : path) {
      if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
        q.push_back(static_cast<char>(c));
      } else {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        q += hex;
      }
    }
    return get("/admin/browse?path=" + q);
  }
  static Value json(const Recorder& w) { return util::json::ParseDocument(w.body).value(); }
  // "(none)" stands for an answer without that member, so a comparison fails with a readable text.
  static std::string message(const Recorder& w) {
    return json(w).value("customMessage", std::string("(none)"));
  }

  // An empty secret is allowed and makes a link whose removal queues no notice. The returned value
  // is the local copy, so later changes to it do not reach the store.
  config::Link addLink(const std::string& id, const std::string& secret) {
    config::Link l;
    l.ID = id;
    l.OwnerID = "u_" + id;
    l.AccountName = "Ann " + id;
    l.Email = id + "@example.com";
    l.WorkspaceName = "Team";
    l.Workspace = "w1";
    l.Secret = secret;
    EXPECT_TRUE(store_->AddLink(l));
    return l;
  }
  std::string mkdir(const std::string& rel) {
    std::filesystem::create_directories(sys::ToPath(dir_.Path(rel)));
    return dir_.Path(rel);
  }
  // A wait of zero seconds turns this into a poll: it tells whether the notice sender has been
  // signalled, without holding up the test.
  bool woken() {
    sys::StopContext never;
    return srv_->notify().WaitFor(std::chrono::seconds(0), never);
  }

  // The order of the fields matters at the end of a test: they are destroyed from the last to the
  // first, so the handler goes before its server and the server before the store it was given.
  TempDir dir_;
  std::unique_ptr<config::Store> store_;
  std::unique_ptr<server::Server> srv_;
  http::Handler handler_;
  std::string secret_;
  server::Session session_;
  int shown_ = 0, quit_ = 0;
  bool internet_ = false;
  // All zero is what the size test uses for a volume that gives no figures.
  sys::Space space_{};
  std::vector<std::string> spaceAsked_;
  std::chrono::system_clock::time_point start_ = std::chrono::system_clock::now();
  std::chrono::seconds elapsed_{0};
};

}  // namespace

// Follows one code from the address to the session, then tries used, late and foreign values in
// its place. The clock stands still until elapsed_ is set, so the first half runs within the
// code's minute.
TEST_F(Admin, EnterSpendsAOneTimeCodeForASession) {
  const std::string url = srv_->AdminURL();
  ASSERT_TRUE(url.starts_with(kOwn + "/admin/enter?k=")) << url;
  const std::string code = url.substr(url.find("?k=") + 3);
  EXPECT_GE(code.size(), 32u);
  EXPECT_EQ(url.find(secret_), std::string::npos);
  // Asking again gives another code but must not cancel the first, which the next request still
  // spends.
  EXPECT_NE(srv_->AdminURL(), url);

  Recorder w = send("GET", "/admin/enter?k=" + code, "", {});
  ASSERT_EQ(w.status, 303);
  EXPECT_EQ(w.header.Get("Cache-Control"), "no-store");
  EXPECT_EQ(w.header.Get("Referrer-Policy"), "no-referrer");
  const std::vector<std::string> cookies = w.header.Values("Set-Cookie");
  ASSERT_EQ(cookies.size(), 1u);
  // regex_match has to cover the whole header, so a further attribute, a missing one or another
  // order fails the test. The group captures the session id.
  const std::regex shape("ovc_admin=([0-9a-f]{32,}); Path=/; HttpOnly; SameSite=Strict");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(cookies[0], m, shape)) << cookies[0];
  const std::string id = m[1];
  const std::string location = w.header.Get("Location");
  // The key travels in the fragment, which a browser keeps to itself and does not send with the
  // request. The prefix is four characters long, hence substr(4).
  ASSERT_TRUE(location.starts_with("/#s=")) << location;
  const std::string key = location.substr(4);
  EXPECT_GE(key.size(), 32u);
  // Three independent values, none of them the secret.
  for (const std::string& v : {id, key}) {
    EXPECT_EQ(v.find(secret_), std::string::npos);
    EXPECT_NE(v, code);
  }
  EXPECT_NE(id, key);
  // The key without the cookie is enough for a read.
  EXPECT_EQ(send("GET", "/admin/state", "", {{"X-Orvane-Session", key}}).status, 200);

  // Spent, expired, the stored secret, or anything like a code: the same refusal.
  const std::string late = srv_->AdminURL();
  // `late` was issued at second 0, so at exactly 60 it must already be refused; the end of the
  // minute is not part of it.
  elapsed_ = std::chrono::seconds(60);
  // The whole address is put in capitals, so the marker to cut at becomes "?K=".
  std::string upper = late;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& k :
       {code, late.substr(late.find("?k=") + 3), secret_, upper.substr(upper.find("?K=") + 3),
        std::string("wrong"), std::string(), key, id}) {
    SCOPED_TRACE(k);
    // No value in the list may be told apart from another by its answer: status, message and the
    // absence of a cookie are the same for each.
    w = send("GET", "/admin/enter?k=" + k, "", {});
    EXPECT_EQ(w.status, 403);
    EXPECT_EQ(message(w), kOpenFromIcon);
    EXPECT_FALSE(w.header.Has("Set-Cookie"));
  }
  EXPECT_EQ(send("GET", "/admin/enter", "", {}).status, 403);

  // A code lasts its minute, and no more.
  const std::string fresh = srv_->AdminURL();
  // Issued at second 60 and used at 119, which is 59 seconds old and still good. Together with the
  // refusal at 60 above this fixes the limit to the second.
  elapsed_ += std::chrono::seconds(59);
  EXPECT_EQ(send("GET", fresh.substr(kOwn.size()), "", {}).status, 303);
}

// Sixteen sessions are kept. With the fixture's own there are eighteen, so two must give way, and
// sessions 1 to 16 remain. The clock does not move meanwhile, so "oldest" has to follow from the
// order of entry and not from a time stamp.
TEST_F(Admin, TheNewestSessionsStay) {
  std::vector<server::Session> sessions;
  for (int i = 0; i < 17; ++i) sessions.push_back(testing_support::EnterAsOwner(*srv_));
  auto state = [&](const server::Session& s) {
    return send("GET", "/admin/state", "", {{"X-Orvane-Session", s.key}}).status;
  };
  // The fixture's own session and the first of these are the oldest of eighteen.
  EXPECT_EQ(state(session_), 403);
  EXPECT_EQ(state(sessions[0]), 403);
  for (size_t i = 1; i < sessions.size(); ++i) EXPECT_EQ(state(sessions[i]), 200) << i;
}

// The table separates the reasons for a refusal. Without a good key the answer points to the icon,
// even with a valid cookie and the right Origin. With a good key, a change still needs the page's
// own origin, whose host may be written as localhost and in capitals. A foreign origin gets a
// message of its own, although the key is good.
TEST_F(Admin, OnlyTheOwnersPageGetsIn) {
  const std::string cookie = "ovc_admin=" + session_.id;
  const std::pair<std::string, std::string> key{"X-Orvane-Session", session_.key};
  struct Case {
    std::string name, method, route;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    // Left empty where no message is compared, as in the rows that succeed.
    std::string_view message;
  };
  const Case cases[] = {
      {"GET with the key, without Origin", "GET", "/admin/state", {key}, 200, ""},
      {"GET with the key and the cookie",
       "GET",
       "/admin/state",
       {{"Cookie", cookie}, key},
       200,
       ""},
      {"GET without anything", "GET", "/admin/state", {}, 403, kOpenFromIcon},
      // The cookie reaches every local port: on its own it is nobody's.
      {"GET with the cookie alone",
       "GET",
       "/admin/state",
       {{"Cookie", cookie}},
       403,
       kOpenFromIcon},
      {"POST with the cookie alone",
       "POST",
       "/admin/lang",
       {{"Cookie", cookie}, {"Origin", kOwn}},
       403,
       kOpenFromIcon},
      {"POST with the cookie alone for a new code",
       "POST",
       "/admin/code",
       {{"Cookie", cookie}, {"Origin", kOwn}},
       403,
       kOpenFromIcon},
      {"the cookie's value as the key",
       "GET",
       "/admin/state",
       {{"X-Orvane-Session", session_.id}},
       403,
       kOpenFromIcon},
      {"the secret as the cookie",
       "GET",
       "/admin/state",
       {{"Cookie", "ovc_admin=" + secret_}},
       403,
       kOpenFromIcon},
      {"the secret as the session key",
       "GET",
       "/admin/state",
       {{"X-Orvane-Session", secret_}},
       403,
       kOpenFromIcon},
      {"the secret as the program's key header",
       "GET",
       "/admin/state",
       {{"X-Admin-Key", secret_}},
       403,
       kOpenFromIcon},
      {"a key one character longer",
       "GET",
       "/admin/state",
       {{"X-Orvane-Session", session_.key + "0"}},
       403,
       kOpenFromIcon},
      {"POST without Origin", "POST", "/admin/lang", {key}, 403, kOwnPage},
      {"POST from the allowed web origin",
       "POST",
       "/admin/lang",
       {key, {"Origin", "https://app.example"}},
       403,
       kOwnPage},
      {"POST from the own origin in capitals",
       "POST",
       "/admin/lang",
       {key, {"Origin", "HTTP://LOCALHOST:47613"}},
       204,
       ""},
      {"a foreign page",
       "POST",
       "/admin/lang",
       {key, {"Origin", "https://evil.example"}},
       403,
       "This page may not use Orvane Connect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A body that the language route accepts, so a refusal in a row comes from its headers and not
    // from its content.
    StringBody body(R"({"lang":""})");
    auto r = MakeRequest(c.method, c.route, &body, {{"Host", "127.0.0.1:47613"}});
    // The headers of a row are a vector, which send() cannot take as its initializer list, so the
    // request is put together here.
    for (const auto& [k, v] : c.headers) r.header.Add(k, v);
    Recorder w;
    handler_(w, r);
    EXPECT_EQ(w.status, c.status);
    // Checked for refusals as well as for successes.
    EXPECT_EQ(w.header.Get("Cache-Control"), "no-store");
    if (!c.message.empty()) {
      EXPECT_EQ(message(w), c.message);
    }
  }
}

TEST_F(Admin, ShowQuitAndEntryNeedTheKey) {
  // The secret with its first character changed.
  const std::string wrongFirst = (secret_[0] == '0' ? "1" : "0") + secret_.substr(1);
  // `shown` and `quit` are running totals since the start of the test, not the effect of one row.
  // After the one successful show, the later rows therefore expect 1, and the order of the rows
  // matters.
  struct Case {
    std::string route;
    std::vector<std::pair<std::string, std::string>> headers;
    int status, shown, quit;
  };
  const Case cases[] = {
      {"/admin/show", {}, 403, 0, 0},
      {"/admin/show",
       {{"Cookie", "ovc_admin=" + session_.id},
        {"X-Orvane-Session", session_.key},
        {"Origin", kOwn}},
       403,
       0,
       0},
      {"/admin/show", {{"X-Admin-Key", secret_ + " "}}, 403, 0, 0},
      {"/admin/show", {{"X-Admin-Key", secret_}}, 204, 1, 0},
      {"/admin/entry", {{"X-Orvane-Session", session_.key}, {"Origin", kOwn}}, 403, 1, 0},
      {"/admin/entry", {{"X-Admin-Key", wrongFirst}}, 403, 1, 0},
      {"/admin/entry", {{"X-Admin-Key", secret_}}, 200, 1, 0},
      {"/admin/quit", {{"X-Admin-Key", wrongFirst}}, 403, 1, 0},
      {"/admin/quit", {{"X-Admin-Key", secret_}}, 204, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route + " " + std::to_string(c.headers.size()));
    StringBody body("");
    auto r = MakeRequest("POST", c.route, &body, {{"Host", "127.0.0.1:47613"}});
    for (const auto& [k, v] : c.headers) r.header.Add(k, v);
    Recorder w;
    handler_(w, r);
    EXPECT_EQ(w.status, c.status);
    // A body is expected exactly where the status is not 204, so refusals must explain themselves.
    EXPECT_EQ(w.body.empty(), c.status == 204);
    EXPECT_EQ(shown_, c.shown);
    EXPECT_EQ(quit_, c.quit);
  }

  // The entry a second copy asks for is a fresh one-time address of this copy.
  Recorder w = send("POST", "/admin/entry", "", {{"X-Admin-Key", secret_}});
  ASSERT_EQ(w.status, 200);
  EXPECT_EQ(w.header.Get("Cache-Control"), "no-store");
  const std::string url = json(w)["url"];
  EXPECT_TRUE(url.starts_with(kOwn + "/admin/enter?k=")) << url;
  EXPECT_EQ(url.find(secret_), std::string::npos);
  // The first use enters and the second is refused, which shows that the address was spent.
  EXPECT_EQ(send("GET", url.substr(kOwn.size()), "", {}).status, 303);
  EXPECT_EQ(send("GET", url.substr(kOwn.size()), "", {}).status, 403);

  // A program without a window or a way to stop says so.
  server::Options none = options();
  // The store, and with it the secret, is kept, so these requests pass the key check and reach the
  // missing callbacks. The answer is then 501 and not 403.
  none.show = nullptr;
  none.quit = nullptr;
  start(std::move(none));
  w = send("POST", "/admin/show", "", {{"X-Admin-Key", secret_}});
  EXPECT_EQ(w.status, 501);
  EXPECT_EQ(message(w), "No settings window here");
  w = send("POST", "/admin/quit", "", {{"X-Admin-Key", secret_}});
  EXPECT_EQ(w.status, 501);
  EXPECT_EQ(message(w), "The helper could not do that");
}

// Begins with an untouched service, where things not yet known are null, and then changes them one
// at a time.
TEST_F(Admin, StateTellsEverythingThePageShows) {
  Recorder w = get("/admin/state");
  ASSERT_EQ(w.status, 200);
  EXPECT_EQ(w.header.Get("Cache-Control"), "no-store");
  Value s = json(w);
  std::vector<std::string> members;
  for (auto it = s.begin(); it != s.end(); ++it) members.push_back(it.key());
  // The complete list is compared, so a member added to the answer fails here until it is named.
  // That also catches something private slipping in.
  EXPECT_EQ(members,
            (std::vector<std::string>{"apiBase", "autostart", "code", "codeExpires", "connection",
                                      "helperId", "keys", "linked", "links", "online", "paused",
                                      "places", "roots", "update", "version"}));
  const config::Data d = store_->Get();
  EXPECT_EQ(s["apiBase"], d.APIBase);
  EXPECT_EQ(s["helperId"], d.HelperID);
  EXPECT_EQ(s["version"], "1.0.0");
  // Null because options() sets no autostart; `online` and `update` stay null until SetOnline and
  // SetUpdate are called.
  EXPECT_TRUE(s["autostart"].is_null());
  EXPECT_TRUE(s["online"].is_null());
  EXPECT_EQ(s["connection"], "");
  EXPECT_TRUE(s["update"].is_null());
  EXPECT_EQ(s["keys"], false);
  EXPECT_EQ(s["linked"], false);
  for (const char* empty : {"links", "roots", "places"}) EXPECT_EQ(s[empty], Value::array());
  // The code is kept while it lasts, and the next one comes when it has expired.
  const std::string code = s["code"];
  EXPECT_EQ(code.size(), 9u);
  EXPECT_EQ(s["codeExpires"],
            util::FormatRFC3339(util::Time::FromSys(start_ + std::chrono::minutes(10))));
  // The code was made at minute 0 and lasts ten. At minute 9 it is still the same; at minute 11 a
  // new one appears, which ends at 21, that is 11 + 10.
  elapsed_ = std::chrono::minutes(9);
  EXPECT_EQ(json(get("/admin/state"))["code"], code);
  elapsed_ = std::chrono::minutes(11);
  s = json(get("/admin/state"));
  EXPECT_NE(s["code"], code);
  EXPECT_EQ(s["codeExpires"],
            util::FormatRFC3339(util::Time::FromSys(start_ + std::chrono::minutes(21))));

  // After changes: a link (its secret and owner never sent), a share, the reachability, an update.
  config::Link l = addLink("l_1", "s3cret");
  // The time is set in the local copy and in the store, since the two are separate; the copy
  // serves for the expected text below.
  l.LinkedAt = util::Time::FromSys(start_);
  ASSERT_TRUE(store_->Update([&](config::Data& d) -> util::Result<> {
    d.Links[0].LinkedAt = l.LinkedAt;
    return {};
  }));
  // With an empty name the share is called after its folder, which is the "Share" expected below.
  auto root = store_->AddRoot(mkdir("Share"), "", "l_1");
  ASSERT_TRUE(root);
  srv_->SetUpdate(server::Release{"2.0.0", "https://example.com/get"});
  s = json(get("/admin/state"));
  EXPECT_EQ(s["linked"], true);
  // Compares the whole text, so the link's secret or owner would show up as a difference.
  EXPECT_EQ(s["links"].dump(), Value::array({{{"id", "l_1"},
                                              {"accountName", "Ann l_1"},
                                              {"email", "l_1@example.com"},
                                              {"workspaceName", "Team"},
                                              {"linkedAt", util::FormatRFC3339(l.LinkedAt)}}})
                                   .dump());
  EXPECT_EQ(
      s["roots"].dump(),
      Value::array(
          {{{"id", root->ID}, {"name", "Share"}, {"path", dir_.Path("Share")}, {"linkId", "l_1"}}})
          .dump());
  EXPECT_EQ(s["update"].dump(), R"({"url":"https://example.com/get","version":"2.0.0"})");

  struct Reach {
    bool backend, internet;
    Value online;
    std::string connection;
  };
  // A reachable backend settles the matter, even where the internet check says no. That check
  // decides just between the two ways of being unreachable: "offline" without internet,
  // "server-down" with it.
  for (const Reach& c : {Reach{true, false, true, "online"}, Reach{false, false, false, "offline"},
                         Reach{false, true, false, "server-down"}}) {
    // Set before SetOnline, so the row's value is in place whenever the server asks for it.
    internet_ = c.internet;
    srv_->SetOnline(c.backend);
    s = json(get("/admin/state"));
    EXPECT_EQ(s["online"], c.online);
    EXPECT_EQ(s["connection"], c.connection);
  }
}

TEST_F(Admin, StateAndSwitchOfStartingWithTheComputer) {
  // No switch was given in the options, so even a well-formed change gets 501.
  Recorder w = post("/admin/autostart", R"({"enabled":true})");
  EXPECT_EQ(w.status, 501);
  EXPECT_EQ(message(w), "Starting with the computer is not available here");

  // Shared with the server, so the test can still make the switch fail and look at its position.
  auto autostart = std::make_shared<FakeAutostart>();
  server::Options o = options();
  o.autostart = autostart;
  start(std::move(o));
  EXPECT_EQ(json(get("/admin/state"))["autostart"], false);
  // A wrong type, a body that is no object, an empty one and a broken one are all answered alike.
  for (const char* bad : {R"({"enabled":"yes"})", R"([true])", "", "{"}) {
    SCOPED_TRACE(bad);
    w = post("/admin/autostart", bad);
    EXPECT_EQ(w.status, 400);
    EXPECT_EQ(message(w), "Send enabled");
  }
  // The capital is deliberate input: member names are matched without regard to case.
  w = post("/admin/autostart", R"({"Enabled":true})");
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body, "{\"autostart\":true}\n");
  EXPECT_TRUE(autostart->on);
  EXPECT_EQ(json(get("/admin/state"))["autostart"], true);

  autostart->fail = true;
  w = post("/admin/autostart", R"({"enabled":false})");
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(message(w), "The setting could not be changed: the registry said no");
  // The switch is still on, but it cannot be read, so the page is told null and not a stale or
  // assumed value.
  EXPECT_TRUE(json(get("/admin/state"))["autostart"].is_null());
}

TEST_F(Admin, NewCodeReplacesTheCurrentOne) {
  const std::string first = json(get("/admin/state"))["code"];
  // The first code would last another seven minutes, so the change comes from the request and not
  // from expiry. The new ten minutes count from now: 3 + 10 = 13.
  elapsed_ = std::chrono::minutes(3);
  Recorder w = post("/admin/code", "");
  ASSERT_EQ(w.status, 200);
  Value c = json(w);
  EXPECT_NE(c["code"], first);
  EXPECT_EQ(c["codeExpires"],
            util::FormatRFC3339(util::Time::FromSys(start_ + std::chrono::minutes(13))));
  EXPECT_EQ(json(get("/admin/state"))["code"], c["code"]);
}

TEST_F(Admin, LanguageIsOneOfTheListOrNone) {
  // `stored` is the language after the row. The rows share one store, so a refused row must show
  // the value left by the one before it.
  struct Case {
    std::string body;
    int status;
    std::string stored;
  };
  // Member names may differ in case, the values may not: "LANG" is accepted and "DE-de" is
  // refused. An empty text clears the choice, and so does a missing member; "pt-BR" stands before
  // "{}" so that this clearing can be seen.
  const Case cases[] = {
      {R"({"lang":"de-DE"})", 204, "de-DE"},
      {R"({"lang":"de"})", 400, "de-DE"},
      {R"({"lang":"DE-de"})", 400, "de-DE"},
      {R"({"lang":5})", 400, "de-DE"},
      {"nonsense", 400, "de-DE"},
      {R"({"LANG":"fr-FR"})", 204, "fr-FR"},
      {R"({"lang":""})", 204, ""},
      {R"({"lang":"pt-BR"})", 204, "pt-BR"},
      {"{}", 204, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Recorder w = post("/admin/lang", c.body);
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(w.body, c.status == 204 ? ""
                                      : R"({"customMessage":"Choose a language from the list",)"
                                        R"("statusCode":400})"
                                        "\n");
    EXPECT_EQ(store_->Get().Lang, c.stored);
  }
}

TEST_F(Admin, SizeCountsAFolderAndAsksTheVolumeForADrive) {
  addLink("l_1", "");
  const std::string share = mkdir("Share/Sub");
  ASSERT_TRUE(sys::WriteFileAtomic(dir_.Path("Share/a.bin"), std::string(1000, 'a')));
  ASSERT_TRUE(sys::WriteFileAtomic(dir_.Path("Share/Sub/b.bin"), std::string(234, 'b')));
  auto folder = store_->AddRoot(dir_.Path("Share"), "", "l_1");
  // The volume that holds the test's folder, by its root: never walked.
  std::string top = dir_.Path();
  while (paths::Dir(top) != top) top = paths::Dir(top);
  // This root contains the folder shared above; the two may exist side by side.
  auto drive = store_->AddRoot(top, "", "l_1");
  ASSERT_TRUE(folder && drive);

  Recorder w = get("/admin/size?id=" + folder->ID);
  // 1000 bytes in the folder and 234 in its subfolder make 1234.
  EXPECT_EQ(w.body, "{\"bytes\":1234,\"complete\":true,\"drive\":false}\n");
  EXPECT_TRUE(spaceAsked_.empty());

  space_ = {.free = 400, .total = 1000};
  w = get("/admin/size?id=" + drive->ID);
  // What is in use is total less free: 1000 - 400 = 600.
  EXPECT_EQ(w.body, "{\"bytes\":600,\"complete\":true,\"drive\":true}\n");
  EXPECT_EQ(spaceAsked_, std::vector<std::string>{top});
  // With no figures from the volume the size is 0 and marked incomplete, so it cannot be taken for
  // an empty drive.
  space_ = {};
  w = get("/admin/size?id=" + drive->ID);
  EXPECT_EQ(w.body, "{\"bytes\":0,\"complete\":false,\"drive\":true}\n");

  for (const char* target : {"/admin/size?id=r_none", "/admin/size"}) {
    w = get(target);
    EXPECT_EQ(w.status, 404);
    EXPECT_EQ(message(w), "That shared folder is not on this device");
  }
}

TEST_F(Admin, AddingAShareAnswersWhyItCannot) {
  addLink("l_1", "");
  addLink("l_2", "");
  const std::string share = mkdir("Share");
  ASSERT_TRUE(sys::WriteFileAtomic(dir_.Path("file.txt"), "x"));
  // Held as a JSON value because dump() quotes and escapes it; a path with backslashes pasted into
  // a body as it is would break the text.
  const Value path = dir_.Path("Share");
  struct Case {
    std::string body;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"", 400, "Choose a folder"},
      {"[1]", 400, "Choose a folder"},
      {R"({"path":5,"linkId":"l_1"})", 400, "Choose a folder"},
      {R"({"path":" \t","linkId":"l_1"})", 400, "Choose a folder"},
      {R"({"path":)" + Value(dir_.Path("gone")).dump() + R"(,"linkId":"l_1"})", 404,
       "The file or folder was not found"},
      {R"({"path":)" + Value(dir_.Path("file.txt")).dump() + R"(,"linkId":"l_1"})", 400,
       "choose a folder or a drive"},
      {R"({"path":)" + path.dump() + R"(,"linkId":"l_9"})", 400, "choose a linked account"},
      {R"({"path":)" + path.dump() + R"(})", 400, "choose a linked account"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Recorder w = post("/admin/roots", c.body);
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(message(w), c.message);
  }
  // None of the refused rows may have left a share behind.
  EXPECT_TRUE(store_->Get().Roots.empty());

  // The same folder with the same account is the same share; with another account, a second one.
  Recorder w =
      post("/admin/roots", R"({"path":)" + path.dump() + R"(,"name":"Mine","linkId":"l_1"})");
  ASSERT_EQ(w.status, 200);
  const Value first = json(w);
  EXPECT_EQ(first["name"], "Mine");
  EXPECT_EQ(first["path"], path);
  EXPECT_EQ(first["linkId"], "l_1");
  // The request names no name, yet the answer is the existing share with "Mine" still in place.
  // The member names are again in other capitals.
  EXPECT_EQ(json(post("/admin/roots", R"({"PATH":)" + path.dump() + R"(,"LinkID":"l_1"})")), first);
  const Value second =
      json(post("/admin/roots", R"({"path":)" + path.dump() + R"(,"linkId":"l_2"})"));
  EXPECT_NE(second["id"], first["id"]);
  EXPECT_EQ(second["name"], "Share");
  EXPECT_EQ(store_->Get().Roots.size(), 2u);
  // Adding a share does not signal the notice sender, unlike the removals in the next test.
  EXPECT_FALSE(woken());

  // A save that fails answers with its text and keeps nothing.
  store_->setWriterForTest([](const std::string&, std::string_view) -> util::Result<> {
    return util::Fail("the disk is full");
  });
  w = post("/admin/roots", R"({"path":)" + Value(mkdir("Other")).dump() + R"(,"linkId":"l_1"})");
  EXPECT_EQ(w.status, 400);
  EXPECT_EQ(message(w), "the disk is full");
  // The share must not remain in memory either when its save has failed.
  EXPECT_EQ(store_->Get().Roots.size(), 2u);
}

// Two shares belong to l_1 and one to l_2, and the folder of the first is shared with both
// accounts. Removals must therefore go by share and account, not by path.
TEST_F(Admin, RemovingAShareOrALinkQueuesItsNotice) {
  addLink("l_1", "s1");
  addLink("l_2", "");
  const std::string share = mkdir("Share");
  auto a = store_->AddRoot(share, "", "l_1");
  auto b = store_->AddRoot(mkdir("Other"), "", "l_1");
  auto c = store_->AddRoot(share, "", "l_2");
  ASSERT_TRUE(a && b && c);
  // Only the notices of what follows.
  ASSERT_TRUE(store_->Update([](config::Data& d) -> util::Result<> {
    d.Pending.assign({});
    return {};
  }));

  for (const char* bad : {"", R"({"id":""})", R"({"id":7})"}) {
    Recorder w = post("/admin/roots/remove", bad);
    EXPECT_EQ(w.status, 400);
    EXPECT_EQ(message(w), "Choose a shared folder");
    w = post("/admin/unlink", bad);
    EXPECT_EQ(w.status, 400);
    EXPECT_EQ(message(w), "Choose a linked account");
  }
  Recorder w = post("/admin/roots/remove", R"({"id":"r_none"})");
  // Removing a share that is not there counts as done; unlinking an unknown account, at the end,
  // is a 404.
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body, "{\"removed\":\"r_none\"}\n");

  w = post("/admin/roots/remove", R"({"id":")" + a->ID + R"("})");
  EXPECT_EQ(w.body, "{\"removed\":\"" + a->ID + "\"}\n");
  EXPECT_TRUE(woken());
  // The notice carries the link's id and secret itself, so it does not depend on the link still
  // being in the store when it is sent.
  EXPECT_EQ(store_->Get().Pending,
            (config::List<config::Notice>{{"share-removed", "l_1", "s1", a->ID}}));

  // Unlinking takes the account's shares along and queues one notice, only for a link with a
  // secret.
  w = post("/admin/unlink", R"({"id":"l_1"})");
  EXPECT_EQ(w.body, "{\"unlinked\":\"l_1\"}\n");
  EXPECT_TRUE(woken());
  config::Data d = store_->Get();
  // `b` went with its account and has no notice of its own; the "unlinked" one covers it. `c`
  // stays although it shares the folder of `a`.
  EXPECT_EQ(d.Roots, config::List<config::Root>{*c});
  EXPECT_EQ(d.Pending, (config::List<config::Notice>{{"share-removed", "l_1", "s1", a->ID},
                                                     {"unlinked", "l_1", "s1", ""}}));
  w = post("/admin/unlink", R"({"id":"l_2"})");
  EXPECT_EQ(w.status, 200);
  d = store_->Get();
  EXPECT_TRUE(d.Links.empty() && d.Roots.empty());
  // Still two, because l_2 has no secret.
  EXPECT_EQ(d.Pending.size(), 2u);

  w = post("/admin/unlink", R"({"id":"l_1"})");
  EXPECT_EQ(w.status, 404);
  EXPECT_EQ(message(w), "That account is not linked to this device");
}

TEST_F(Admin, BrowseListsFoldersOnly) {
  const std::string top = mkdir("Top");
  // Created out of order and in mixed case: sorting by bytes would put "Banana" and "Empty" before
  // "apple". The three system and recycle names must not be listed.
  for (const char* name : {"cherry", "apple", "Banana", ".orvane-recycle", "$Extend",
                           "System Volume Information", "Empty"})
    mkdir(std::string("Top/") + name);
  ASSERT_TRUE(sys::WriteFileAtomic(dir_.Path("Top/file.txt"), "x"));
  // Making a link may fail on some machines. The expected list is the same either way, since a
  // link is not to be listed, so the result just goes into the failure message.
  const bool linked =
      testing_support::MakeFolderLink(dir_.Path("Top/apple"), dir_.Path("Top/link"));

  Recorder w = browse(top);
  ASSERT_EQ(w.status, 200) << w.body;
  Value b = json(w);
  EXPECT_EQ(b["path"], top);
  EXPECT_EQ(b["parent"], dir_.Path());
  std::vector<std::string> names;
  for (const Value& f : b["folders"]) {
    names.push_back(f["name"]);
    EXPECT_EQ(f["path"], paths::Join(top, {f["name"].get<std::string>()}));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"apple", "Banana", "cherry", "Empty"}))
      << "links made: " << linked;

  const std::string empty = paths::Join(top, {"Empty"});
  w = browse(empty);
  // A folder without subfolders has an empty list, not a missing member.
  EXPECT_EQ(w.body, R"({"path":)" + Value(empty).dump() + R"(,"parent":)" + Value(top).dump() +
                        R"(,"folders":[]})"
                        "\n");
}

TEST_F(Admin, BrowseParentsAndStartingPoints) {
  // The starting list: the drives natively "/" alone; no parent.
  Recorder w = get("/admin/browse");
  Value b = json(w);
  EXPECT_EQ(b["path"], "");
  // The starting list has no parent member at all, while a drive has an empty one, which leads
  // back to this list.
  EXPECT_FALSE(b.contains("parent"));
  ASSERT_FALSE(b["folders"].empty());
  for (const Value& f : b["folders"]) {
    const std::string path = f["path"];
    // A root is its own parent directory, which is how the test recognises a drive.
    EXPECT_EQ(paths::Dir(path), path);
    EXPECT_EQ(json(browse(path))["parent"], "");
  }

  // Places replace the drives, and their folders lead back to the starting list.
  const std::string photos = mkdir("Photos/2024");
  server::Options o = options();
  o.places = {{"Pictures", dir_.Path("Photos")}};
  start(std::move(o));
  b = json(get("/admin/browse"));
  EXPECT_EQ(b["folders"].dump(),
            Value::array({{{"name", "Pictures"}, {"path", dir_.Path("Photos")}}}).dump());
  EXPECT_EQ(json(get("/admin/state"))["places"], Value::array({dir_.Path("Photos")}));
  // The separator at the end must not hide that this is the place itself. Its parent is the
  // starting list, although the folder has a real parent on the disk; one level deeper the
  // ordinary parent applies.
  EXPECT_EQ(json(browse(dir_.Path("Photos") + paths::kSeparator))["parent"], "");
  EXPECT_EQ(json(browse(photos))["parent"], dir_.Path("Photos"));
}

TEST_F(Admin, BrowseFailuresAnswerWhy) {
  ASSERT_TRUE(sys::WriteFileAtomic(dir_.Path("file.txt"), "x"));
  struct Case {
    std::string path;
    int status;
    std::string message;
  };
  // The zero byte is built as a string of length one, because a literal would end at it. It and
  // the byte 0xFF, which is not valid UTF-8, are refused as paths before they can count as merely
  // missing.
  const Case cases[] = {
      {dir_.Path("gone"), 404, "The file or folder was not found"},
      {dir_.Path("file.txt"), 500, "Orvane Connect could not do that"},
      {dir_.Path() + std::string(1, '\0') + "x", 400, "That is not a folder"},
      {dir_.Path() + "\xff", 400, "That is not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Recorder w = browse(c.path);
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(message(w), c.message);
  }

  // A folder this user may not read; whoever reads every folder (an administrator) cannot see it.
  const std::string locked = mkdir("Locked");
  std::filesystem::permissions(sys::ToPath(locked), std::filesystem::perms::none);
  std::error_code ec;
  // Takes the error code so that a refusal does not throw. No error means that the permissions do
  // not hold this user back, and the case cannot be shown.
  std::filesystem::directory_iterator probe(sys::ToPath(locked), ec);
  if (!ec) {
    // Given back before the test is left, so that TearDown can remove the folder.
    std::filesystem::permissions(sys::ToPath(locked), std::filesystem::perms::owner_all);
    GTEST_SKIP() << "this user reads every folder";
  }
  Recorder w = browse(locked);
  // Restored right after the request, ahead of the checks, for the same reason.
  std::filesystem::permissions(sys::ToPath(locked), std::filesystem::perms::owner_all);
  EXPECT_EQ(w.status, 403);
  EXPECT_EQ(message(w), "This PC does not allow that for this file or folder");
}
