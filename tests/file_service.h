// A service with one linked account and one shared folder, driven through its routes, with a
// clock the test moves by hand.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>

#include "devbackend/devbackend.h"
#include "link.h"
#include "server/server.h"
#include "support.h"
#include "sys/fs.h"

namespace testing_support {

class FileService : public testing::Test {
 protected:
  void SetUp() override {
    store_ = OpenStore(dir_, [&](config::Data& d) { d.PublicKeys.assign({key_.PublicBase64()}); });
    ASSERT_TRUE(store_);
    config::Link mine;
    mine.ID = "l_1";
    mine.OwnerID = "u1";
    ASSERT_TRUE(store_->AddLink(mine));
    mkdir("share");
    auto root = store_->AddRoot(dir_.Path("share"), shareName_, "l_1");
    ASSERT_TRUE(root);
    rootID_ = root->ID;
    server::Options options;
    options.now = [this] {
      if (onClock_) onClock_();
      return util::Instant::At(start_ + std::chrono::milliseconds(elapsedMs_.load()));
    };
    options.hooks.binChange = [this](const std::string& rootID) {
      if (onBinChange_) onBinChange_(rootID);
    };
    options.hooks.countWait = [this](const std::string& rootID) {
      if (onCountWait_) onCountWait_(rootID);
    };
    srv_ = std::make_unique<server::Server>(*store_, "1.0.0", 47613, std::move(options));
    handler_ = srv_->Handler();
    devbackend::TokenClaims t;
    t.sub = "u1";
    token_ = "Bearer " + devbackend::Mint(key_, t);
  }
  // Links made under Wine are host links, which only the host's own removal leaves alone.
  void TearDown() override { RemoveTree(dir_.Path()); }

  std::string path(const std::string& rel) { return dir_.Path(rel); }
  void mkdir(const std::string& rel) {
    std::filesystem::create_directories(sys::ToPath(dir_.Path(rel)));
  }
  void write(const std::string& rel, const std::string& data) {
    ASSERT_TRUE(sys::WriteFileAtomic(dir_.Path(rel), data));
  }
  // An empty file, made quickly where a test needs many.
  void touch(const std::string& rel) { std::ofstream(sys::ToPath(dir_.Path(rel))); }
  std::string read(const std::string& rel) { return sys::ReadFile(dir_.Path(rel)).value_or("?"); }
  bool exists(const std::string& rel) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(sys::ToPath(path(rel)), ec));
  }
  void advance(std::chrono::milliseconds d) { elapsedMs_ += d.count(); }

  using Headers = std::initializer_list<std::pair<std::string, std::string>>;
  Recorder send(const std::string& method, const std::string& target, const std::string& data,
                Headers extra = {}) {
    StringBody body(data);
    auto r = MakeRequest(method, target, &body,
                         {{"Host", "127.0.0.1:47613"}, {"Authorization", token_}});
    for (const auto& [k, v] : extra) r.header.Add(k, v);
    Recorder w;
    handler_(w, r);
    return w;
  }
  Recorder get(const std::string& target, Headers extra = {}) {
    return send("GET", target, "", extra);
  }
  Recorder post(const std::string& route, const util::json::Value& body) {
    return send("POST", route, body.dump());
  }
  util::json::Value json(const Recorder& w) { return util::json::ParseDocument(w.body).value(); }
  std::string message(const Recorder& w) { return json(w)["customMessage"]; }

  // The shared folder's name in the settings; a subclass may choose another before SetUp.
  std::string shareName_ = "Share";
  TempDir dir_;
  devbackend::KeyPair key_ = devbackend::KeyPair::Generate();
  std::unique_ptr<config::Store> store_;
  std::unique_ptr<server::Server> srv_;
  http::Handler handler_;
  std::string token_, rootID_;
  // Real time at the start, so tokens stay valid; tests move it forward.
  std::chrono::system_clock::time_point start_ = std::chrono::system_clock::now();
  std::atomic<std::int64_t> elapsedMs_{0};
  // Called at each reading of the service's clock, with a root's bin lock held before its bin
  // changes, and before a request waits for a running usage count; set before the requests start.
  std::function<void()> onClock_;
  std::function<void(const std::string& rootID)> onBinChange_;
  std::function<void(const std::string& rootID)> onCountWait_;
};

}  // namespace testing_support
