#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "http/file_content.h"
#include "http/http.h"
#include "http/serve_content.h"
#include "proc.h"
#include "support.h"

using namespace std::chrono_literals;
using testing_support::CountOf;
using testing_support::RawExchange;
using testing_support::Running;

namespace {

std::string get(const std::string& path, const std::string& extra = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n";
}

// Counts handlers that have returned, so a test can wait for them with a deadline.
class Finished {
 public:
  void Add() {
    {
      std::lock_guard lock(mu_);
      ++count_;
    }
    cv_.notify_all();
  }
  bool WaitFor(int n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return count_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

// Sends `request`, takes the header and `n` bytes of the body, then goes away without reading the
// rest, the way a cancelled download does: the server's next writes meet a closed connection.
bool takeSomeAndLeave(int port, const std::string& request, size_t n) {
  namespace asio = boost::asio;
  asio::io_context ioc;
  asio::ip::tcp::socket s(ioc);
  boost::system::error_code ec;
  s.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
  if (ec) return false;
  asio::write(s, asio::buffer(request), ec);
  std::string got;
  char buf[4096];
  while (!ec) {
    size_t end = got.find("\r\n\r\n");
    if (end != std::string::npos && got.size() >= end + 4 + n) break;
    got.append(buf, s.read_some(asio::buffer(buf), ec));
  }
  s.shutdown(asio::socket_base::shutdown_send, ec);
  s.close(ec);
  return got.starts_with("HTTP/1.1 20");
}

// Sends `request` and takes the answer as fast as it comes, keeping none of it, until the server
// ends the connection or the time runs out; returns how many bytes came.
std::uint64_t drain(int port, const std::string& request, std::chrono::milliseconds limit) {
  namespace asio = boost::asio;
  asio::io_context ioc;
  asio::ip::tcp::socket s(ioc);
  boost::system::error_code ec;
  s.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
  if (ec) return 0;
  asio::write(s, asio::buffer(request), ec);
  std::uint64_t total = 0;
  std::vector<char> buf(256 * 1024);
  asio::steady_timer timer(ioc, limit);
  std::function<void()> more = [&] {
    s.async_read_some(asio::buffer(buf), [&](boost::system::error_code e, size_t n) {
      total += n;
      if (e) {
        timer.cancel();
        return;
      }
      more();
    });
  };
  timer.async_wait([&](boost::system::error_code e) {
    if (!e) s.close();
  });
  more();
  ioc.run();
  return total;
}

// One raw client connection that a test drives step by step.
class Peer {
 public:
  explicit Peer(int port) : socket_(ioc_) {
    socket_.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)},
                    ec_);
    closed_ = static_cast<bool>(ec_);
  }

  bool Send(std::string_view data) {
    if (data.empty()) return !closed_;
    boost::asio::write(socket_, boost::asio::buffer(data.data(), data.size()), ec_);
    return !ec_;
  }

  // Reads until `end` has arrived; false when the connection ends or the time runs out first.
  bool ReadUntil(const std::string& end, std::chrono::milliseconds limit) {
    return readFor(limit, [&] { return received_.find(end) != std::string::npos; });
  }
  // Whether the server ends the connection within the time, whatever it sends before.
  bool ClosedWithin(std::chrono::milliseconds limit) {
    return readFor(limit, [&] { return closed_; });
  }
  // Whether the server has ended the connection by now, without waiting.
  bool ClosedNow() {
    socket_.non_blocking(true);
    char buf[4096];
    while (!closed_) {
      boost::system::error_code e;
      size_t n = socket_.read_some(boost::asio::buffer(buf), e);
      received_.append(buf, n);
      if (e == boost::asio::error::would_block) break;
      if (e) closed_ = true;
    }
    socket_.non_blocking(false);
    return closed_;
  }
  const std::string& Received() const { return received_; }

 private:
  bool readFor(std::chrono::milliseconds limit, const std::function<bool()>& enough) {
    if (enough() || closed_) return enough();
    bool done = false;
    char buf[4096];
    boost::asio::steady_timer timer(ioc_, limit);
    std::function<void()> more = [&] {
      socket_.async_read_some(boost::asio::buffer(buf), [&](boost::system::error_code e, size_t n) {
        received_.append(buf, n);
        if (e && e != boost::asio::error::operation_aborted) closed_ = true;
        done = enough();
        if (e || done) {
          timer.cancel();
          return;
        }
        more();
      });
    };
    timer.async_wait([&](boost::system::error_code e) {
      if (!e) socket_.cancel();
    });
    more();
    ioc_.restart();
    ioc_.run();
    return done;
  }

  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::socket socket_;
  boost::system::error_code ec_;
  std::string received_;
  bool closed_ = false;
};

