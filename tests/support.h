// Shared test fixtures: temporary folders, a recording response writer, a server on a loopback
// port, and a raw HTTP client.
#pragma once

#include <boost/asio.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "config/config.h"
#include "http/http.h"
#include "http_fakes.h"
#include "sys/fs.h"

namespace testing_support {

// A fresh folder under the system's temp folder, removed with everything in it afterwards.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("orvane-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string Path(const std::string& name = "") const {
    return sys::FromPath(name.empty() ? path_ : path_ / sys::ToPath(name));
  }

 private:
  std::filesystem::path path_;
};

// A file of `size` bytes that takes no room on the disk: only its last byte is written. (mingw's
// std::filesystem::resize_file stops at 2 GiB.)
inline void WriteSparseFile(const std::string& path, std::uint64_t size) {
  std::ofstream f(sys::ToPath(path), std::ios::binary);
  f.seekp(static_cast<std::streamoff>(size - 1));
  f.put('\0');
  ASSERT_TRUE(f.good()) << path;
}

// A settings store in a new file of `dir`, with `change` made to its settings first; null (and a
// test failure) when that cannot be done.
inline std::unique_ptr<config::Store> OpenStore(const TempDir& dir,
                                                std::function<void(config::Data&)> change = {}) {
  auto s = config::Store::Open(dir.Path("config.json"));
  if (!s) {
    ADD_FAILURE() << s.error().message();
    return nullptr;
  }
  if (change && !(*s)->Update([&](config::Data& d) -> util::Result<> {
        change(d);
        return {};
      })) {
    ADD_FAILURE() << "the first settings could not be saved";
    return nullptr;
  }
  return std::move(*s);
}

// A request as the service would see it.
inline http::Request MakeRequest(
    std::string method, std::string target, http::Body* body,
    std::initializer_list<std::pair<std::string, std::string>> headers) {
  http::Request r;
  r.method = std::move(method);
  r.target = target;
  size_t q = target.find('?');
  r.path = target.substr(0, q);
  r.rawQuery = q == std::string::npos ? "" : target.substr(q + 1);
  for (const auto& [k, v] : headers) r.header.Add(k, v);
  r.body = body;
  return r;
}

// Sends raw bytes to 127.0.0.1:port and reads until the server closes the connection or the
// time runs out; returns everything received.
inline std::string RawExchange(int port, const std::string& request,
                               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  namespace asio = boost::asio;
  asio::io_context ioc;
  asio::ip::tcp::socket s(ioc);
  boost::system::error_code ec;
  s.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
  if (ec) return "connect: " + ec.message();
  asio::write(s, asio::buffer(request), ec);
  std::string out;
  char buf[4096];
  auto deadline = std::chrono::steady_clock::now() + limit;
  asio::steady_timer timer(ioc);
  std::function<void()> readMore = [&] {
    s.async_read_some(asio::buffer(buf), [&](boost::system::error_code e, size_t n) {
      out.append(buf, n);
      if (e) {
        timer.cancel();
        return;
      }
      readMore();
    });
  };
  timer.expires_at(deadline);
  timer.async_wait([&](boost::system::error_code e) {
    if (!e) s.close();
  });
  readMore();
  ioc.run();
  return out;
}

// A server on an ephemeral loopback port, serving on its own thread.
class Running {
 public:
  explicit Running(http::Handler h,
                   std::chrono::milliseconds headerTimeout = std::chrono::seconds(10),
                   std::chrono::milliseconds idle = std::chrono::seconds(120))
      : Running(http::Server::Options{
            .handler = std::move(h), .readHeaderTimeout = headerTimeout, .idleTimeout = idle}) {}
  explicit Running(http::Server::Options options) : server_(std::move(options)) {
    auto l = http::Listener::Bind("127.0.0.1", 0);
    port_ = l->Port();
    served_ = std::async(std::launch::async,
                         [this, l = std::move(*l)]() mutable { server_.Serve(std::move(l)); });
  }
  ~Running() {
    server_.Shutdown(std::chrono::seconds(1));
    if (served_.valid()) served_.wait();
  }
  int port() const { return port_; }
  http::Server& server() { return server_; }
  // Waits until Serve has returned: every connection's thread joined.
  void served() { served_.get(); }

 private:
  http::Server server_;
  int port_ = 0;
  std::future<void> served_;
};

// A program on one given loopback port that answers as `answer` says and notes what it was sent.
class Fake {
 public:
  using Answer = std::function<void(http::ResponseWriter&, http::Request&)>;
  Fake(int port, Answer answer)
      : answer_(std::move(answer)),
        server_({.handler = [this](http::ResponseWriter& w, http::Request& r) {
          {
            std::lock_guard lock(mu_);
            seen_.push_back(r.method + " " + r.target + " key=" + r.header.Get("X-Admin-Key"));
          }
          answer_(w, r);
          ++answered_;
        }}) {
    auto l = http::Listener::Bind("127.0.0.1", port);
    bound_ = l.has_value();
    if (bound_)
      served_ = std::async(std::launch::async,
                           [this, l = std::move(*l)]() mutable { server_.Serve(std::move(l)); });
  }
  ~Fake() { close(); }
  bool bound() const { return bound_; }
  // Stops listening: the port is free again.
  void close() {
    server_.Shutdown(std::chrono::seconds(1));
    if (served_.valid()) served_.wait();
  }
  // Requests whose handler has returned.
  size_t answered() const { return answered_; }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  Answer answer_;
  http::Server server_;
  bool bound_ = false;
  std::future<void> served_;
  std::mutex mu_;
  std::vector<std::string> seen_;
  std::atomic<size_t> answered_ = 0;
};

// The first of `n` ports in a row on which nothing listens, as far as one can tell; 0 when none
// was found. They are looked for below the systems' ranges of ephemeral ports (from 32768 on Linux,
// 49152 on Windows), where the client ends of thousands of closed connections cannot hold them.
inline int FreePortRange(int n) {
  std::mt19937 pick(std::random_device{}());
  std::uniform_int_distribution<int> base(20000, 32000);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int first = base(pick);
    bool free = true;
    for (int p = first; p < first + n && free; ++p)
      free = http::Listener::Bind("127.0.0.1", p).has_value();
    if (free) return first;
  }
  return 0;
}

// How often `what` occurs in `s`.
inline size_t CountOf(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

}  // namespace testing_support
