// Finding a running copy of this installation, and asking it to quit.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include <build_config.h>

#include "app/handoff.h"
#include "config/config.h"
#include "http/dial.h"
#include "http/http.h"
#include "proc.h"
#include "server/running.h"
#include "support.h"
#include "sys/instance_lock.h"
#include "sys/peer.h"
#include "sys/process.h"

#ifndef _WIN32
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using testing_support::Fake;
using testing_support::TempDir;

namespace {

// storeFor writes both values into a test's settings. The fakes report this identity to pass as a
// copy of the same installation, while the secret is expected only on the /admin requests, as the
// "key=" part of what a fake has seen.
constexpr char kHelperID[] = "h_ours";
constexpr char kSecret[] = "5ec2e7";

// Builds a handler that answers only the status question, with any code and identity. The strings
// go into the JSON unescaped, so they must hold no quotes or backslashes.
Fake::Answer status(int code, std::string helperID, std::string version = "0.9.0") {
  return [=](http::ResponseWriter& w, http::Request& r) {
    if (r.path != "/v1/status") return http::NotFound(w);
    w.WriteHeader(code);
    w.Write(R"({"helperId":")" + helperID + R"(","version":")" + version + R"(","extra":1})");
  };
}

// Ten ports in a row that nothing listens on, as far as one can tell.
int freeRange() {
  // A result of 0 means that no range was found, which is why each test stops on it before using
  // base.
  return testing_support::FreePortRange(10);
}

// The settings always go to c.json in dir. A child process started with that same path is
// therefore the same installation, with the same port, identity and lock.
std::unique_ptr<config::Store> storeFor(TempDir& dir, int port) {
  const std::string path = dir.Path("c.json");
  EXPECT_TRUE(sys::WriteFileAtomic(path, "{\"port\": " + std::to_string(port) +
                                             ", \"helperId\": \"" + kHelperID +
                                             "\", \"adminSecret\": \"" + kSecret + "\"}"));
  auto s = config::Store::Open(path);
  // The streamed message is evaluated only when the expectation fails, so error() is not called on
  // a result that holds a store.
  EXPECT_TRUE(s) << s.error().message();
  return std::move(*s);
}

// The system as Windows is underneath: a connection to a port where nothing listens is refused
// only after the SYN was sent three times, about two seconds. Every question is recorded.
struct SlowRefusals {
  std::mutex mu;
  std::vector<int> asked;
  // The lookup of listeners is the real one and only the questions are slowed. The lambda holds
  // this object's address, so the object must outlive every copy of the probe.
  server::Probe probe() {
    return {
        .listening = sys::LoopbackListeners,
        .ask = [this](int port, const http::LocalRequest& r) -> util::Result<http::LocalAnswer> {
          {
            // Noted before the port is checked, so refused questions count too. The inner block
            // releases the mutex before the sleep or the exchange, which keeps seen() from waiting
            // on them.
            std::lock_guard lock(mu);
            asked.push_back(port);
          }
          // Looks at this one port alone. If the lookup itself fails, the question is put for real
          // instead of being counted as refused.
          if (auto listening = sys::LoopbackListeners(port, 1); listening && listening->empty()) {
            // Ten silent ports asked one after another would cost about 20 seconds this way.
            std::this_thread::sleep_for(std::chrono::seconds(2));
            return std::unexpected(util::Error("connection refused"));
          }
          return http::AskLocal(port, r);
        }};
  }
  std::vector<int> seen() {
    std::lock_guard lock(mu);
    return asked;
  }
};

// Started with -background: nothing is shown.
app::Options background() {
  app::Options o;
  o.background = true;
  return o;
}

// A copy of this installation that reports `version` and opens its settings when asked.
Fake::Answer copyOf(std::string version) {
  return [=](http::ResponseWriter& w, http::Request& r) {
    if (r.path == "/v1/status") return status(200, kHelperID, version)(w, r);
    // Neither path checks the key or ends anything; the tests read the key from seen() afterwards.
    w.WriteHeader(r.path == "/admin/show" || r.path == "/admin/quit" ? 204 : 404);
  };
}

}  // namespace

