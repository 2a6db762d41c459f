/*
 * Follows a signed token from its bytes to an admitted request: the verifier alone and with its
 * memory of passed tokens, the parsing of public keys, the server's routes, and the refresh of
 * stored keys from a running development backend. Verifier and route tests supply the time
 * themselves, so limits are met to the second without waiting. Route tests hand requests straight
 * to the server's handler and record the answer, with no socket between. There the current link
 * code and the count of failed attempts carry over from call to call, so the order of calls
 * decides the expected status.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <regex>

#include <sodium.h>

#include "devbackend/devbackend.h"
#include "server/server.h"
#include "support.h"

using namespace std::chrono_literals;
using devbackend::KeyPair;
using devbackend::Mint;
using devbackend::TokenClaims;
using testing_support::MakeRequest;
using testing_support::OpenStore;
using testing_support::Recorder;
using testing_support::StringBody;
using testing_support::TempDir;

namespace {

// One instant in two forms, for the clock and for the seconds in the claims; both must be changed
// together.
const auto kNow = std::chrono::system_clock::time_point(1'800'000'000s);
const std::int64_t kNowSec = 1'800'000'000;

TokenClaims tokenOf(std::string kind, std::int64_t iat = kNowSec,
                    std::int64_t exp = kNowSec + 300) {
  TokenClaims s;
  s.kind = std::move(kind);
  s.sub = "u1";
  s.iat = iat;
  s.exp = exp;
  return s;
}

}  // namespace

TEST(Verify, ChecksSignatureAudienceKindAndTimes) {
  const KeyPair key = KeyPair::Generate(), other = KeyPair::Generate();
  // The signing key stands second, so a good token passes only if the keys after the first are
  // tried too.
  const std::vector<auth::PublicKey> keys = {other.publicKey, key.publicKey};
  const std::string good = Mint(key, tokenOf("access"));
  auto withAud = [&](std::string aud) {
    TokenClaims s = tokenOf("access");
    s.aud = std::move(aud);
    return Mint(key, s);
  };
  auto noSub = [&] {
    TokenClaims s = tokenOf("access");
    s.sub = "";
    return Mint(key, s);
  };
  const size_t dot = good.find('.');
  std::string changed = good;
  // Puts another letter of the alphabet into the payload part, so the token keeps its form but no
  // longer fits its signature.
  changed[5] = changed[5] == 'A' ? 'B' : 'A';
  struct Case {
    std::string name, token, error;
  };
  // An empty error means that the token passes. The limits are tried one second apart: an issue
  // time 60 s ahead passes and 61 s does not; from 100 s ago to 800 s ahead makes the longest
  // life, 900 s, and starting 101 s ago makes 901. Expiry is exclusive: a token whose exp equals
  // now has expired.
  const Case cases[] = {
      {"good, signed with the second key", good, ""},
      {"surrounding white space", "  " + good + "\n", ""},
      {"no dot", good.substr(0, dot), "token is malformed"},
      {"empty payload", good.substr(dot), "token is malformed"},
      {"padded signature", good + "==", "token is malformed"},
      {"three parts", good + ".x", "token is malformed"},
      {"short signature", good.substr(0, good.size() - 4), "token is malformed"},
      {"foreign key", Mint(KeyPair::Generate(), tokenOf("access")), "token signature is not valid"},
      {"changed payload", changed, "token signature is not valid"},
      {"audience in another case", withAud("Orvane-Desk-Port"), "token is not for this helper"},
      {"wrong kind", Mint(key, tokenOf("link")), "token is not for this helper"},
      {"no subject", noSub(), "token is not for this helper"},
      {"issued 60 s ahead", Mint(key, tokenOf("access", kNowSec + 60, kNowSec + 600)), ""},
      {"issued 61 s ahead", Mint(key, tokenOf("access", kNowSec + 61, kNowSec + 600)),
       "token is not for this helper"},
      {"lives 900 s", Mint(key, tokenOf("access", kNowSec - 100, kNowSec + 800)), ""},
      {"lives 901 s", Mint(key, tokenOf("access", kNowSec - 101, kNowSec + 800)),
       "token is not for this helper"},
      {"expires now", Mint(key, tokenOf("access", kNowSec - 100, kNowSec)), "token has expired"},
      {"expires in a second", Mint(key, tokenOf("access", kNowSec - 100, kNowSec + 1)), ""},
  };
  // The same answers with the memory of passed tokens, on first and on later use.
  auth::VerifiedTokens remembered;
  const auto keySet = std::make_shared<const std::vector<auth::PublicKey>>(keys);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Use 0 has no memory, use 1 meets the token for the first time, use 2 repeats it; a refused
    // token must be refused each time in the same words.
    for (int use = 0; use < 3; ++use) {
      auto r = use == 0 ? auth::Verify(c.token, keys, "access", kNow)
                        : remembered.Verify(c.token, keySet, "access", kNow);
      if (c.error.empty()) {
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->Sub, "u1");
      } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.error);
      }
    }
  }
  EXPECT_FALSE(auth::Verify(good, {}, "access", kNow));
}

TEST(Verify, RememberedTokensStillExpireAndFollowTheKeys) {
  const KeyPair key = KeyPair::Generate(), other = KeyPair::Generate();
  auto keysOf = [](std::vector<auth::PublicKey> k) {
    return std::make_shared<const std::vector<auth::PublicKey>>(std::move(k));
  };
  const auth::KeySet both = keysOf({key.publicKey, other.publicKey});
  auth::VerifiedTokens remembered(2);
  const std::string token = Mint(key, tokenOf("access", kNowSec, kNowSec + 300));
  ASSERT_TRUE(remembered.Verify(token, both, "access", kNow));
  // The expiry is kNow + 300 s: 299 s later the token still passes, at 300 s it is refused,
  // although it passed before.
  EXPECT_TRUE(remembered.Verify(token, both, "access", kNow + 299s));
  auto late = remembered.Verify(token, both, "access", kNow + 300s);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), "token has expired");
  // A clock set back before the issue time, beyond the minute of grace.
  auto early = remembered.Verify(token, both, "access", kNow - 61s);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().message(), "token is not for this helper");

  // Passed as an access token is not passed as another kind.
  EXPECT_FALSE(remembered.Verify(token, both, "link", kNow));
  // Once its key is gone, a token that passed before is refused.
  ASSERT_TRUE(remembered.Verify(token, both, "access", kNow));
  // This set holds only the other key; the pass remembered under the earlier set must not count
  // here.
  auto gone = remembered.Verify(token, keysOf({other.publicKey}), "access", kNow);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "token signature is not valid");

  // More tokens than it remembers: each still passes.
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 5; ++i) {
      // A subject for each i makes five different tokens. The second round repeats them, and the
      // check of Sub shows that a token is not answered with the claims of another.
      TokenClaims c = tokenOf("access");
      c.sub = "u" + std::to_string(i);
      auto r = remembered.Verify(Mint(key, c), both, "access", kNow);
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->Sub, c.sub);
    }
}

TEST(Verify, ReadsClaimsLeniently) {
  const KeyPair key = KeyPair::Generate();
  // SUB, Aud and Code are found despite their letter case, and the unknown extra is passed over.
  // Values are left alone: Code comes back in lower case, as it was sent.
  const std::string payload =
      R"({"SUB":"u1","Aud":"orvane-desk-port","kind":"link","iat":1800000000,"exp":1800000300,)"
      R"("Code":"abcd-efgh","wsname":"Team","extra":[1,2]})";
  auto r = auth::Verify(auth::Sign(payload, key.secretKey), {key.publicKey}, "link", kNow);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Code, "abcd-efgh");
  EXPECT_EQ(r->WsName, "Team");
  // Well signed, but a subject that is a number counts as malformed.
  auto bad = auth::Verify(auth::Sign(R"({"sub":1})", key.secretKey), {key.publicKey}, "link", kNow);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "token is malformed");
}

TEST(ParsePublicKey, TakesTheFourFormsOf32Bytes) {
  // A key whose base64 forms differ between the alphabets and need padding.
  const std::string std64 = "C/OiLfp+gfydJa0fl5Yjb9l/Kl3DPf7qBqRQLzP3O+4=";
  // The same bytes with - for + and _ for /. Thirty-two bytes take 43 characters and one =, which
  // may be missing.
  const std::string url64 = "C_OiLfp-gfydJa0fl5Yjb9l_Kl3DPf7qBqRQLzP3O-4=";
  for (const std::string& text :
       {std64, std64.substr(0, 43), url64, url64.substr(0, 43), " \t" + std64 + "\n"})
    EXPECT_TRUE(auth::ParsePublicKey(text)) << text;
  // Padded, 31, 32 and 33 bytes all take 44 characters, so the length of the text cannot tell them
  // apart; the decoded bytes have to be counted.
  const std::string b31 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==";  // 31 bytes
  const std::string b33 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";  // 33 bytes
  for (const std::string& text : {b31, b33, std::string("not base64!"), std::string("")}) {
    auto r = auth::ParsePublicKey(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(), "not an Ed25519 public key");
  }
}

namespace {

// Two digits make a byte, so 0aff gives the bytes 10 and 255. A last single digit is dropped, and
// stoi throws on a pair that does not start as a hex number.
std::string fromHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

std::string base64(std::string_view bytes) {
  // The macro counts the terminating zero that sodium writes, 45 for 32 bytes; the resize below
  // cuts the string back to its 44 characters.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

}  // namespace

// Signatures and keys that some verifiers accept under lax rules: S not below L, R or the key of
// small order or with a small-order component, non-canonical encodings, wrong lengths. The first
// vector is the one valid signature, which shows that the others fail for what was changed.
TEST(Verify, RefusesWhatOnlyLaxRulesAccept) {
  struct Vector {
    std::string_view name, key, text, sig;
  };
  static constexpr Vector kVectors[] = {
#include "ed25519_vectors.inc"
  };
  // The first vector must remain the valid one, since its key is the only one that the parser may
  // take.
  const std::string goodKey(fromHex(kVectors[0].key));
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.name);
    const bool valid = v.name == "valid signature";
    const std::string key = fromHex(v.key);
    const std::string token = std::string(v.text) + "." + auth::EncodeSegment(fromHex(v.sig));
    // The key as the backend would publish it: only a canonical point of the prime-order
    // subgroup is taken.
    EXPECT_EQ(auth::ParsePublicKey(base64(key)).has_value(), key == goodKey);
    // A PublicKey cannot hold another length, so such keys are tried on the parser alone.
    if (key.size() != 32) continue;
    // Handed to the check directly, as if it had been stored before keys were checked.
    auth::PublicKey k;
    std::copy(key.begin(), key.end(), k.begin());
    auto r = auth::Verify(token, {k}, "access", kNow);
    EXPECT_EQ(r.has_value(), valid) << (r ? "accepted" : r.error().message());
  }
}

namespace {

// A service with the backend's key stored, called through its whole route table.
class Service : public testing::Test {
 protected:
  void SetUp() override {
    store_ = OpenStore(dir_, [&](config::Data& d) {
      d.PublicKeys.assign({"AAAA", key_.PublicBase64()});
    });
    ASSERT_TRUE(store_);
    // The lambda reads now_ at each call, so a test that moves now_ moves the server's clock.
    srv_ = std::make_unique<server::Server>(*store_, "1.0.0", 47613, server::Options{.now = [this] {
      return util::Instant::At(now_);
    }});
    handler_ = srv_->Handler();
  }

  // Runs the handler on the calling thread, so the body on this stack outlives the request that
  // points to it. With an empty auth the header is absent, not empty.
  Recorder call(std::string method, std::string target, std::string auth, std::string body = "") {
    StringBody b(std::move(body));
    auto r = MakeRequest(std::move(method), std::move(target), &b, {{"Host", "127.0.0.1:47613"}});
    if (!auth.empty()) r.header.Add("Authorization", auth);
    Recorder w;
    handler_(w, r);
    return w;
  }

  Recorder linkWith(const TokenClaims& s) {
    return call("POST", "/v1/link", "", nlohmann::json{{"token", Mint(key_, s)}}.dump());
  }

  TokenClaims linkClaims(std::string code, std::string sub = "u1", std::string ws = "w1") {
    TokenClaims s = tokenOf("link", now(), now() + 300);
    s.sub = std::move(sub);
    s.ws = std::move(ws);
    s.code = std::move(code);
    return s;
  }

  std::int64_t now() const {
    return std::chrono::duration_cast<std::chrono::seconds>(now_.time_since_epoch()).count();
  }
  // Gives a new code once the last one is used up or expired, so tests ask again before an attempt
  // that is meant to succeed.
  std::string currentCode() { return store_->LinkCode(util::Instant::At(now_)).first; }

  TempDir dir_;
  KeyPair key_ = KeyPair::Generate();
  std::chrono::system_clock::time_point now_ = kNow;
  std::unique_ptr<config::Store> store_;
  std::unique_ptr<server::Server> srv_;
  http::Handler handler_;
};

}  // namespace

TEST_F(Service, FileRoutesAdmitOnlyAccessTokensOfLinkedAccounts) {
  config::Link anyWs;
  anyWs.ID = "l_any";
  anyWs.OwnerID = "u2";
  ASSERT_TRUE(store_->AddLink(anyWs));
  auto access = [&](std::string sub, std::string ws, std::string kind = "access") {
    TokenClaims s = tokenOf(std::move(kind));
    s.sub = std::move(sub);
    s.ws = std::move(ws);
    return "Bearer " + Mint(key_, s);
  };
  struct Case {
    std::string name, auth;
    int status;
  };
  // The status tells how far a request came: 401 when the token is not accepted, 409 when it is
  // but no link fits its account and workspace, 405 when the route itself answers.
  const Case cases[] = {
      {"no header", "", 401},
      {"another scheme", "Basic dTpw", 401},
      {"lower-case scheme", "bearer " + access("u2", "w1").substr(7), 401},
      {"link token", access("u2", "w1", "link"), 401},
      {"garbage", "Bearer abc.def", 401},
      {"not linked", access("u1", "w1"), 409},
      // A link without a workspace stands for every workspace of the account; the route then
      // answers for the method: DELETE is not a method of /v1/list.
      {"linked, any workspace", access("u2", "w9"), 405},
      {"linked, no workspace", access("u2", ""), 405},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder w = call("DELETE", "/v1/list", c.auth);
    EXPECT_EQ(w.status, c.status) << w.body;
    if (c.status == 401) {
      EXPECT_EQ(w.body,
                R"({"customMessage":"Sign in to Orvane to use this helper","statusCode":401})"
                "\n");
    }
    if (c.status == 409) {
      EXPECT_EQ(
          w.body,
          R"({"customMessage":"This helper is not linked to your account in this workspace yet","statusCode":409})"
          "\n");
    }
  }
  EXPECT_EQ(call("GET", "/v1/status", "").body.find("\"keys\":true") != std::string::npos, true);
}

TEST_F(Service, LinksAnAccountWithTheCurrentCode) {
  std::string code = currentCode();
  std::string typed = code.substr(0, 4) + code.substr(5);
  for (char& c : typed) c = static_cast<char>(std::tolower(c));
  TokenClaims s = linkClaims(typed);
  s.name = "Ann";
  s.email = "ann@example.com";
  s.wsName = "Team";
  s.lsec = "secret";
  Recorder w = linkWith(s);
  ASSERT_EQ(w.status, 200) << w.body;
  EXPECT_EQ(w.body, R"({"helperId":")" + store_->Get().HelperID + R"(","linked":true})" + "\n");
  config::Data d = store_->Get();
  ASSERT_EQ(d.Links.size(), 1u);
  const config::Link& l = d.Links[0];
  EXPECT_TRUE(std::regex_match(l.ID, std::regex("l_[0-9a-z]+"))) << l.ID;
  EXPECT_EQ(l.OwnerID, "u1");
  EXPECT_EQ(l.Workspace, "w1");
  EXPECT_EQ(l.AccountName, "Ann");
  EXPECT_EQ(l.Email, "ann@example.com");
  EXPECT_EQ(l.WorkspaceName, "Team");
  EXPECT_EQ(l.LinkedAt.ToSys(), kNow);
  EXPECT_EQ(d.Pending.items(), (std::vector<config::Notice>{{"linked", l.ID, "secret", ""}}));
  EXPECT_TRUE(srv_->notify().Queued());

  // The code is used up; the same account and workspace cannot link twice.
  EXPECT_EQ(linkWith(s).status, 401);
  // Takes a new code, because a used one would be answered with 401 and the duplicate would not
  // show.
  TokenClaims again = linkClaims(currentCode());
  again.lid = "l_backend";
  Recorder dup = linkWith(again);
  EXPECT_EQ(dup.status, 409);
  EXPECT_NE(dup.body.find("This account's workspace is already linked to this helper"),
            std::string::npos);
  EXPECT_EQ(linkWith(linkClaims(code)).status, 401)
      << "the code was used up by the refused attempt";

  // Another workspace with the backend's identity and no secret: no notice.
  TokenClaims other = linkClaims(currentCode(), "u1", "w2");
  // An ID given by the token becomes the link's ID; without one the service makes its own, as for
  // the first link.
  other.lid = "l_backend";
  ASSERT_EQ(linkWith(other).status, 200);
  d = store_->Get();
  EXPECT_EQ(d.Links.back().ID, "l_backend");
  EXPECT_EQ(d.Pending.size(), 1u);
}

// Counted are four wrong codes and a body without a token, which makes five; a body that is not
// JSON is answered 400 and does not count. From then on even the right code gets 429 until 60 s
// have passed, and the attempts made meanwhile do not prolong the wait.
TEST_F(Service, FiveWrongCodesCloseLinkingForAMinute) {
  const std::string wrong = "AAAA-AAAA" == currentCode() ? "BBBB-BBBB" : "AAAA-AAAA";
  for (int i = 0; i < 4; ++i) EXPECT_EQ(linkWith(linkClaims(wrong)).status, 401);
  // The fifth failure counts like the others: an empty body and an access token.
  EXPECT_EQ(call("POST", "/v1/link", "", "not json").status, 400) << "not counted";
  EXPECT_EQ(call("POST", "/v1/link", "", "{}").status, 401);
  Recorder locked = linkWith(linkClaims(currentCode()));
  EXPECT_EQ(locked.status, 429);
  EXPECT_NE(locked.body.find("Too many wrong codes. Wait a minute and try again"),
            std::string::npos);
  now_ += 59s;
  EXPECT_EQ(linkWith(linkClaims(currentCode())).status, 429);
  now_ += 1s;
  EXPECT_EQ(linkWith(linkClaims(currentCode())).status, 200);
}

TEST_F(Service, ALinkRequestWhoseBodyStallsHoldsUpNoOther) {
  // A body that arrives only when the test lets it.
  struct StalledBody : http::Body {
    // A promise can be set once, so a second Read would throw; the error returned by the first has
    // to end the reading.
    std::promise<void> reading;
    std::shared_future<void> released;
    util::Result<size_t> Read(char*, size_t) override {
      reading.set_value();
      released.wait();
      return util::Fail("request body: connection lost");
    }
  };
  std::promise<void> release;
  StalledBody body;
  body.released = release.get_future().share();
  auto reading = body.reading.get_future();
  auto stalled = std::async(std::launch::async, [&] {
    auto r = MakeRequest("POST", "/v1/link", &body, {{"Host", "127.0.0.1:47613"}});
    Recorder w;
    handler_(w, r);
    return w.status;
  });
  // The second request starts only when the first is known to be inside Read; otherwise it might
  // simply be served before it.
  reading.wait();
  auto other = std::async(std::launch::async, [&] { return linkWith(linkClaims(currentCode())); });
  const bool answered = other.wait_for(10s) == std::future_status::ready;
  // Released before the assertion: a failed ASSERT returns, and the futures of std::async wait in
  // their destructors for their threads, one of which would still be waiting for the release.
  release.set_value();
  ASSERT_TRUE(answered);
  EXPECT_EQ(other.get().status, 200);
  EXPECT_EQ(stalled.get(), 400);
}

// Four failures, a success, then four more failures: without the reset, the first of the later
// four would be the fifth, and the right code at the end would get 429.
TEST_F(Service, ARightCodeResetsTheCount) {
  const std::string wrong = "AAAA-AAAA" == currentCode() ? "BBBB-BBBB" : "AAAA-AAAA";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(linkWith(linkClaims(wrong)).status, 401);
  TokenClaims access = linkClaims(currentCode());
  access.kind = "access";
  EXPECT_EQ(linkWith(access).status, 401);  // counted: fourth
  ASSERT_EQ(linkWith(linkClaims(currentCode())).status, 200);
  // Another account, since u1 is linked to w1 by now and would get 409 even with the right code.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(linkWith(linkClaims(wrong, "u2")).status, 401);
  EXPECT_EQ(linkWith(linkClaims(currentCode(), "u2")).status, 200);
}

namespace {

// A settings store whose backend address names a running development backend.
class KeyRefresh : public testing::Test {
 protected:
  void SetUp() override {
    // Started first, because the address read on the next line depends on the port, and port 0
    // leaves that to the system.
    ASSERT_TRUE(backend_.Start(0));
    store_ = OpenStore(dir_, [&](config::Data& d) { d.APIBase = backend_.APIBase(); });
    ASSERT_TRUE(store_);
  }

  TempDir dir_;
  std::unique_ptr<config::Store> store_;
  devbackend::Backend backend_{KeyPair::Generate(), "/api"};
};

}  // namespace

TEST_F(KeyRefresh, StoresOnlyUsableKeysAndKeepsThemWhenTheBackendFails) {
  const sys::HttpClient client(5s);
  // The blanks do not spoil the key, and it is stored with them, exactly as it was sent.
  const std::string valid = " " + backend_.keys().PublicBase64() + " ";
  // A null in the list is one more text that is no key, and so is the point of order 1; a "/"
  // after the stored address is not doubled in the request.
  backend_.SetKeyTexts(util::json::Value::array(
      {"not a key", nullptr, "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", valid}));
  ASSERT_TRUE(store_->Update([&](config::Data& d) -> util::Result<> {
    d.APIBase = backend_.APIBase() + "/";
    return {};
  }));
  ASSERT_TRUE(server::fetchKeys(nullptr, client, *store_));
  EXPECT_EQ(store_->Get().PublicKeys.items(), std::vector<std::string>{valid});

  // A list with no usable key is an error like a failed request; neither touches the key stored
  // before, as the last check shows.
  backend_.SetKeyTexts(util::json::Value::array({"still not a key"}));
  auto none = server::fetchKeys(nullptr, client, *store_);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "the backend sent no usable key");
  backend_.SetKeysStatus(503);
  auto down = server::fetchKeys(nullptr, client, *store_);
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().message(), "backend answered 503");
  EXPECT_EQ(store_->Get().PublicKeys.items(), std::vector<std::string>{valid});
}

TEST_F(KeyRefresh, ReportsReachabilityAndStopsWithTheContext) {
  std::atomic<bool> internet = true;
  std::promise<std::int32_t> firstRefresh;
  // Only a report that finds this flag set fulfils the promise, and exchange clears it, since a
  // promise set twice throws. The SetOnline calls below come while it is still false.
  std::atomic<bool> refreshing = false;
  server::Options options;
  options.internetUp = [&] { return internet.load(); };
  options.hooks.online = [&](std::int32_t online) {
    if (refreshing.exchange(false)) firstRefresh.set_value(online);
  };
  server::Server srv(*store_, "1.0.0", 47613, std::move(options));
  // Minus one stands until a first result is known. After a failure the internet check decides: 2
  // when the internet is up and 0 when it is not.
  EXPECT_EQ(srv.online(), -1);
  srv.SetOnline(false);
  EXPECT_EQ(srv.online(), 2);
  internet = false;
  srv.SetOnline(false);
  EXPECT_EQ(srv.online(), 0);

  sys::StopContext stop;
  refreshing = true;
  auto reported = firstRefresh.get_future();
  std::thread refresh([&] { srv.RefreshKeys(stop); });
  const bool answered = reported.wait_for(10s) == std::future_status::ready;
  // Stopped and joined before the next assertion, because leaving the test with a joinable
  // std::thread ends the program.
  stop.Stop();
  refresh.join();  // ends at its hour-long wait
  ASSERT_TRUE(answered);
  // A reached backend means 1, even though the internet check still says no.
  EXPECT_EQ(reported.get(), 1);
  EXPECT_EQ(srv.online(), 1);
  EXPECT_FALSE(store_->Get().PublicKeys.empty());
  EXPECT_EQ(backend_.KeyRequests(), 1);
}
