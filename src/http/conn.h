// One client's connection: its socket with the event queue that only it uses, the buffer of what
// came and is not parsed yet, the deadlines of its waits, and the cut that ends them from another
// thread. Every read and write tries the socket first and waits only when it would block, in one
// place (Conn::soon): most reads of a request and writes of an answer need no wait at all, and a
// pass through the event queue costs several system calls.
#pragma once

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "http/admission.h"
#include "http/socket_io.h"

namespace http::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

constexpr std::size_t kHeaderLimit = 64 * 1024;
// What a connection may hold that the parser has not consumed: a header, or a chunk line or
// trailer, which could otherwise grow without end.
constexpr std::size_t kBufferLimit = 2 * kHeaderLimit;

// The Slot it derives from is the server's to weigh, under the server's lock `mu`; it is written
// only by the connection's own thread, except `evicted`.
struct Conn : Slot {
  explicit Conn(std::mutex& serverMu) : mu(serverMu) {}

  asio::io_context ioc;
  tcp::socket socket{ioc};
  beast::flat_buffer buffer{kBufferLimit};
  // How long any wait without its own deadline may go without progress: a client that stops
  // taking an answer loses its connection instead of holding it forever. (Bodies keep a pace of
  // their own, never slower than this.)
  std::chrono::milliseconds ioTimeout{std::chrono::seconds(120)};
  std::size_t transferred = 0;
  std::atomic<bool> cutting{false};
  std::mutex& mu;
  // Serves the connection; joined by the thread that runs Serve once it has ended. Set under
  // `mu` before the thread can reach its end.
  std::thread thread;

  // Runs `attempt`, the synchronous form of an operation on the socket (which never waits: the
  // socket is non-blocking), until it is done or fails, waiting in between until the socket is
  // ready for `ready`, at most until the deadline. Where the platform waits for readiness only in
  // the event queue, the asynchronous form `start` does the rest there instead.
  template <class Attempt, class Start>
  beast::error_code soon(tcp::socket::wait_type ready, Attempt attempt, Start start,
                         std::optional<Clock::time_point> deadline = std::nullopt) {
    const Clock::time_point until = deadline.value_or(Clock::now() + ioTimeout);
    for (;;) {
      if (cutting.load()) return asio::error::operation_aborted;
      transferred = 0;
      beast::error_code ec = attempt();
      if (ec != asio::error::would_block && ec != asio::error::try_again) return ec;
      if (PlatformReadyWait() == ReadyWait::kEventQueue) return run(start, until);
      if (auto failed = poll(ready, until)) return failed;
    }
  }

  // Reads what has come into `buf`, waiting for it until the deadline when nothing has.
  beast::error_code readSome(asio::mutable_buffer buf,
                             std::optional<Clock::time_point> deadline = std::nullopt) {
    return soon(
        tcp::socket::wait_read,
        [&] {
          beast::error_code ec;
          transferred = socket.read_some(buf, ec);
          return ec;
        },
        [&](auto done) { socket.async_read_some(buf, done); }, deadline);
  }

  // Waits until the socket is ready for `ready`, at most until the deadline.
  beast::error_code waitReady(tcp::socket::wait_type ready,
                              std::optional<Clock::time_point> deadline = std::nullopt) {
    return soon(
        ready,
        // Not ready at first: the caller has just been told so by a call of its own.
        [asked = false]() mutable {
          return std::exchange(asked, true) ? beast::error_code()
                                            : beast::error_code(asio::error::would_block);
        },
        [&](auto done) {
          socket.async_wait(ready, [done](beast::error_code e) mutable { done(e, 0); });
        },
        deadline);
  }

  template <class Buffers>
  beast::error_code writeBuffers(const Buffers& bufs) {
    beast::buffers_suffix<Buffers> rest(bufs);
    return soon(
        tcp::socket::wait_write,
        [&] {
          beast::error_code ec;
          rest.consume(asio::write(socket, rest, ec));
          return ec;
        },
        [&](auto done) { asio::async_write(socket, rest, done); });
  }

  beast::error_code write(std::string_view data) {
    if (data.empty()) return {};
    return writeBuffers(asio::const_buffer(data.data(), data.size()));
  }

  // Under `mu`: asks the connection to close from another thread; its next wait ends at once.
  void cut();

  // Ends the operation in progress and the connection.
  void closeNow();

 private:
  // Runs one asynchronous operation to its end in the connection's event queue, or until the
  // deadline closes the socket.
  template <class Start>
  beast::error_code run(Start start, Clock::time_point deadline) {
    // A cut asked for by the shutdown wins over any operation not yet started.
    if (cutting.load()) return asio::error::operation_aborted;
    beast::error_code result;
    bool done = false, timedOut = false;
    asio::steady_timer timer(ioc, deadline);
    timer.async_wait([&](beast::error_code ec) {
      if (ec || done) return;
      timedOut = true;
      closeNow();
    });
    transferred = 0;
    start([&](beast::error_code ec, std::size_t n) {
      result = ec;
      transferred = n;
      done = true;
      timer.cancel();
    });
    ioc.restart();
    ioc.run();
    return timedOut ? beast::error_code(asio::error::timed_out) : result;
  }

  // Waits outside the event queue until the socket is ready for `ready` (or the wait is woken
  // early: the caller tries again); at the deadline the connection is closed.
  beast::error_code poll(tcp::socket::wait_type ready, Clock::time_point until);
};

}  // namespace http::detail
