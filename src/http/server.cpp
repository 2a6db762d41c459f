// The HTTP server over Beast: accepts, serves each connection on a thread and with an event
// queue of its own, so handlers can block (a tree walk, a copy) and read bodies or write answers
// with plain calls, while each wait still has its deadline and can be cut by the shutdown. The
// connection (conn.h), the cap (admission.h), the body (body_reader.h) and the answer
// (response_writer.h) each live in a unit of their own.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "http/admission.h"
#include "http/body_reader.h"
#include "http/conn.h"
#include "http/http.h"
#include "http/response_writer.h"
#include "http/socket_io.h"
#include "sys/broken_pipe.h"
#include "sys/descriptors.h"
#include "sys/log.h"
#include "sys/memory.h"
#include "util/text.h"

namespace http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using detail::Clock;
using detail::Conn;
using detail::Phase;

namespace {

// Descriptors a connection holds where the process has a limit on them: its socket and its own
// event queue (four together), and the files a request holds at once. A request that finds none
// left fails alone; the connection itself waits to be accepted.
constexpr size_t kDescriptorsPerConn = 6;

// Splits the request target into the decoded path and the raw query, and an absolute target's
// authority (the host it names); false when malformed.
bool splitTarget(std::string_view target, std::string& path, std::string& query,
                 std::optional<std::string>& authority) {
  authority.reset();
  if (target == "*") {
    path = "*";
    return true;
  }
  const size_t scheme = target.find("://");
  if (scheme != std::string_view::npos &&
      (util::EqualFoldASCII(target.substr(0, scheme), "http") ||
       util::EqualFoldASCII(target.substr(0, scheme), "https"))) {
    const size_t start = scheme + 3;
    const size_t slash = target.find_first_of("/?", start);
    authority = std::string(target.substr(start, slash - start));
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    if (target.starts_with('?')) return false;
  }
  if (!target.starts_with('/')) return false;
  size_t q = target.find('?');
  std::string_view raw = target.substr(0, q);
  query = q == std::string_view::npos ? "" : std::string(target.substr(q + 1));
  auto decoded = util::PercentDecode(raw, false);
  if (!decoded) return false;
  path = std::move(*decoded);
  return true;
}

// Chunked is the one transfer coding this server undoes. Any other would hand the handler bytes
// it cannot read, or leave the body's bytes to be read as the next request.
bool knownFraming(const Headers& h) {
  std::vector<std::string> codings = h.Values("Transfer-Encoding");
  if (codings.empty()) return true;
  if (codings.size() != 1) return false;
  std::string_view v = codings[0];
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return util::EqualFoldASCII(v, "chunked");
}

}  // namespace

// ---- listener ----

struct Listener::Impl {
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
};

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;
Listener::~Listener() = default;

int Listener::Port() const {
  return impl_->acceptor.local_endpoint().port();
}

util::Result<Listener> Listener::Bind(const std::string& address, int port) {
  auto impl = std::make_unique<Impl>();
  beast::error_code ec;
  auto addr = asio::ip::make_address(address, ec);
  if (ec) return util::Fail("listen tcp " + address + ": invalid address");
  const std::string where = "listen tcp " + address + ":" + std::to_string(port);
  if (port < 0 || port > 65535) return util::Fail(where + ": invalid port");
  tcp::endpoint ep(addr, static_cast<unsigned short>(port));
  impl->acceptor.open(ep.protocol(), ec);
  if (!ec) detail::PrepareListener(impl->acceptor.native_handle());
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(util::Error(where + ": " + ec.message(), ec));
  return Listener(std::move(impl));
}

// ---- server ----

struct Server::Impl {
  Options opts;
  std::mutex mu;
  std::condition_variable cv;
  bool shuttingDown = false;
  Listener::Impl* listener = nullptr;
  std::set<std::shared_ptr<Conn>> conns;
  size_t leaving = 0;  // of conns, those evicted whose threads have not ended yet
  // Connections the process has descriptors for, beside a reserve for its own files: past that,
  // accepting fails and every newcomer waits. Each takes kDescriptorsPerConn.
  size_t room = SIZE_MAX;
  // Connections whose threads have ended and wait to be joined, and the count of threads started
  // and not joined yet. Only the thread that runs Serve joins them.
  std::vector<std::shared_ptr<Conn>> ended;
  size_t threads = 0;

