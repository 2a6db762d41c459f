// Finding a running copy of this installation, and asking it to quit.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "config/config.h"
#include "http/dial.h"
#include "http/http.h"
#include "server/running.h"
#include "support.h"

#ifndef _WIN32
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using testing_support::TempDir;

namespace {

constexpr char kHelperID[] = "h_ours";
constexpr char kSecret[] = "5ec2e7";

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
};

Fake::Answer status(int code, std::string helperID, std::string version = "0.9.0") {
  return [=](http::ResponseWriter& w, http::Request& r) {
    if (r.path != "/v1/status") return http::NotFound(w);
    w.WriteHeader(code);
    w.Write(R"({"helperId":")" + helperID + R"(","version":")" + version + R"(","extra":1})");
  };
}

// Ten ports in a row that nothing listens on, as far as one can tell.
int freeRange() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    auto l = http::Listener::Bind("127.0.0.1", 0);
    const int base = l->Port();
    if (base > 65525) continue;
    bool free = true;
    for (int p = base + 1; p < base + 10 && free; ++p)
      free = http::Listener::Bind("127.0.0.1", p).has_value();
    if (free) return base;
  }
  return 0;
}

std::unique_ptr<config::Store> storeFor(TempDir& dir, int port) {
  const std::string path = dir.Path("c.json");
  EXPECT_TRUE(sys::WriteFileAtomic(path, "{\"port\": " + std::to_string(port) +
                                             ", \"helperId\": \"" + kHelperID +
                                             "\", \"adminSecret\": \"" + kSecret + "\"}"));
  auto s = config::Store::Open(path);
  EXPECT_TRUE(s) << s.error().message();
  return std::move(*s);
}

}  // namespace

TEST(HandOff, RunningFindsOnlyThisInstallationWithinTheTenPorts) {
  TempDir dir;
  const int base = freeRange();
  ASSERT_NE(base, 0);
  auto store = storeFor(dir, base);
  {
    SCOPED_TRACE("nothing listens");
    EXPECT_FALSE(server::Running(*store));
  }
  {
    SCOPED_TRACE("another installation first, ours on the third port");
    Fake other(base, status(200, "h_other", "1.0.0"));
    Fake ours(base + 2, status(200, kHelperID, "0.9.0"));
    ASSERT_TRUE(other.bound() && ours.bound());
    auto found = server::Running(*store);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->port, base + 2);
    EXPECT_EQ(found->version, "0.9.0");
    EXPECT_EQ(ours.seen(), std::vector<std::string>{"GET /v1/status key="}) << "no key sent";
  }
  {
    SCOPED_TRACE("a failing status with our identity still names a copy");
    Fake ours(base + 9, status(500, kHelperID, "1.0.0"));
    ASSERT_TRUE(ours.bound());
    auto found = server::Running(*store);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->port, base + 9);
  }
  {
    SCOPED_TRACE("answers that are not the record");
    Fake broken(base + 1, [](http::ResponseWriter& w, http::Request&) {
      w.WriteHeader(200);
      w.Write(R"({"helperId": 7, "version": "1.0.0"})");
    });
    Fake empty(base + 3, status(200, ""));
    ASSERT_TRUE(broken.bound() && empty.bound());
    EXPECT_FALSE(server::Running(*store));
  }
}

TEST(HandOff, QuitRunningWaitsForThePortToComeFree) {
  TempDir dir;
  const int base = freeRange();
  ASSERT_NE(base, 0);
  auto store = storeFor(dir, base);
  {
    SCOPED_TRACE("a copy that quits a second after it agreed");
    std::promise<void> agreed;
    Fake copy(base, [&](http::ResponseWriter& w, http::Request& r) {
      w.WriteHeader(r.path == "/admin/quit" ? 204 : 404);
      if (r.path == "/admin/quit") agreed.set_value();
    });
    ASSERT_TRUE(copy.bound());
    std::thread quitter([&] {
      agreed.get_future().wait();
      std::this_thread::sleep_for(std::chrono::seconds(1));
      copy.close();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(server::QuitRunning(*store, base));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    quitter.join();
    EXPECT_EQ(copy.seen(),
              std::vector<std::string>{std::string("POST /admin/quit key=") + kSecret});
  }
  {
    SCOPED_TRACE("a copy that agrees and keeps the port");
    Fake copy(base + 1, [](http::ResponseWriter& w, http::Request&) { w.WriteHeader(204); });
    ASSERT_TRUE(copy.bound());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(server::QuitRunning(*store, base + 1));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(4900));
    EXPECT_LT(took, std::chrono::seconds(15));
  }
  {
    SCOPED_TRACE("a copy that refuses");
    Fake copy(base + 2, [](http::ResponseWriter& w, http::Request&) { w.WriteHeader(403); });
    ASSERT_TRUE(copy.bound());
    EXPECT_FALSE(server::QuitRunning(*store, base + 2));
    EXPECT_EQ(copy.seen().size(), 1u) << "asked once";
  }
  EXPECT_FALSE(server::QuitRunning(*store, base + 3)) << "nothing there";
}

#ifndef _WIN32
// Another user's program on the port is sent nothing at all, not even the status question, and
// does not count as a copy, whatever it says.
TEST(HandOff, AnotherUsersProgramIsToldNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs to run a listener as another user";
  TempDir dir;
  const int base = freeRange();
  ASSERT_NE(base, 0);
  auto store = storeFor(dir, base);
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // As nobody: listen, then count every byte that arrives on the connections of a second.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    const int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(base));
    if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 8) != 0) _exit(4);
    char ready = 'r';
    if (write(report[1], &ready, 1) != 1) _exit(5);
    long got = 0;
    for (;;) {
      const int c = accept(l, nullptr, nullptr);
      if (c < 0) break;
      timeval t{1, 0};
      setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
      char buf[4096];
      ssize_t n;
      while ((n = read(c, buf, sizeof buf)) > 0) got += n;
      const char answer[] = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
      [[maybe_unused]] const ssize_t sent = write(c, answer, sizeof answer - 1);
      close(c);
      if (write(report[1], &got, sizeof got) != sizeof got) _exit(6);
    }
    _exit(0);
  }
  close(report[1]);
  char ready = 0;
  ASSERT_EQ(read(report[0], &ready, 1), 1);
  EXPECT_FALSE(server::Running(*store));
  EXPECT_FALSE(server::QuitRunning(*store, base));
  EXPECT_FALSE(http::LocalListenerIsMine(base, std::chrono::seconds(1)));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  long got = 0, total = 0;
  while (read(report[0], &got, sizeof got) == sizeof got) total += got;
  close(report[0]);
  EXPECT_EQ(total, 0) << "bytes that reached the other user's program";
}
#endif