// Waits until the server's connections are as `settled` says; false when the time runs out.
bool waitForLoad(http::Server& server,
                 const std::function<bool(const http::Server::Load&)>& settled,
                 std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!settled(server.CurrentLoad())) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A handler that reads the whole body and tells how much came, or nothing when it failed.
void countBody(http::ResponseWriter& w, http::Request& r) {
  size_t total = 0;
  char buf[16384];
  for (;;) {
    auto n = r.body->Read(buf, sizeof buf);
    if (!n) return;
    if (*n == 0) break;
    total += *n;
  }
  w.Write("got " + std::to_string(total) + " for " + r.path);
}

}  // namespace

TEST(HttpServer, AnswersKeepAliveRequestsWithTheirLengths) {
  Running srv([](http::ResponseWriter& w, http::Request& r) {
    w.Header().Set("X-Query", r.Query("q"));
    w.Write("path=" + r.path);
  });
  std::string out =
      RawExchange(srv.port(), get("/a%20b?q=1+2%21") + get("/second", "Connection: close\r\n"));
  EXPECT_EQ(CountOf(out, "HTTP/1.1 200 OK\r\n"), 2u) << out;
  EXPECT_NE(out.find("X-Query: 1 2!\r\n"), std::string::npos);
  EXPECT_NE(out.find("Content-Length: 9\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Connection: close\r\n"), std::string::npos);
  EXPECT_TRUE(out.ends_with("path=/second")) << out;
}

