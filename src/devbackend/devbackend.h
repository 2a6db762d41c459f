// A development backend on 127.0.0.1: serves its signing keys and a version file, records
// notices and answers them as it is told, mints tokens.
// People use it to try the helper by hand; the tests use it as their backend.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "auth/token.h"
#include "http/http.h"
#include "util/json.h"

namespace devbackend {

struct KeyPair {
  std::array<unsigned char, 32> publicKey;
  std::array<unsigned char, 64> secretKey;

  static KeyPair Generate();
  // The key pair kept in `path`, made and saved on first use.
  static util::Result<KeyPair> LoadOrCreate(const std::string& path);
  std::string PublicBase64() const;
};

struct ReceivedNotice {
  std::string kind;
  std::string body;
  int status = 0;  // what it was answered with
};

// What a token says; `iat` and `exp` default to now and now + 300 s.
struct TokenClaims {
  std::string kind = "access", sub, ws, code, name, email, wsName, lid, lsec;
  std::string aud = std::string(auth::kAudience);
  std::optional<std::int64_t> iat, exp;
};

std::string Mint(const KeyPair& keys, const TokenClaims& token);

class Backend {
 public:
  // `base` is the path under which the API lives, such as "/api".
  Backend(KeyPair keys, std::string base);
  ~Backend();

  // Serves on 127.0.0.1:port (0 picks a free port) on a thread of its own.
  util::Result<> Start(int port);
  void Stop();
  int port() const { return port_; }
  std::string APIBase() const { return "http://127.0.0.1:" + std::to_string(port_) + base_; }

  // The status every notice is answered with (200 at first).
  void SetNoticeStatus(int status);
  // The next `count` notices are answered with `status` instead, as a backend that is down.
  void FailNextNotices(int count, int status);
  // While held, notices are recorded and then get no answer until released (or the backend
  // stops), as a backend that hangs.
  void HoldNotices(bool hold);
  // Each notice is answered only after `delay` (or once the backend stops), as a slow backend.
  void SetNoticeDelay(std::chrono::milliseconds delay);
  // Serves `body` with `status` as the published version file at VersionURL(); "" serves none.
  void SetVersionFile(std::string body, int status = 200);
  std::string VersionURL() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/connect/version.json";
  }
  // The list served as the keys in place of the real key (any JSON), or the keys answer's status.
  void SetKeyTexts(util::json::Value list);
  void SetKeysStatus(int status);
  std::vector<ReceivedNotice> Notices() const;
  int KeyRequests() const;
  // Called with each notice as it arrives (the program prints them).
  void OnNotice(std::function<void(const ReceivedNotice&)> f) { onNotice_ = std::move(f); }

  const KeyPair& keys() const { return keys_; }

 private:
  void serve(http::ResponseWriter& w, http::Request& r);

  KeyPair keys_;
  std::string base_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable released_;
  int noticeStatus_ = 200, keysStatus_ = 200, keyRequests_ = 0;
  int failNext_ = 0, failStatus_ = 503;
  bool hold_ = false, stopping_ = false;
  std::chrono::milliseconds noticeDelay_{0};
  std::string versionFile_;
  int versionStatus_ = 200;
  std::optional<util::json::Value> keyTexts_;
  std::vector<ReceivedNotice> notices_;
  std::function<void(const ReceivedNotice&)> onNotice_;
  std::unique_ptr<http::Server> server_;
  std::thread thread_;
};

}  // namespace devbackend