  void serveConn(const std::shared_ptr<Conn>& c);
  // Runs on the connection's own thread: serves it, then hands the thread over to be joined.
  void connThread(const std::shared_ptr<Conn>& c);
  // Joins the threads that have ended; false when none had.
  bool reap();
  // Moves the connection on to `p`; false when it is to close instead.
  bool enter(Conn& c, Phase p);
  // Under mu: whether a new connection gets a slot, after closing others to make room.
  bool admit(Clock::time_point now);
  void evict(const std::shared_ptr<Conn>& c);
};

bool Server::Impl::enter(Conn& c, Phase p) {
  std::lock_guard lock(mu);
  if (shuttingDown || c.evicted) return false;
  c.phase = p;
  c.since = Clock::now();
  return true;
}

void Server::Impl::evict(const std::shared_ptr<Conn>& c) {
  c->evicted = true;
  ++leaving;
  c->cut();
}

bool Server::Impl::admit(Clock::time_point now) {
  return detail::Admit(conns, leaving, detail::Cap(opts, room), now, opts,
                       [this](const std::shared_ptr<Conn>& c) { evict(c); });
}

void Server::Impl::serveConn(const std::shared_ptr<Conn>& c) {
  for (bool first = true;; first = false) {
    if (!first) {
      // A pipelined request is under way already; otherwise the connection idles until the next.
      const bool idle = c->buffer.size() == 0;
      if (!enter(*c, idle ? Phase::kIdle : Phase::kWaiting)) break;
      if (idle) {
        // Keep-alive: wait for the next request's first bytes, at most the idle time.
        auto ec = c->readSome(c->buffer.prepare(4096),
                              detail::WaitDeadline(Phase::kIdle, c->since, opts));
        if (ec) break;
        c->buffer.commit(c->transferred);
        if (!enter(*c, Phase::kWaiting)) break;
      }
    }
    detail::RequestParser parser;
    parser.header_limit(detail::kHeaderLimit);
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    auto ec = c->soon(
        tcp::socket::wait_read,
        [&] {
          beast::error_code e;
          bhttp::read_header(c->socket, c->buffer, parser, e);
          return e;
        },
        [&](auto done) { bhttp::async_read_header(c->socket, c->buffer, parser, done); },
        detail::WaitDeadline(Phase::kWaiting, c->since, opts));
    // Body bytes that came with the header wait in the buffer for the handler.
    if (ec == bhttp::error::need_buffer && parser.is_header_done()) ec = {};
    if (ec) {
      if (ec == bhttp::error::header_limit) {
        detail::PlainError(*c, 431, "Request Header Fields Too Large");
      } else if (ec != asio::error::timed_out && ec != asio::error::eof &&
                 ec != bhttp::error::end_of_stream && ec != asio::error::operation_aborted &&
                 ec != asio::error::connection_reset && ec != asio::error::bad_descriptor) {
        detail::PlainError(*c, 400, "Bad Request");
      }
      break;
    }
    if (!enter(*c, Phase::kBusy)) break;

    auto& msg = parser.get();
    Request req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    req.version = msg.version() >= 11 ? 11 : 10;
    for (const auto& f : msg) req.header.Add(f.name_string(), f.value());
    std::optional<std::string> authority;
    bool ok = splitTarget(req.target, req.path, req.rawQuery, authority) && !req.method.empty() &&
              req.header.Values("Host").size() <= 1 && knownFraming(req.header);
    // A target that names its host decides where the request goes; the Host field beside it
    // does not (and the address checks after this layer read Host).
    if (ok && authority) req.header.Set("Host", *authority);
    bool keepAlive = msg.keep_alive();
    bool expectContinue =
        util::EqualFoldASCII(req.header.Get("Expect"), "100-continue") && req.version >= 11;
    detail::BodyReader body(*c, parser, expectContinue, opts);
    req.body = &body;
    detail::Writer w(*c, req.version, req.method == "HEAD");

    if (!ok) {
      Error(w, "400 Bad Request", 400);
      keepAlive = false;
    } else {
      try {
        opts.handler(w, req);
      } catch (const std::exception& e) {
        // No exception leaves a connection's thread; the client sees a plain failure.
        sys::Log(std::string("handler of ") + req.path + " failed: " + e.what());
        if (!w.HeaderWritten()) Error(w, "500 Internal Server Error", 500);
        keepAlive = false;
      } catch (...) {
        sys::Log("handler of " + req.path + " failed");
        if (!w.HeaderWritten()) Error(w, "500 Internal Server Error", 500);
        keepAlive = false;
      }
    }
    bool shutting;
    {
      std::lock_guard lock(mu);
      shutting = shuttingDown;
      // What is left of the body is the answer's business now, not a pace to keep.
      if (c->phase == Phase::kBody) c->phase = Phase::kBusy;
    }
    // A body the handler left unread is dropped when it is all here. Otherwise the answer goes
    // out at once as the connection's last: a sender that declared more than it sends must not
    // hold the answer back.
    bool drained = body.done() || (!w.failed() && body.dropArrived());
    bool reusable = w.finish(!keepAlive || shutting || !drained);
    if (!drained && !w.failed()) {
      beast::error_code ignored;
      c->socket.shutdown(tcp::socket::shutdown_send, ignored);
      body.linger();
    }
    if (!reusable || !keepAlive || !drained || shutting) break;
  }
  beast::error_code ignored;
  c->socket.shutdown(tcp::socket::shutdown_send, ignored);
  c->closeNow();
}

