/*
 * Runs a small HTTP backend on the loopback address, with the signing keys and tokens that go with
 * it. Start binds the port and serves on a separate thread, where each request reaches serve. The
 * setters change what serve answers, and both sides share that state under mu_. Held or delayed
 * notices sleep on released_, so Stop raises stopping_ and wakes them before it shuts the server
 * down and joins the thread.
 */
#include "devbackend/devbackend.h"

#include <sodium.h>

#include "sys/fs.h"

namespace devbackend {

KeyPair KeyPair::Generate() {
  // sodium_init returns 1 when the library is already set up, so only a negative result is a
  // failure and repeated calls are fine.
  if (sodium_init() < 0) std::abort();
  KeyPair k;
  crypto_sign_keypair(k.publicKey.data(), k.secretKey.data());
  return k;
}

std::string KeyPair::PublicBase64() const {
  // The length macro counts the closing NUL: 32 bytes need 44 characters, so 45 are reserved and
  // the resize below cuts the string to 44.
  std::string out(sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), publicKey.data(), 32, sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

util::Result<KeyPair> KeyPair::LoadOrCreate(const std::string& path) {
  if (sodium_init() < 0) std::abort();
  auto text = sys::ReadFile(path);
  if (!text) {
    // Only a missing file leads to a new key. Any other read error is returned, so that an
    // existing key is not overwritten.
    if (!sys::IsNotExist(text.error())) return std::unexpected(text.error());
    KeyPair k = Generate();
    std::string seed(sodium_base64_ENCODED_LEN(64, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(seed.data(), seed.size(), k.secretKey.data(), 64,
                      sodium_base64_VARIANT_ORIGINAL);
    seed.resize(std::strlen(seed.c_str()));
    util::json::Value v = {{"secretKey", seed}};
    if (auto r = sys::WriteFileAtomic(path, v.dump(2)); !r) return std::unexpected(r.error());
    return k;
  }
  auto doc = util::json::ParseDocument(*text);
  if (!doc || !doc->is_object() || !(*doc)["secretKey"].is_string())
    return util::Fail(path + ": not a key file");
  std::string b64 = (*doc)["secretKey"].get<std::string>();
  KeyPair k;
  size_t len = 0;
  // The buffer holds 64 bytes, so longer input makes the decoder fail, and shorter input is caught
  // by `len`.
  if (sodium_base642bin(k.secretKey.data(), 64, b64.data(), b64.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      len != 64)
    return util::Fail(path + ": not a key file");
  // The public key is taken from the secret one, so the file stores a single value and the two
  // cannot disagree.
  crypto_sign_ed25519_sk_to_pk(k.publicKey.data(), k.secretKey.data());
  return k;
}

std::string Mint(const KeyPair& keys, const TokenClaims& s) {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  // A missing `exp` counts from the present, not from `iat`: a token with `iat` set an hour back
  // still expires 300 s from now.
  nlohmann::json c = {{"sub", s.sub},
                      {"aud", s.aud},
                      {"kind", s.kind},
                      {"iat", s.iat.value_or(now)},
                      {"exp", s.exp.value_or(now + 300)}};
  // Optional claims are left out when empty, while `sub`, `aud` and `kind` above are written
  // regardless.
  for (const auto& [key, value] : {std::pair{"ws", &s.ws},
                                   {"code", &s.code},
                                   {"name", &s.name},
                                   {"email", &s.email},
                                   {"wsName", &s.wsName},
                                   {"lid", &s.lid},
                                   {"lsec", &s.lsec}})
    if (!value->empty()) c[key] = *value;
  return auth::Sign(c.dump(), keys.secretKey);
}

Backend::Backend(KeyPair keys, std::string base) : keys_(keys), base_(std::move(base)) {}

Backend::~Backend() {
  Stop();
}

util::Result<> Backend::Start(int port) {
  auto l = http::Listener::Bind("127.0.0.1", port);
  if (!l) return std::unexpected(l.error());
  // Read before the listener moves into the thread; with port 0 this is the number the system
  // picked.
  port_ = l->Port();
  {
    std::lock_guard lock(mu_);
    stopping_ = false;
  }
  server_ = std::make_unique<http::Server>(http::Server::Options{
      .handler = [this](http::ResponseWriter& w, http::Request& r) { serve(w, r); },
      .readHeaderTimeout = std::chrono::seconds(10),
      .idleTimeout = std::chrono::seconds(120)});
  thread_ = std::thread([this, l = std::move(*l)]() mutable { server_->Serve(std::move(l)); });
  return {};
}

void Backend::Stop() {
  // Makes a second call harmless, such as the destructor's after an explicit Stop.
  if (!server_) return;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  released_.notify_all();
  server_->Shutdown(std::chrono::seconds(1));
  // The thread uses server_, so it must end before server_ is reset.
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

void Backend::SetNoticeStatus(int status) {
  std::lock_guard lock(mu_);
  noticeStatus_ = status;
}

void Backend::FailNextNotices(int count, int status) {
  std::lock_guard lock(mu_);
  failNext_ = count;
  failStatus_ = status;
}

void Backend::HoldNotices(bool hold) {
  {
    std::lock_guard lock(mu_);
    hold_ = hold;
  }
  released_.notify_all();
}

void Backend::SetNoticeDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mu_);
  noticeDelay_ = delay;
}

void Backend::SetVersionFile(std::string body, int status) {
  std::lock_guard lock(mu_);
  versionFile_ = std::move(body);
  versionStatus_ = status;
}

void Backend::SetKeyTexts(util::json::Value list) {
  std::lock_guard lock(mu_);
  keyTexts_ = std::move(list);
}

void Backend::SetKeysStatus(int status) {
  std::lock_guard lock(mu_);
  keysStatus_ = status;
}

std::vector<ReceivedNotice> Backend::Notices() const {
  std::lock_guard lock(mu_);
  return notices_;
}

int Backend::KeyRequests() const {
  std::lock_guard lock(mu_);
  return keyRequests_;
}

void Backend::serve(http::ResponseWriter& w, http::Request& r) {
  // With base "/api", the path "/api/desk-port/keys" leaves "keys" in `what`. The version file's
  // path does not depend on the base.
  const std::string prefix = base_ + "/desk-port/";
  auto answer = [&](int status, const nlohmann::json& body) {
    w.Header().Set("Content-Type", "application/json");
    w.WriteHeader(status);
    w.Write(body.dump());
  };
  if (r.path == "/connect/version.json" && (r.method == "GET" || r.method == "HEAD")) {
    std::string body;
    int status;
    {
      std::lock_guard lock(mu_);
      body = versionFile_;
      status = versionStatus_;
    }
    if (body.empty()) return http::NotFound(w);
    w.Header().Set("Content-Type", "application/json");
    w.WriteHeader(status);
    w.Write(body);
    return;
  }
  if (!r.path.starts_with(prefix)) return http::NotFound(w);
  const std::string what = r.path.substr(prefix.size());
  if (what == "keys" && (r.method == "GET" || r.method == "HEAD")) {
    std::lock_guard lock(mu_);
    ++keyRequests_;
    util::json::Value texts = keyTexts_.value_or(util::json::Value::array({keys_.PublicBase64()}));
    return answer(keysStatus_, {{"data", {{"keys", texts}}}});
  }
  if ((what == "linked" || what == "unlinked" || what == "share-removed") && r.method == "POST") {
    std::string body;
    char buf[4096];
    for (;;) {
      // A read error ends the body just as its end does, and what arrived so far is recorded.
      auto n = r.body->Read(buf, sizeof buf);
      if (!n || *n == 0) break;
      body.append(buf, *n);
    }
    ReceivedNotice n{what, body};
    int status;
    {
      std::unique_lock lock(mu_);
      status = noticeStatus_;
      // After FailNextNotices(2, 503) with a usual status of 200, three notices get 503, 503 and
      // 200.
      if (failNext_ > 0) {
        --failNext_;
        status = failStatus_;
      }
      n.status = status;
      // Recorded before the waits, so Notices shows a held notice at once, with the status it is
      // going to get.
      notices_.push_back(n);
      // Waiting lets go of mu_, so other requests and the setters still get through. The delay
      // starts only after the hold ends, and stopping cuts both short.
      released_.wait(lock, [&] { return !hold_ || stopping_; });
      released_.wait_for(lock, noticeDelay_, [&] { return stopping_; });
    }
    // Called without mu_ held, so the callback may itself call Notices.
    if (onNotice_) onNotice_(n);
    return answer(status, {{"ok", status < 300}});
  }
  http::NotFound(w);
}

}  // namespace devbackend