TEST(HttpServer, ABodyLeftUnreadNeverHoldsTheAnswerBack) {
  Running srv([](http::ResponseWriter& w, http::Request& r) { w.Write("seen " + r.path); });
  auto post = [](const std::string& path, size_t declared, const std::string& sent) {
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(declared) +
           "\r\n\r\n" + sent;
  };
  // A body that is all here is dropped and the connection goes on.
  std::string out =
      RawExchange(srv.port(), post("/1", 5, "hello") + get("/2", "Connection: close\r\n"));
  EXPECT_EQ(CountOf(out, "HTTP/1.1 200 OK\r\n"), 2u) << out;
  EXPECT_TRUE(out.ends_with("seen /2")) << out;
  const std::string chunked =
      "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n";
  out = RawExchange(srv.port(), chunked + get("/4", "Connection: close\r\n"));
  EXPECT_EQ(CountOf(out, "HTTP/1.1 200 OK\r\n"), 2u) << out;
  EXPECT_TRUE(out.ends_with("seen /4")) << out;
  // One whose sender stalls gets its answer at once, as the connection's last.
  out = RawExchange(srv.port(), post("/3", 100, "{}"), std::chrono::seconds(5));
  EXPECT_NE(out.find("Connection: close\r\n"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("seen /3")) << out;
}

TEST(HttpServer, StreamsBodiesBothWays) {
  Running srv([](http::ResponseWriter& w, http::Request& r) {
    size_t total = 0;
    char buf[1000];
    for (;;) {
      auto n = r.body->Read(buf, sizeof buf);
      ASSERT_TRUE(n);
      if (*n == 0) break;
      total += *n;
    }
    // More than the writer keeps back, without a length: sent chunked.
    for (int i = 0; i < 10; ++i) w.Write(std::string(1000, 'x'));
    w.Write("total=" + std::to_string(total));
  });
  // A body that arrives together with its header.
  std::string sized = RawExchange(
      srv.port(),
      "POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
  EXPECT_NE(sized.find("total=5\r\n0\r\n\r\n"), std::string::npos) << sized;
  std::string chunkedBody = "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
  std::string out = RawExchange(
      srv.port(),
      "POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
          chunkedBody);
  EXPECT_NE(out.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("total=11\r\n0\r\n\r\n"), std::string::npos) << out;
}

TEST(HttpServer, HeadGetsTheLengthButNoBody) {
  Running srv([](http::ResponseWriter& w, http::Request&) { w.Write("twelve bytes"); });
  std::string out =
      RawExchange(srv.port(), "HEAD / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(out.find("Content-Length: 12\r\n"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("\r\n\r\n")) << out;
}

// A request the server cannot read safely gets one answer and the connection ends: what follows
// on it is never taken for a request.
TEST(HttpServer, RefusesMalformedRequestsAndCloses) {
  Running srv([](http::ResponseWriter& w, http::Request& r) { w.Write("ok " + r.path); });
  const std::string huge =
      "GET / HTTP/1.1\r\nHost: x\r\nX: " + std::string(100000, 'a') + "\r\n\r\n";
  auto post = [](const std::string& encoding, const std::string& body) {
    return "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: " + encoding + "\r\n\r\n" + body;
  };
  struct Case {
    const char* name;
    std::string request;
    std::string status;  // "" when the request is fine and the next one is answered too
  };
  const Case cases[] = {
      {"not HTTP", "NOT HTTP AT ALL\r\n\r\n", "400"},
      {"malformed escape", "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", "400"},
      {"two hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "400"},
      {"header too large", huge, "431"},
      // Framing this server cannot undo would leave the body's bytes to be read as requests.
      {"compressed body", post("gzip", "\x1f\x8b"), "400"},
      {"compressed, then chunked", post("gzip, chunked", "2\r\n\x1f\x8b\r\n0\r\n\r\n"), "400"},
      {"identity", post("identity", ""), "400"},
      {"identity beside a length",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\nContent-Length: 2\r\n\r\nhi",
       "400"},
      {"chunked twice", post("chunked, chunked", "0\r\n\r\n"), "400"},
      {"chunked in capitals", post(" Chunked ", "2\r\nhi\r\n0\r\n\r\n"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = RawExchange(srv.port(), c.request + get("/next", "Connection: close\r\n"));
    if (c.status.empty()) {
      EXPECT_EQ(CountOf(out, "HTTP/1.1 200 OK\r\n"), 2u) << out;
      EXPECT_TRUE(out.ends_with("ok /next")) << out;
      continue;
    }
    EXPECT_TRUE(out.starts_with("HTTP/1.1 " + c.status + " ")) << out.substr(0, 100);
    EXPECT_EQ(CountOf(out, "HTTP/1.1 "), 1u) << out.substr(0, 300);
    EXPECT_NE(out.find("Connection: close\r\n"), std::string::npos) << out.substr(0, 300);
  }
}

// A request whose target names a host says by that where it is going, whatever its Host field
// says, so the checks of the address see that host.
TEST(HttpServer, AnAbsoluteTargetNamesTheHost) {
  Running srv([](http::ResponseWriter& w, http::Request& r) {
    w.Write(r.Host() + " " + r.path + "?" + r.rawQuery);
  });
  struct Case {
    std::string target, host, seen;
  };
  const Case cases[] = {
      {"http://evil.example/v1/status", "127.0.0.1:1", "evil.example /v1/status?"},
      {"http://127.0.0.1:1/a%20b?q=1", "evil.example", "127.0.0.1:1 /a b?q=1"},
      {"HTTP://Evil.example", "127.0.0.1:1", "Evil.example /?"},
      {"http://me@127.0.0.1:1/", "127.0.0.1:1", "me@127.0.0.1:1 /?"},
      {"http:///v1/status", "127.0.0.1:1", " /v1/status?"},
      {"/v1/status", "127.0.0.1:1", "127.0.0.1:1 /v1/status?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    std::string out = RawExchange(srv.port(), "GET " + c.target + " HTTP/1.1\r\nHost: " + c.host +
                                                  "\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(out.starts_with("HTTP/1.1 200 ")) << out;
    EXPECT_TRUE(out.ends_with("\r\n\r\n" + c.seen)) << out;
  }
}

TEST(HttpServer, ClosesSlowHeadersAndIdleConnections) {
  Running srv([](http::ResponseWriter& w, http::Request&) { w.Write("ok"); }, 200ms, 200ms);
  // A header that never ends is dropped without an answer.
  EXPECT_EQ(RawExchange(srv.port(), "GET / HTTP/1.1\r\nHost: x\r\n", 5s), "");
  // A kept-alive connection is closed once it has been idle.
  std::string out = RawExchange(srv.port(), get("/"), 5s);
  EXPECT_TRUE(out.starts_with("HTTP/1.1 200")) << out;
  EXPECT_TRUE(out.ends_with("ok")) << out;
}

// A client that stops sending a body, stops taking an answer, or sends a chunk line that never
// ends loses its connection; the handler learns of it instead of waiting for ever.
TEST(HttpServer, GivesUpOnStalledBodiesAnswersAndEndlessLines) {
  const struct {
    std::string name, request;
    bool bigAnswer;
  } cases[] = {
      {"stalled body", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nx", false},
      {"stalled chunked body",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc", false},
      {"endless chunk line",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1;a=" +
           std::string(300000, 'a'),
       false},
      {"answer never taken", get("/"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Shared with the handler's thread, which could outlive this iteration if the test fails.
    auto outcome = std::make_shared<std::promise<bool>>();
    auto finished = outcome->get_future();
    Running srv(
        [outcome, big = c.bigAnswer](http::ResponseWriter& w, http::Request& r) {
          bool ok = true;
          if (big) {
            const std::string chunk(1 << 20, 'x');
            for (int i = 0; i < 256 && ok; ++i) ok = w.Write(chunk);
          } else {
            char buf[4096];
            for (;;) {
              auto n = r.body->Read(buf, sizeof buf);
              if (!n || *n == 0) {
                ok = n.has_value();
                break;
              }
            }
          }
          outcome->set_value(ok);
        },
        10s, 200ms);
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::socket client(ioc);
    client.connect(
        {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(srv.port())});
    boost::asio::write(client, boost::asio::buffer(c.request));
    // The client stays connected and silent; only the server's limit can end the request.
    ASSERT_EQ(finished.wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(finished.get());
  }
}

TEST(HttpServer, ASlowHandlerStallsNoOtherConnection) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  Running srv([released](http::ResponseWriter& w, http::Request& r) {
    if (r.path == "/slow") released.wait();
    w.Write(r.path);
  });
  auto slow = std::async(std::launch::async, [&] {
    return RawExchange(srv.port(), get("/slow", "Connection: close\r\n"));
  });
  EXPECT_TRUE(RawExchange(srv.port(), get("/fast", "Connection: close\r\n")).ends_with("/fast"));
  release.set_value();
  EXPECT_TRUE(slow.get().ends_with("/slow"));
}

// A stop closes idle connections at once, lets a short request finish within the grace, and cuts
// the downloads still running at its end, whether their clients keep taking them or have stopped:
// each handler returns, and Shutdown and Serve return with every connection thread joined.
TEST(HttpServer, ShutdownLetsShortRequestsFinishAndCutsLongOnes) {
  testing_support::TempDir dir;
  // Far more than the grace could carry, without taking any room on the disk.
  const std::string huge = dir.Path("huge.bin");
  testing_support::WriteSparseFile(huge, std::uint64_t{1} << 40);
  Finished quickServed, started, cut;
  std::promise<void> releaseShort;
  std::shared_future<void> shortReleased = releaseShort.get_future().share();
  Running srv([&](http::ResponseWriter& w, http::Request& r) {
    if (r.path == "/quick") {
      w.Write("quick");
      quickServed.Add();
      return;
    }
    started.Add();
    if (r.path == "/short") {
      shortReleased.wait();
      w.Write("short done");
      return;
    }
    if (r.path == "/endless") {
      const std::string chunk(64 * 1024, 'x');
      while (w.Write(chunk)) {
      }
    } else {
      auto f = http::FileContent::Open(huge);
      ASSERT_TRUE(f);
      EXPECT_FALSE(http::ServeContent(w, r, "huge.bin", f->ModTime(), *f));
    }
    cut.Add();
  });
  const int port = srv.port();
  // A kept-alive connection that has had its answer and now waits idle.
  auto idle = std::async(std::launch::async, [&] { return RawExchange(port, get("/quick"), 30s); });
  auto shortReq = std::async(std::launch::async, [&] {
    return RawExchange(port, get("/short", "Connection: close\r\n"), 30s);
  });
  struct Download {
    const char* path;
    bool taken;  // the client keeps reading; otherwise it has stopped after the header
  };
  const Download downloads[] = {
      {"/endless", true}, {"/endless", false}, {"/huge.bin", true}, {"/huge.bin", false}};
  std::vector<std::future<std::uint64_t>> taking;
  std::vector<std::unique_ptr<Peer>> stopped;
  for (const Download& d : downloads) {
    if (d.taken) {
      taking.push_back(std::async(std::launch::async, [&, path = std::string(d.path)] {
        return drain(port, get(path, "Connection: close\r\n"), 30s);
      }));
    } else {
      stopped.push_back(std::make_unique<Peer>(port));
      EXPECT_TRUE(stopped.back()->Send(get(d.path, "Connection: close\r\n")));
      EXPECT_TRUE(stopped.back()->ReadUntil("\r\n\r\n", 10s)) << d.path;
    }
  }
  // No step returns early from here on: the short request waits for its release.
  EXPECT_TRUE(quickServed.WaitFor(1, 10s));
  EXPECT_TRUE(started.WaitFor(1 + std::size(downloads), 10s));

  auto stopping = std::async(std::launch::async, [&] { return srv.server().Shutdown(2s); });
  // The idle connection closes as the stop begins; only then may the short request finish, and
  // it still does within the grace.
  EXPECT_TRUE(idle.get().ends_with("quick"));
  releaseShort.set_value();
  const http::Server::Stopped result = stopping.get();
  EXPECT_FALSE(result.inTime);
  EXPECT_EQ(result.stuck, 0u);
  EXPECT_EQ(srv.server().CurrentLoad().threads, 0u);
  // Joined means returned: no handler is left to wait for.
  EXPECT_TRUE(cut.WaitFor(std::size(downloads), 0ms));
  srv.served();
  EXPECT_TRUE(shortReq.get().ends_with("short done"));
  for (auto& t : taking) EXPECT_GT(t.get(), 0u);
  for (auto& p : stopped) EXPECT_TRUE(p->ClosedWithin(10s));
  // No new connection is accepted after the shutdown.
  EXPECT_TRUE(RawExchange(port, get("/short")).starts_with("connect:"));
}

// A handler that no cut reaches, as one stuck in a system call would be, is reported by the stop;
// Serve still waits for its thread and joins it once it ends.
TEST(HttpServer, AStopReportsAThreadItCouldNotEndAndServeJoinsItLater) {
  Finished entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  Running srv([&](http::ResponseWriter& w, http::Request&) {
    entered.Add();
    released.wait();
    w.Write("too late");
  });
  auto client = std::async(std::launch::async, [&] {
    return RawExchange(srv.port(), get("/", "Connection: close\r\n"), 30s);
  });
  EXPECT_TRUE(entered.WaitFor(1, 10s));
  const http::Server::Stopped result = srv.server().Shutdown(0ms, 0ms);
  EXPECT_FALSE(result.inTime);
  EXPECT_EQ(result.stuck, 1u);
  EXPECT_EQ(srv.server().CurrentLoad().threads, 1u);
  release.set_value();
  srv.served();
  EXPECT_EQ(srv.server().CurrentLoad().threads, 0u);
  // What the handler writes after the cut never goes out.
  EXPECT_EQ(client.get(), "");
}

TEST(HttpServer, AFileThatShrinksWhileSentEndsTheAnswer) {
  testing_support::TempDir dir;
  const std::string path = dir.Path("big.bin");
  ASSERT_TRUE(sys::WriteFileAtomic(path, std::string(300000, 'x')));
  std::promise<bool> served;
  Running srv([&](http::ResponseWriter& w, http::Request& r) {
    auto f = http::FileContent::Open(path);
    ASSERT_TRUE(f);
    std::filesystem::resize_file(sys::ToPath(path), 200000);
    served.set_value(http::ServeContent(w, r, "big.bin", f->ModTime(), *f).has_value());
  });
  std::string out = RawExchange(srv.port(), get("/", "Connection: close\r\n"));
  ASSERT_NE(out.find("\r\n\r\n"), std::string::npos);
  EXPECT_LE(out.size() - out.find("\r\n\r\n") - 4, 200000u);
  auto result = served.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_FALSE(result.get());
}

TEST(HttpServer, SendsLargeFilesWholeAndInRanges) {
  // Larger than what goes out before the kernel takes over, so both paths carry bytes.
  testing_support::TempDir dir;
  std::string data(300000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 % 251);
  ASSERT_TRUE(sys::WriteFileAtomic(dir.Path("big.bin"), data));
  const std::string path = dir.Path("big.bin");
  Running srv([path](http::ResponseWriter& w, http::Request& r) {
    auto f = http::FileContent::Open(path);
    ASSERT_TRUE(f);
    ASSERT_TRUE(http::ServeContent(w, r, "big.bin", f->ModTime(), *f));
  });
  std::string whole = RawExchange(srv.port(), get("/", "Connection: close\r\n"));
  ASSERT_NE(whole.find("\r\n\r\n"), std::string::npos);
  EXPECT_EQ(whole.substr(whole.find("\r\n\r\n") + 4), data);
  std::string part =
      RawExchange(srv.port(), get("/", "Range: bytes=1000-199999\r\nConnection: close\r\n"));
  EXPECT_TRUE(part.starts_with("HTTP/1.1 206")) << part.substr(0, 100);
  EXPECT_EQ(part.substr(part.find("\r\n\r\n") + 4), data.substr(1000, 199000));
}

// A client that cancels a download must cost only its own connection, whichever way the answer
// goes out, even where a write to a connection whose peer has gone ends a process by default.
TEST(HttpServerDeathTest, AClientLeavingMidAnswerLeavesTheServerRunning) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto survives = [] {
    testing_support::DefaultBrokenPipeSignal();
    testing_support::TempDir dir;
    const std::string path = dir.Path("big.bin");
    // Far more than the sockets' buffers hold, so the server is still writing when the client
    // has gone.
    constexpr size_t kSize = 32 << 20;
    if (!sys::WriteFileAtomic(path, std::string(kSize, 'x'))) return false;
    auto finished = std::make_shared<Finished>();
    Running srv([path, finished](http::ResponseWriter& w, http::Request& r) {
      const std::string chunk(1 << 20, 'y');
      if (r.path == "/file") {
        auto f = http::FileContent::Open(path);
        if (f) (void)http::ServeContent(w, r, "big.bin", f->ModTime(), *f);
      } else if (r.path == "/sized" || r.path == "/chunked") {
        if (r.path == "/sized") w.Header().Set("Content-Length", std::to_string(kSize));
        for (size_t i = 0; i < kSize / chunk.size() && w.Write(chunk); ++i) {
        }
      } else {
        w.Write("still here");
      }
      finished->Add();
    });
    const std::string requests[] = {
        get("/file"),                                             // from the kernel where it can
        get("/file", "Range: bytes=0-99,16777216-33554431\r\n"),  // multipart
        get("/sized"),
        get("/chunked"),
    };
    int n = 0;
    for (const std::string& request : requests) {
      // Past what leaves together with the header, so the rest is under way.
      if (!takeSomeAndLeave(srv.port(), request, 1 << 20)) return false;
      if (!finished->WaitFor(++n, 20s)) return false;
    }
    return RawExchange(srv.port(), get("/", "Connection: close\r\n")).ends_with("still here");
  };
  EXPECT_EXIT(std::_Exit(survives() ? 0 : 1), testing::ExitedWithCode(0), "");
}

// With the cap full of connections that hold a slot without making a request, a new client still
// gets its answer: the connection that has held its slot for nothing the longest makes room.
TEST(HttpServer, ANewClientGetsInWhileIdleOrSlowConnectionsFillTheCap) {
  constexpr size_t kCap = 4;
  const std::string idle = get("/idle"), silent, header = "GET / HTTP/1.1\r\nHost: x\r\n";
  // A small body, declared and never sent.
  const std::string body = "POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 60000\r\n\r\n{";
  struct Case {
    const char* name;
    std::vector<std::string> hostile;  // oldest first
  };
  const Case cases[] = {
      {"kept alive and idle", {idle, idle, idle, idle}},
      {"silent", {silent, silent, silent, silent}},
      {"slow header", {header, header, header, header}},
      {"slow body", {body, body, body, body}},
      {"mixed", {idle, silent, header, body}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Running srv(http::Server::Options{.handler = countBody, .maxConnections = kCap});
    std::vector<std::unique_ptr<Peer>> hostile;
    std::vector<std::string> sent;
    // Every connection the server still holds has settled in the waiting its client asked for: a
    // body's connection that still counts as waiting for its header would be the one to make room.
    auto settled = [&](const http::Server::Load& l) {
      http::Server::Load want;
      for (size_t i = 0; i < hostile.size(); ++i) {
        if (hostile[i]->ClosedNow()) continue;
        ++(sent[i] == idle ? want.idle : sent[i] == body ? want.bodies : want.waiting);
      }
      return l.busy == 0 && l.idle == want.idle && l.waiting == want.waiting &&
             l.bodies == want.bodies && l.slow == want.bodies;
    };
    // One at a time, so the server's idea of which came first is the test's too: each connection
    // has a thread of its own, and two arriving together may start their waits in either order.
    for (const std::string& send : c.hostile) {
      hostile.push_back(std::make_unique<Peer>(srv.port()));
      sent.push_back(send);
      ASSERT_TRUE(hostile.back()->Send(send));
      if (send == idle) {
        ASSERT_TRUE(hostile.back()->ReadUntil("for /idle", 10s));
      }
      ASSERT_TRUE(waitForLoad(srv.server(), settled));
    }
    std::string out = RawExchange(srv.port(), get("/legit", "Connection: close\r\n"), 10s);
    EXPECT_TRUE(out.ends_with("got 0 for /legit")) << out;
    EXPECT_TRUE(hostile.front()->ClosedWithin(10s));
    // Threads are joined as their connections end, the evicted one's too, while the server runs
    // on.
    hostile.clear();
    EXPECT_TRUE(
        waitForLoad(srv.server(), [](const http::Server::Load& l) { return l.threads == 0; }));
  }
}

// Requests at work keep their slots: at the cap a newcomer is refused, not a handler cut.
TEST(HttpServer, AtTheCapWorkInProgressIsNeverCutForANewcomer) {
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  Running srv(http::Server::Options{.handler =
                                        [released](http::ResponseWriter& w, http::Request& r) {
                                          if (r.path == "/work") released.wait();
                                          w.Write("done " + r.path);
                                        },
                                    .maxConnections = 2});
  std::vector<std::future<std::string>> work;
  for (int i = 0; i < 2; ++i)
    work.push_back(std::async(std::launch::async, [&] {
      return RawExchange(srv.port(), get("/work", "Connection: close\r\n"), 20s);
    }));
  ASSERT_TRUE(waitForLoad(srv.server(), [](const http::Server::Load& l) { return l.busy == 2; }));
  EXPECT_EQ(RawExchange(srv.port(), get("/late", "Connection: close\r\n"), 10s), "");
  release->set_value();
  for (auto& f : work) EXPECT_TRUE(f.get().ends_with("done /work"));
}

// A body must keep its pace: a small one arrives whole within its time, a larger one brings a
// minimum rate in every window, so a trickle that makes "progress" a byte at a time cannot hold a
// connection. A header must arrive whole within its time too.
TEST(HttpServer, SlowHeadersAndBodiesLoseTheirConnection) {
  Running srv(http::Server::Options{.handler = countBody,
                                    .readHeaderTimeout = 300ms,
                                    .smallBody = 1000,
                                    .smallBodyTime = 300ms,
                                    .minBodyRate = 20000,
                                    .bodyWindow = 1s});
  auto post = [](const std::string& length) {
    return "POST /up HTTP/1.1\r\nHost: x\r\n" + length + "\r\nConnection: close\r\n\r\n";
  };
  const std::string hundred(100, 'x');
  struct Case {
    const char* name;
    std::string head, piece;
    int pieces;
    bool cut;
  };
  // Each piece follows the one before after 10 ms: 100 bytes a piece are 10,000 bytes a second.
  const Case cases[] = {
      {"header a byte at a time", "GET / HTTP/1.1\r\nHost: x\r\nX: ", "a", 500, true},
      {"small body a byte at a time", post("Content-Length: 1000"), "x", 500, true},
      {"larger body under the rate", post("Content-Length: 1000000"), hundred, 500, true},
      {"chunked body under the rate", post("Transfer-Encoding: chunked"),
       "64\r\n" + hundred + "\r\n", 500, true},
      {"larger body over the rate", post("Content-Length: 192000"), std::string(16000, 'x'), 12,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer p(srv.port());
    ASSERT_TRUE(p.Send(c.head));
    bool cut = false;
    for (int i = 0; i < c.pieces && !cut; ++i) {
      std::this_thread::sleep_for(10ms);  // the client's pace, not a wait for the server
      cut = p.ClosedNow() || !p.Send(c.piece);
    }
    EXPECT_EQ(cut, c.cut);
    if (!c.cut) {
      EXPECT_TRUE(p.ReadUntil("got 192000 for /up", 10s)) << p.Received();
    }
  }
}
