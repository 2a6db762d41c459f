// What the fuzz targets share: a fixture folder with a shared folder in it, a service of one
// linked account on a clock that never moves, and requests made from the fuzzer's bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "../http_fakes.h"
#include "config/config.h"
#include "devbackend/devbackend.h"
#include "http/http.h"
#include "server/server.h"

namespace fuzzing {

// The clock of every service here: tokens minted for it stay valid however long a run lasts.
inline const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));

inline std::string bytes(const std::uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// A fresh folder under the system's temp folder, kept for the whole run.
inline std::filesystem::path makeTempDir(const char* name) {
  std::string pattern = (std::filesystem::temp_directory_path() / name).string() + "-XXXXXX";
  if (!mkdtemp(pattern.data())) std::abort();
  return pattern;
}

inline void writeFile(const std::filesystem::path& p, std::string_view data) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// Replaces every `from` in `text`.
inline void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The shared folder's files and links; made again before each input, as the routes may have moved
// or deleted them.
inline void fillShare(const std::filesystem::path& share, const std::filesystem::path& outside) {
  std::error_code ec;
  writeFile(share / "a.txt", "hello, world\n");
  writeFile(share / "Docs" / "report.pdf", "%PDF-1.4 report");
  writeFile(share / "Docs" / "Work" / "notes.md", "# notes\n");
  std::filesystem::create_directories(share / "Empty", ec);
  writeFile(outside / "secret.txt", "outside");
  std::filesystem::create_symlink(outside, share / "out", ec);
  std::filesystem::create_symlink("Docs", share / "in", ec);
  std::filesystem::create_symlink("missing", share / "dangling", ec);
  std::filesystem::create_symlink("loop", share / "loop", ec);
}

// A service with one linked account (u1) and one shared folder, called through its whole route
// table. In the requests, "@TOKEN@" stands for a valid access token, "@LINK@" for a valid link
// token with the current code, "@ROOT@" for the shared folder's id, "@ADMIN@" for the owner's
// session key and "@SECRET@" for the admin secret.
class Service {
 public:
  Service() : dir_(makeTempDir("orvane-fuzz")) {
    share_ = dir_ / "share";
    outside_ = dir_ / "outside";
    fillShare(share_, outside_);
    auto store = config::Store::Open((dir_ / "config.json").string());
    if (!store) std::abort();
    store_ = std::move(*store);
    if (!store_->Update([&](config::Data& d) -> util::Result<> {
          d.PublicKeys.assign({key_.PublicBase64()});
          return {};
        }))
      std::abort();
    config::Link mine;
    mine.ID = "l_1";
    mine.OwnerID = "u1";
    if (!store_->AddLink(mine)) std::abort();
    auto root = store_->AddRoot(share_.string(), "Share", "l_1");
    if (!root) std::abort();
    rootID_ = root->ID;
    initial_ = store_->Get();
    server::Options options;
    options.now = [] { return util::Instant::At(kNow); };
    options.internetUp = [] { return false; };
    srv_ = std::make_unique<server::Server>(*store_, "1.0.0", 47613, std::move(options));
    handler_ = srv_->Handler();
    devbackend::TokenClaims t;
    t.sub = "u1";
    t.iat = std::chrono::duration_cast<std::chrono::seconds>(kNow.time_since_epoch()).count();
    t.exp = *t.iat + 300;
    token_ = devbackend::Mint(key_, t);
  }

  // Puts the settings and the shared folder back as they were when the input before changed them.
  void reset() {
    fillShare(share_, outside_);
    const auto now = store_->Snapshot();
    if (now->Roots.size() != initial_.Roots.size() || now->Links.size() != initial_.Links.size() ||
        now->Lang != initial_.Lang)
      (void)store_->Update([&](config::Data& d) -> util::Result<> {
        d = initial_;
        return {};
      });
  }

  // The request text with the stand-ins replaced.
  std::string expand(std::string text) {
    replaceAll(text, "@TOKEN@", token_);
    replaceAll(text, "@ROOT@", rootID_);
    if (text.find("@LINK@") != std::string::npos) {
      devbackend::TokenClaims t;
      t.kind = "link";
      t.sub = "u1";
      t.code = store_->LinkCode(util::Instant::At(kNow)).first;
      t.iat = std::chrono::duration_cast<std::chrono::seconds>(kNow.time_since_epoch()).count();
      t.exp = *t.iat + 300;
      replaceAll(text, "@LINK@", devbackend::Mint(key_, t));
    }
    replaceAll(text, "@SECRET@", store_->Snapshot()->AdminSecret);
    replaceAll(text, "@ADMIN@", sessionKey());
    return text;
  }

  http::Handler& handler() { return handler_; }
  const std::filesystem::path& share() const { return share_; }

 private:
  // The owner's session key, as the settings page gets it from its first address.
  std::string sessionKey();

  std::filesystem::path dir_, share_, outside_;
  devbackend::KeyPair key_ = devbackend::KeyPair::Generate();
  std::unique_ptr<config::Store> store_;
  config::Data initial_;
  std::unique_ptr<server::Server> srv_;
  http::Handler handler_;
  std::string token_, rootID_, session_;
};

using testing_support::Recorder;
using testing_support::StringBody;

inline http::Request makeRequest(std::string method, std::string target, http::Body* body) {
  http::Request r;
  r.method = std::move(method);
  r.target = target;
  const size_t q = target.find('?');
  r.path = target.substr(0, q);
  r.rawQuery = q == std::string::npos ? "" : target.substr(q + 1);
  r.body = body;
  return r;
}

inline std::string Service::sessionKey() {
  if (session_.empty()) {
    StringBody none("");
    const std::string url = srv_->AdminURL();
    auto r = makeRequest("GET", url.substr(url.find("/admin/enter")), &none);
    r.header.Add("Host", "127.0.0.1:47613");
    Recorder w;
    handler_(w, r);
    const std::string location = w.header.Get("Location");
    if (!location.starts_with("/#s=")) std::abort();
    session_ = location.substr(4);
  }
  return session_;
}

}  // namespace fuzzing