// Each block's fakes go out of scope at its end and give up their ports, so the blocks can share
// one range.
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
    // This one answers properly and reports the higher version, so the search has to go by
    // identity and carry on past it.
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
    // base + 9 is the last of the ten ports, so this also covers the end of the range.
    Fake ours(base + 9, status(500, kHelperID, "1.0.0"));
    ASSERT_TRUE(ours.bound());
    auto found = server::Running(*store);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->port, base + 9);
  }
  {
    SCOPED_TRACE("answers that are not the record");
    // An identity of the wrong JSON type here and an empty one below: neither may match ours or
    // break the search.
    Fake broken(base + 1, [](http::ResponseWriter& w, http::Request&) {
      w.WriteHeader(200);
      w.Write(R"({"helperId": 7, "version": "1.0.0"})");
    });
    Fake empty(base + 3, status(200, ""));
    ASSERT_TRUE(broken.bound() && empty.bound());
    EXPECT_FALSE(server::Running(*store));
  }
}

TEST(HandOff, OnlyPortsThatListenAreAsked) {
  TempDir dir;
  const int base = freeRange();
  ASSERT_NE(base, 0);
  auto store = storeFor(dir, base);
  SlowRefusals system;
  {
    SCOPED_TRACE("nothing listens: no question, no lock held elsewhere");
    auto lock = app::HandOff(*store, background(), [] { return "en"; }, {.probe = system.probe()});
    ASSERT_TRUE(lock);
    EXPECT_TRUE(lock->held());
    EXPECT_EQ(system.seen(), std::vector<int>{});
  }
  {
    SCOPED_TRACE("our copy on the fifth port: that port alone is asked");
    Fake ours(base + 4, status(200, kHelperID, "0.9.0"));
    ASSERT_TRUE(ours.bound());
    auto found = server::Running(*store, system.probe());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->port, base + 4);
    // The record is not cleared between the blocks, so this also relies on the first block having
    // asked nothing.
    EXPECT_EQ(system.seen(), std::vector<int>{base + 4});
  }
}