void Server::Impl::connThread(const std::shared_ptr<Conn>& c) {
  // Nothing a connection meets may end the process, and its thread must still be handed over
  // below, or Serve would wait for it for ever.
  try {
    serveConn(c);
  } catch (const std::exception& e) {
    sys::Log(std::string("http: connection ended by a failure: ") + e.what());
  } catch (...) {
    sys::Log("http: connection ended by an unknown failure");
  }
  std::lock_guard lock(mu);
  beast::error_code ignored;
  c->socket.close(ignored);
  conns.erase(c);
  if (c->evicted) --leaving;
  ended.push_back(c);
  // While the server runs, its accept loop joins the thread at once, so a long-running server
  // holds no ended threads; once it stops accepting, Serve's last wait does.
  if (listener) asio::post(listener->ioc, [this] { reap(); });
  cv.notify_all();
}

bool Server::Impl::reap() {
  std::vector<std::shared_ptr<Conn>> done;
  {
    std::lock_guard lock(mu);
    done.swap(ended);
  }
  if (done.empty()) return false;
  // Each of these has left serveConn and holds no lock: the joins are short.
  for (const auto& c : done) c->thread.join();
  bool quiet;
  {
    std::lock_guard lock(mu);
    threads -= done.size();
    quiet = threads == 0;
  }
  cv.notify_all();
  // The last connection of a burst is gone: what the burst took goes back to the system, once the
  // connections' own state is freed too (a burst's connections often end together).
  done.clear();
  if (quiet) sys::ReturnFreeMemory();
  return true;
}

Server::Server(Options options) : impl_(std::make_shared<Impl>()) {
  impl_->opts = std::move(options);
}

Server::~Server() = default;