TEST(HandOff, ASecondStartWaitsForTheCopyThatHoldsTheLock) {
  TempDir dir;
  const int base = freeRange();
  ASSERT_NE(base, 0);
  auto store = storeFor(dir, base);
  // The lock is held by this thread; the second start runs on another, as another process would.
  auto first = sys::InstanceLock::Take(store->path(), std::chrono::milliseconds(0));
  // The first check is for an error, the second for whether a lock was obtained. With a wait of
  // zero, a lock held elsewhere would show at once.
  ASSERT_TRUE(first && *first) << "the lock is free at first";
  {
    SCOPED_TRACE("the first copy starts listening a moment later: the second shows it");
    // The lambda uses the test's locals by reference. That holds even if an assertion returns
    // early, because the future of a std::async launch waits for its thread when it is destroyed.
    auto second = std::async(std::launch::async, [&] {
      return app::HandOff(*store, {}, [] { return "en"; }, {.startWait = std::chrono::seconds(20)})
          .has_value();
    });
    // Gives the second start time to find the lock taken and no port listening, so that it has to
    // look again to find the copy.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Fake copy(base + 1, copyOf(build::kVersion));
    ASSERT_TRUE(copy.bound());
    EXPECT_FALSE(second.get()) << "the second start ends";
    // A status question that a busy machine did not answer in time is asked again; the copy is
    // shown once, after it answered.
    auto seen = copy.seen();
    // At least one status question and the request to show the window. The last entry must be the
    // show request with the key, and all those before it status questions without one.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.back(), std::string("POST /admin/show key=") + kSecret);
    seen.pop_back();
    for (const std::string& asked : seen) EXPECT_EQ(asked, "GET /v1/status key=");
  }
  {
    SCOPED_TRACE("a first copy that neither answers nor ends: the second gives up");
    auto second = std::async(std::launch::async, [&] {
      // The fake of the block above is gone but the lock is still held, so only the end of this
      // short wait can finish the call.
      return app::HandOff(*store, background(), [] { return "en"; },
                          {.startWait = std::chrono::milliseconds(300)})
          .has_value();
    });
    EXPECT_FALSE(second.get());
  }
  {
    SCOPED_TRACE("the first copy ends before it answers: the second takes over");
    auto second = std::async(std::launch::async, [&] {
      auto lock = app::HandOff(*store, background(), [] { return "en"; },
                               {.startWait = std::chrono::seconds(20)});
      return lock && lock->held();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Releases the lock about 300 ms into a wait of up to 20 seconds, while no copy is listening.
    first->reset();
    EXPECT_TRUE(second.get());
  }
}

TEST(HandOff, TwoStartsAtOnceServeOnce) {
  TempDir dir;
  const int base = freeRange();
  ASSERT_NE(base, 0);
  auto store = storeFor(dir, base);
  const std::vector<std::string> args{"-config", dir.Path("c.json"), "-background"};
  auto a = testing_support::Child::Start(testing_support::HelperPath(), args);
  auto b = testing_support::Child::Start(testing_support::HelperPath(), args);
  // The copy that serves prints its banner and keeps running; the other prints one line and
  // ends. Which is which is the race.
  std::string lineA, lineB;
  ASSERT_TRUE(a->ReadLine(lineA)) << a->ReadErr();
  ASSERT_TRUE(b->ReadLine(lineB)) << b->ReadErr();
  const std::string banner = "Orvane Connect " + std::string(build::kVersion) +
                             " on http://127.0.0.1:" + std::to_string(base) + "/";
  const std::string handedOver =
      "Orvane Connect is already running on port " + std::to_string(base) + ".";
  // If neither line is the banner, this is false and the next expectation fails, printing what b
  // wrote.
  const bool aServes = lineA == banner;
  EXPECT_EQ(aServes ? lineA : lineB, banner);
  EXPECT_EQ(aServes ? lineB : lineA, handedOver);
  auto& other = aServes ? b : a;
  // Waited for while the serving copy still runs, so its end cannot be a result of the quit below.
  EXPECT_EQ(other->Wait(), 0);
  EXPECT_TRUE(server::QuitRunning(*store, base));
  EXPECT_EQ((aServes ? a : b)->Wait(), 0);
}

TEST(HandOff, QuitRunningWaitsForTheProcessToEnd) {
  TempDir dir;
  const int base = freeRange();
  ASSERT_NE(base, 0);
  auto store = storeFor(dir, base);
  {
    SCOPED_TRACE("a real copy: once it is said to be gone, its process has ended");
    auto copy = testing_support::Child::Start(testing_support::HelperPath(),
                                              {"-config", dir.Path("c.json"), "-background"});
    std::string banner;
    ASSERT_TRUE(copy->ReadLine(banner)) << copy->ReadErr();
    const auto found = server::Running(*store);
    ASSERT_TRUE(found);
    EXPECT_TRUE(server::QuitRunning(*store, found->port));
    if (found->pid) {
      // Checked with no wait, and before copy->Wait(), which would itself wait for the end and
      // hide an answer given too early.
      EXPECT_TRUE(sys::WaitForExit(*found->pid, std::chrono::milliseconds(0)));
    }
    EXPECT_EQ(copy->Wait(), 0);
    auto free = sys::InstanceLock::Take(store->path(), std::chrono::milliseconds(0));
    EXPECT_TRUE(free && *free) << "its lock went with it";
  }
  {
    SCOPED_TRACE("a copy that closed its listener but whose process lives on (requests running)");
    std::promise<void> agreed;
    Fake copy(base + 1, [&](http::ResponseWriter& w, http::Request& r) {
      w.WriteHeader(r.path == "/admin/quit" ? 204 : 404);
      // A promise can be set only once, so this handler counts on a single quit request.
      if (r.path == "/admin/quit") agreed.set_value();
    });
    ASSERT_TRUE(copy.bound());
    // Closes the listener from another thread as soon as the quit is agreed, while this thread is
    // inside QuitRunning.
    std::thread quitter([&] {
      agreed.get_future().wait();
      copy.close();
    });
    // This process is the copy's: it never ends while the check waits for it.
    http::LocalRequest status;
    status.target = "/v1/status";
    status.peerProcess = true;
    // Asked before the quit, while the listener is still there. The fake answers 404, but the
    // answer can name the connection's owner all the same; where it does not, the outcome below is
    // not checked.
    const auto named = http::AskLocal(base + 1, status);
    const bool knowsOwners = named && named->peer;
    const auto start = std::chrono::steady_clock::now();
    const bool gone = server::QuitRunning(*store, base + 1, std::chrono::seconds(1));
    quitter.join();
    if (knowsOwners) {
      EXPECT_EQ(*named->peer, sys::CurrentProcess());
      EXPECT_FALSE(gone);
      // QuitRunning had a limit of one second; 900 ms shows that it used its time and leaves some
      // slack for the clock.
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    }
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

TEST(HandOff, ANewerCopyIsShownNeverQuit) {
  TempDir dir;
  const int base = freeRange();
  ASSERT_NE(base, 0);
  auto store = storeFor(dir, base);
  Fake newer(base, copyOf("99.0.0"));
  ASSERT_TRUE(newer.bound());
  // Windows brings the copy's window to the front only with this start's leave, given before
  // the copy is asked to show it.
  std::vector<std::string> leave;
  app::HandOffSystem system;
  // Records the process and how many requests the copy had received by then: "after 1" means that
  // the status question had arrived and the show request had not.
  system.allowForeground = [&](long pid) {
    leave.push_back(std::to_string(pid) + " after " + std::to_string(newer.seen().size()));
  };
  // The copy's process as the connection's owner names it; Wine's table of connections does not
  // always name it yet, which the tests of that lookup cover.
  system.probe.ask = [ask = system.probe.ask](int port, const http::LocalRequest& r) {
    auto answer = ask(port, r);
    // Filled in only where the owner was asked for and not found. The fake runs inside this
    // process, so this is the true answer.
    if (answer && r.peerProcess && !answer->peer) answer->peer = sys::CurrentProcess();
    return answer;
  };
  EXPECT_FALSE(app::HandOff(
      *store, {}, [] { return "en"; }, system));
  EXPECT_EQ(newer.seen(),
            (std::vector<std::string>{"GET /v1/status key=",
                                      std::string("POST /admin/show key=") + kSecret}));
  EXPECT_EQ(leave, std::vector<std::string>{std::to_string(sys::CurrentProcess()) + " after 1"});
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
  // Made before the fork so that both processes share it: the child reports through it and this
  // process reads.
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
    // Sent only once the port is listening, so the parent cannot probe it too early.
    if (write(report[1], &ready, 1) != 1) _exit(5);
    // Never reset between connections, so each report is a running total: 10 bytes and then 5 are
    // reported as 10 and 15. The parent's sum can exceed the true count, but it is only compared
    // with zero.
    long got = 0;
    for (;;) {
      const int c = accept(l, nullptr, nullptr);
      if (c < 0) break;
      timeval t{1, 0};
      // Ends the read loop after a second of silence, so a client that connects and sends nothing
      // cannot hold the child.
      setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
      char buf[4096];
      ssize_t n;
      while ((n = read(c, buf, sizeof buf)) > 0) got += n;
      // A 204 is also how a copy agrees to quit, so the checks in the parent must fail for the
      // listener's owner and not for its answer.
      const char answer[] = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
      [[maybe_unused]] const ssize_t sent = write(c, answer, sizeof answer - 1);
      close(c);
      if (write(report[1], &got, sizeof got) != sizeof got) _exit(6);
    }
    _exit(0);
  }
  // Without this the parent would keep a write end open itself, and the read loop at the end would
  // never see the end of the pipe.
  close(report[1]);
  char ready = 0;
  ASSERT_EQ(read(report[0], &ready, 1), 1);
  EXPECT_FALSE(server::Running(*store));
  EXPECT_FALSE(server::QuitRunning(*store, base));
  EXPECT_FALSE(http::LocalListenerIsMine(base, std::chrono::seconds(1)));
  // The child accepts for ever, so it has to be killed. Its end closes the last write end, and
  // reports already in the pipe can still be read.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  long got = 0, total = 0;
  while (read(report[0], &got, sizeof got) == sizeof got) total += got;
  close(report[0]);
  EXPECT_EQ(total, 0) << "bytes that reached the other user's program";
}
#endif