void Server::Serve(Listener listener) {
  // A client that goes away mid-answer must not end the process that serves it, whoever the
  // program is that runs this server.
  sys::IgnoreBrokenPipe();
  auto impl = impl_;
  if (const size_t limit = sys::RaiseDescriptorLimit(); limit != SIZE_MAX) {
    std::lock_guard lock(impl->mu);
    impl->room = limit > 256 ? (limit - 128) / kDescriptorsPerConn : 16;
  }
  Listener::Impl* l = listener.impl_.get();
  {
    std::lock_guard lock(impl->mu);
    if (impl->shuttingDown) return;
    impl->listener = l;
  }
  std::function<void()> acceptNext;
  asio::steady_timer retry(l->ioc);
  auto acceptLater = [&] {
    retry.expires_after(std::chrono::milliseconds(50));
    retry.async_wait([&](beast::error_code e) {
      if (!e) acceptNext();
    });
  };
  acceptNext = [&] {
    std::shared_ptr<Conn> c;
    try {
      c = std::make_shared<Conn>(impl->mu);
    } catch (const std::exception&) {
      // No descriptor for the connection's event queue: waiting clients stay queued until the
      // connections that hold them end, as when accepting itself fails.
      acceptLater();
      return;
    }
    c->ioTimeout = impl->opts.idleTimeout;
    l->acceptor.async_accept(c->socket, [&, c](beast::error_code ec) {
      if (ec) {
        std::lock_guard lock(impl->mu);
        if (impl->shuttingDown || ec == asio::error::operation_aborted) return;
        // Running out of descriptors or similar passes; try again shortly.
        acceptLater();
        return;
      }
      {
        std::lock_guard lock(impl->mu);
        const Clock::time_point now = Clock::now();
        if (impl->shuttingDown || !impl->admit(now)) {
          beast::error_code ignored;
          c->socket.close(ignored);
        } else {
          c->since = now;
          // Answers go out as soon as they are written, not after the client's delayed ack.
          beast::error_code ignored;
          c->socket.set_option(tcp::no_delay(true), ignored);
          // The connection's calls on the socket never wait: it waits only where the deadline and
          // a cut reach it (Conn::soon).
          c->socket.non_blocking(true, ignored);
          impl->conns.insert(c);
          try {
            // The thread holds the server's state: a thread that the shutdown could not end
            // still finds it when it ends at last.
            c->thread = std::thread([impl, c] { impl->connThread(c); });
            ++impl->threads;
          } catch (const std::system_error&) {
            impl->conns.erase(c);
            c->socket.close(ignored);
          }
        }
      }
      acceptNext();
    });
  };
  acceptNext();
  l->ioc.run();
  std::unique_lock lock(impl->mu);
  impl->listener = nullptr;
  // Shutdown has stopped the accepting and cuts what is left; every thread ends and is joined
  // here, before the connections' state can go.
  while (impl->threads > 0) {
    if (!impl->ended.empty()) {
      lock.unlock();
      impl->reap();
      lock.lock();
      continue;
    }
    impl->cv.wait(lock);
  }
}

Server::Stopped Server::Shutdown(std::chrono::milliseconds grace,
                                 std::chrono::milliseconds unwind) {
  auto impl = impl_;
  std::unique_lock lock(impl->mu);
  impl->shuttingDown = true;
  if (impl->listener) {
    Listener::Impl* l = impl->listener;
    asio::post(l->ioc, [l] {
      beast::error_code ignored;
      l->acceptor.close(ignored);
      l->ioc.stop();
    });
  }
  for (const auto& c : impl->conns)
    if (c->phase == Phase::kIdle || c->phase == Phase::kWaiting) c->cut();
  Stopped result;
  result.inTime = impl->cv.wait_for(lock, grace, [&] { return impl->conns.empty(); });
  if (!result.inTime)
    for (const auto& c : impl->conns) c->cut();
  // Serve joins the threads as they end.
  impl->cv.wait_for(lock, unwind, [&] { return impl->threads == 0; });
  result.stuck = impl->threads;
  return result;
}

Server::Load Server::CurrentLoad() const {
  std::lock_guard lock(impl_->mu);
  const Clock::time_point now = Clock::now();
  Load load;
  load.threads = impl_->threads;
  for (const auto& c : impl_->conns) {
    if (c->evicted) continue;
    switch (c->phase) {
      case Phase::kIdle:
        ++load.idle;
        break;
      case Phase::kWaiting:
        ++load.waiting;
        break;
      case Phase::kBody:
        ++load.bodies;
        if (detail::Shortfall(c->body, now, impl_->opts) > 0) ++load.slow;
        break;
      case Phase::kBusy:
        ++load.busy;
        break;
    }
  }
  return load;
}

}  // namespace http
