// The HTTP server over Beast: one thread and one io_context per connection, so handlers can block
// (a tree walk, a copy) and read bodies or write answers with plain calls, while each wait still
// has its deadline and can be cut by the shutdown.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "http/http.h"
#include "http/serve_content.h"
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
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kHeaderLimit = 64 * 1024;
// What a connection may hold that the parser has not consumed: a header, or a chunk line or
// trailer, which could otherwise grow without end.
constexpr size_t kBufferLimit = 2 * kHeaderLimit;
// Descriptors a connection holds where the process has a limit on them: its socket and its own
// event queue (four together), and the files a request holds at once. A request that finds none
// left fails alone; the connection itself waits to be accepted.
constexpr size_t kDescriptorsPerConn = 6;
constexpr size_t kResponseBuffer = 4096;
constexpr size_t kDrainLimit = 256 * 1024;

bool bodyAllowed(int status) {
  return !(status >= 100 && status < 200) && status != 204 && status != 304;
}

// Header values never carry line breaks into the answer.
std::string cleanValue(std::string_view v) {
  std::string out(v);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

bool validName(std::string_view n) {
  if (n.empty()) return false;
  for (unsigned char c : n)
    if (c <= ' ' || c >= 0x7f || c == ':') return false;
  return true;
}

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

// What a connection is doing, as the cap weighs it.
enum class Phase {
  kWaiting,  // for a request's header
  kIdle,     // kept alive, for the next request
  kBody,     // a handler reads the request's body
  kBusy,     // a handler at work otherwise, or an answer going out
};

// A body's progress as the cap weighs it. Only time spent waiting for the client counts, so a slow
// handler never makes its client look slow.
struct BodyProgress {
  std::optional<std::uint64_t> small;  // the declared length of a small body
  std::uint64_t got = 0;
  Clock::duration waited{};  // before the wait in progress
  std::optional<Clock::time_point> waitingSince;
};

// How many bytes a body is short of its pace: a small body's share of its declared length for
// the time waited so far, any other's minimum rate. Zero or less while it keeps up.
double shortfall(const BodyProgress& b, Clock::time_point now, const Server::Options& o) {
  using Seconds = std::chrono::duration<double>;
  const Clock::duration waited =
      b.waited + (b.waitingSince ? now - *b.waitingSince : Clock::duration{});
  const double secs = Seconds(waited).count();
  const double need = b.small ? static_cast<double>(*b.small) * secs /
                                    std::max(Seconds(o.smallBodyTime).count(), 1e-3)
                              : static_cast<double>(o.minBodyRate) * secs;
  return need - static_cast<double>(b.got);
}

struct Conn {
  explicit Conn(std::mutex& serverMu) : mu(serverMu) {}

  asio::io_context ioc;
  tcp::socket socket{ioc};
  beast::flat_buffer buffer{kBufferLimit};
  // How long any wait without its own deadline may go without progress: a client that stops
  // taking an answer loses its connection instead of holding it forever. (Bodies keep a pace of
  // their own, never slower than this.)
  std::chrono::milliseconds ioTimeout{std::chrono::seconds(120)};
  size_t transferred = 0;
  std::atomic<bool> cutting{false};

  // What the connection is doing, for the choice of the one that makes room at the cap. Guarded
  // by `mu`, the server's lock; written only by the connection's own thread, except `evicted`.
  std::mutex& mu;
  Phase phase = Phase::kWaiting;
  Clock::time_point since;  // when the phase began
  bool evicted = false;     // closed to make room: its thread is winding down
  BodyProgress body;
  // Serves the connection; joined by the thread that runs Serve once it has ended. Set under
  // `mu` before the thread can reach its end.
  std::thread thread;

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

  // Runs `attempt`, the synchronous form of an operation on the socket (which never waits: the
  // socket is non-blocking), until it is done or fails, waiting in between until the socket is
  // ready for `ready`, at most until the deadline. Where readiness cannot be waited for cheaply
  // the asynchronous form `start` does the rest instead. Most reads of a request and writes of an
  // answer need no wait at all, and a pass through the event queue costs several system calls.
  template <class Attempt, class Start>
  beast::error_code soon(tcp::socket::wait_type ready, Attempt attempt, Start start,
                         std::optional<Clock::time_point> deadline = std::nullopt) {
    const Clock::time_point until = deadline.value_or(Clock::now() + ioTimeout);
    for (;;) {
      if (cutting.load()) return asio::error::operation_aborted;
      transferred = 0;
      beast::error_code ec = attempt();
      if (ec != asio::error::would_block && ec != asio::error::try_again) return ec;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
      int error = 0;
      const int r = detail::WaitReady(
          socket.native_handle(), ready == tcp::socket::wait_write,
          static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX)), error);
      if (r == -2) return run(start, until);
      if (r == 0) {
        closeNow();
        return asio::error::timed_out;
      }
      if (r < 0) return beast::error_code(error, asio::error::get_system_category());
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

  // Under `mu`: asks the connection to close from another thread; its next wait ends at once. A
  // wait outside the event queue is ended by shutting the socket down, which is still this
  // connection's: it is closed only under `mu` too.
  void cut() {
    cutting.store(true);
    beast::error_code ignored;
    if (detail::WaitReadyPolls() && socket.is_open())
      socket.shutdown(tcp::socket::shutdown_both, ignored);
    asio::post(ioc, [this] { closeNow(); });
  }

  // Ends the operation in progress and the connection. Some Windows socket layers leave a
  // pending send waiting after a plain close, so the operations are cancelled first.
  void closeNow() {
    std::lock_guard lock(mu);
    beast::error_code ignored;
    socket.cancel(ignored);
    socket.close(ignored);
  }
};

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
  // Under mu: the connection to close for room, or null.
  std::shared_ptr<Conn> victim(Clock::time_point now, bool idleOnly) const;
  void evict(const std::shared_ptr<Conn>& c);
};

bool Server::Impl::enter(Conn& c, Phase p) {
  std::lock_guard lock(mu);
  if (shuttingDown || c.evicted) return false;
  c.phase = p;
  c.since = Clock::now();
  return true;
}

std::shared_ptr<Conn> Server::Impl::victim(Clock::time_point now, bool idleOnly) const {
  std::shared_ptr<Conn> idle, waiting, slow;
  double worst = 0;
  for (const auto& c : conns) {
    if (c->evicted) continue;
    switch (c->phase) {
      case Phase::kIdle:
        if (!idle || c->since < idle->since) idle = c;
        break;
      case Phase::kWaiting:
        if (!waiting || c->since < waiting->since) waiting = c;
        break;
      case Phase::kBody:
        if (double behind = shortfall(c->body, now, opts); behind > worst) {
          worst = behind;
          slow = c;
        }
        break;
      case Phase::kBusy:
        break;
    }
  }
  if (idle || idleOnly) return idle;
  return waiting ? waiting : slow;
}

void Server::Impl::evict(const std::shared_ptr<Conn>& c) {
  c->evicted = true;
  ++leaving;
  c->cut();
}

bool Server::Impl::admit(Clock::time_point now) {
  const size_t cap = std::max<size_t>(std::min(opts.maxConnections, room), 1);
  // Threads of evicted connections end within moments; this bounds them should they not.
  if (conns.size() >= cap + cap / 4 + 16) return false;
  size_t live = conns.size() - leaving;
  // Near the cap an idle kept-alive connection gives way to each newcomer, so a flood of them
  // never fills the cap and there is room when a client comes back.
  if (live + std::max<size_t>(cap / 8, 1) >= cap) {
    if (auto c = victim(now, true)) {
      evict(c);
      --live;
    }
  }
  if (live < cap) return true;
  // A slot that holds no request, or a body that does not keep its pace, goes to the newcomer;
  // work in progress keeps its slot.
  auto c = victim(now, false);
  if (!c) return false;
  evict(c);
  return true;
}

namespace {

// The pace a body must keep, counted over the time spent waiting for the client: a small body
// must arrive whole within its time, any other must bring the minimum rate in each window. Each
// wait for the client gets the deadline that keeps the pace, so a trickle of single bytes that
// would renew a per-read time limit for ever cannot hold the connection.
class BodyPace {
 public:
  BodyPace(const Server::Options& o, std::optional<std::uint64_t> length) : o_(o) {
    if (length && *length <= o.smallBody) small_ = length;
  }

  std::optional<std::uint64_t> small() const { return small_; }

  // The deadline of a wait that starts `now`; nothing when the pace is already lost.
  std::optional<Clock::time_point> deadline(Clock::time_point now) const {
    Clock::duration left;
    if (small_) {
      left = o_.smallBodyTime - waited_;
    } else {
      left = o_.bodyWindow - windowWaited_;
      // A window that has its share already leaves the whole next one for the next share.
      if (windowGot_ >= quota()) left += o_.bodyWindow;
    }
    if (left <= Clock::duration::zero()) return std::nullopt;
    return now + std::min<Clock::duration>(left, o_.idleTimeout);
  }

  // `n` bytes came after a wait of `waited`.
  void add(Clock::duration waited, std::uint64_t n) {
    waited_ += waited;
    windowWaited_ += waited;
    windowGot_ += n;
    while (!small_ && windowWaited_ >= o_.bodyWindow && windowGot_ >= quota()) {
      windowWaited_ -= o_.bodyWindow;
      windowGot_ = 0;
    }
  }

  Clock::duration waited() const { return waited_; }

 private:
  std::uint64_t quota() const {
    using Seconds = std::chrono::duration<double>;
    return static_cast<std::uint64_t>(static_cast<double>(o_.minBodyRate) *
                                      Seconds(o_.bodyWindow).count());
  }

  const Server::Options& o_;
  std::optional<std::uint64_t> small_;
  Clock::duration waited_{}, windowWaited_{};
  std::uint64_t windowGot_ = 0;
};

class BodyReader : public Body {
 public:
  BodyReader(Conn& c, bhttp::request_parser<bhttp::buffer_body>& p, bool expectContinue,
             const Server::Options& o)
      : c_(c), p_(p), expectContinue_(expectContinue), pace_(o, declaredLength(p)) {
    // A body of declared length is read straight from the socket into the caller's buffer;
    // only chunked bodies need the parser's framing.
    if (!p_.chunked() && p_.content_length()) remaining_ = *p_.content_length();
  }

  util::Result<size_t> Read(char* buf, size_t n) override {
    if (n == 0 || done()) return 0;
    if (failed_) return util::Fail("request body: connection lost");
    begin();
    if (expectContinue_) {
      expectContinue_ = false;
      if (auto ec = c_.write("HTTP/1.1 100 Continue\r\n\r\n"); ec) return fail(ec);
    }
    if (remaining_) return readDirect(buf, n);
    for (;;) {
      p_.get().body().data = buf;
      p_.get().body().size = n;
      auto ec = waitClient([&](Clock::time_point until) {
        return c_.soon(
            tcp::socket::wait_read,
            [&] {
              beast::error_code e;
              bhttp::read_some(c_.socket, c_.buffer, p_, e);
              return e;
            },
            [&](auto done) { bhttp::async_read_some(c_.socket, c_.buffer, p_, done); }, until);
      });
      if (ec == bhttp::error::need_buffer) ec = {};
      size_t got = n - p_.get().body().size;
      if (ec) return fail(ec);
      progress(got);
      if (got > 0 || p_.is_done()) return got;
    }
  }

  std::optional<util::Result<std::uint64_t>> ReceiveInto(std::intptr_t file) override {
    if (!remaining_ || failed_ || expectContinue_ || !detail::CanReceiveIntoFile())
      return std::nullopt;
    begin();
    std::uint64_t moved = 0;
    // Bytes that came with the header are already in user space.
    while (c_.buffer.size() > 0 && *remaining_ > 0) {
      auto data = c_.buffer.data();
      size_t k = static_cast<size_t>(std::min<std::uint64_t>(data.size(), *remaining_));
      if (!detail::WriteAllToFile(file, static_cast<const char*>(data.data()), k))
        return util::Result<std::uint64_t>(
            util::Fail("request body: the file could not be written"));
      c_.buffer.consume(k);
      *remaining_ -= k;
      moved += k;
      progress(k);
    }
    int pipe[2] = {-1, -1};
    struct ClosePipe {
      int (&p)[2];
      ~ClosePipe() { detail::ClosePipe(p); }
    } closer{pipe};
    while (*remaining_ > 0) {
      int error = 0;
      std::int64_t n =
          detail::ReceiveIntoFileChunk(c_.socket.native_handle(), file, *remaining_, pipe, error);
      if (n > 0) {
        *remaining_ -= static_cast<std::uint64_t>(n);
        moved += static_cast<std::uint64_t>(n);
        progress(static_cast<std::uint64_t>(n));
        // A client that keeps up never makes this wait, so the shutdown's cut is looked for here.
        if (*remaining_ > 0 && c_.cutting.load()) {
          failed_ = true;
          const beast::error_code cut = asio::error::operation_aborted;
          return util::Result<std::uint64_t>(
              std::unexpected(util::Error("request body: " + cut.message(), cut)));
        }
        continue;
      }
      if (n == 0) {
        auto ec = waitClient(
            [&](Clock::time_point until) { return c_.waitReady(tcp::socket::wait_read, until); });
        if (!ec) continue;
        failed_ = true;
        return util::Result<std::uint64_t>(
            std::unexpected(util::Error("request body: " + ec.message(), ec)));
      }
      failed_ = true;
      if (n == -3)
        return util::Result<std::uint64_t>(util::Fail("request body: unexpected end of the body"));
      return util::Result<std::uint64_t>(
          std::unexpected(sys::SystemError("request body", {error, std::generic_category()})));
    }
    return util::Result<std::uint64_t>(moved);
  }

  bool done() const { return remaining_ ? *remaining_ == 0 : p_.is_done(); }

  // Drops the rest of the body when all of it has already arrived, without waiting for anything.
  bool dropArrived() {
    if (done()) return true;
    if (failed_ || expectContinue_) return false;
    if (remaining_) {
      if (c_.buffer.size() < *remaining_) return false;
      c_.buffer.consume(static_cast<size_t>(*remaining_));
      remaining_ = 0;
      return true;
    }
    // Chunked: the parser takes what is buffered, the socket is not read.
    char scratch[16384];
    while (!p_.is_done() && c_.buffer.size() > 0) {
      p_.get().body().data = scratch;
      p_.get().body().size = sizeof scratch;
      beast::error_code ec;
      const size_t used = p_.put(c_.buffer.data(), ec);
      c_.buffer.consume(used);
      if (ec == bhttp::error::need_buffer) continue;
      if (ec == bhttp::error::need_more || used == 0) break;
      if (ec) {
        failed_ = true;
        return false;
      }
    }
    return p_.is_done();
  }

  // After an answer that ends the connection: drops what the client still sends of the body, up
  // to the limit, so that closing does not reset the connection before the answer is read. A
  // client that waits for "100 Continue" sends nothing more and is not asked to.
  void linger() {
    if (expectContinue_) return;
    char buf[16384];
    size_t total = 0;
    while (!done() && !failed_ && total <= kDrainLimit) {
      auto n = Read(buf, sizeof buf);
      if (!n) return;
      total += *n;
    }
  }

 private:
  static std::optional<std::uint64_t> declaredLength(
      const bhttp::request_parser<bhttp::buffer_body>& p) {
    if (p.chunked() || !p.content_length()) return std::nullopt;
    return *p.content_length();
  }

  // The body's clock starts when the handler first asks for it, not with the header: a handler
  // that does other work first never makes its client look slow.
  void begin() {
    if (begun_) return;
    begun_ = true;
    std::lock_guard lock(c_.mu);
    c_.phase = Phase::kBody;
    c_.since = Clock::now();
    c_.body = BodyProgress{};
    c_.body.small = pace_.small();
  }

  // Runs `read`, a read of the client's bytes that waits for them when none have come, with the
  // deadline that keeps the body's pace.
  template <class Read>
  beast::error_code waitClient(Read read) {
    const Clock::time_point from = Clock::now();
    auto deadline = pace_.deadline(from);
    if (!deadline) {
      c_.closeNow();
      return asio::error::timed_out;
    }
    {
      std::lock_guard lock(c_.mu);
      c_.body.waitingSince = from;
    }
    auto ec = read(*deadline);
    waitedNow_ += Clock::now() - from;
    return ec;
  }

  // Books `n` new bytes of the body, and the time waited for them.
  void progress(std::uint64_t n) {
    pace_.add(std::exchange(waitedNow_, Clock::duration{}), n);
    std::lock_guard lock(c_.mu);
    c_.body.got += n;
    c_.body.waited = pace_.waited();
    c_.body.waitingSince.reset();
    if (done() && c_.phase == Phase::kBody) c_.phase = Phase::kBusy;
  }

  util::Result<size_t> fail(beast::error_code ec) {
    failed_ = true;
    if (ec == bhttp::error::partial_message || ec == asio::error::eof)
      return std::unexpected(util::Error("request body: unexpected end of the body", ec));
    return std::unexpected(util::Error("request body: " + ec.message(), ec));
  }

  util::Result<size_t> readDirect(char* buf, size_t n) {
    n = static_cast<size_t>(std::min<std::uint64_t>(n, *remaining_));
    // Bytes that arrived together with the header come first.
    if (c_.buffer.size() > 0) {
      size_t k = asio::buffer_copy(asio::buffer(buf, n), c_.buffer.data());
      c_.buffer.consume(k);
      *remaining_ -= k;
      progress(k);
      return k;
    }
    auto ec = waitClient(
        [&](Clock::time_point until) { return c_.readSome(asio::buffer(buf, n), until); });
    if (ec)
      return fail(ec == asio::error::eof ? beast::error_code(bhttp::error::partial_message) : ec);
    *remaining_ -= c_.transferred;
    progress(c_.transferred);
    return c_.transferred;
  }

  Conn& c_;
  bhttp::request_parser<bhttp::buffer_body>& p_;
  bool expectContinue_;
  bool failed_ = false;
  std::optional<std::uint64_t> remaining_;
  BodyPace pace_;
  bool begun_ = false;
  Clock::duration waitedNow_{};  // waited since the last bytes were booked
};

class Writer : public ResponseWriter {
 public:
  Writer(Conn& c, unsigned version, bool head) : c_(c), version_(version), head_(head) {}

  Headers& Header() override { return header_; }
  bool HeaderWritten() const override { return status_ != 0; }

  void WriteHeader(int status) override {
    if (status_ == 0) status_ = status < 100 || status > 999 ? 500 : status;
  }

  bool Write(std::string_view data) override {
    if (status_ == 0) WriteHeader(200);
    if (failed_ || !bodyAllowed(status_)) return false;
    if (declared_ >= 0 && written_ + static_cast<int64_t>(data.size()) > declared_) return false;
    written_ += static_cast<int64_t>(data.size());
    if (head_) return true;
    if (!committed_) {
      pending_.append(data);
      if (pending_.size() > kResponseBuffer) commit(false);
      return !failed_;
    }
    send(data);
    return !failed_;
  }

  // Completes the answer after the handler; false when the connection cannot carry another one.
  bool finish(bool closeAfter) {
    closeAfter_ = closeAfter;
    if (status_ == 0) WriteHeader(200);
    if (!committed_) commit(true);
    if (chunked_ && !failed_) {
      if (c_.write("0\r\n\r\n")) failed_ = true;
    }
    if (declared_ >= 0 && written_ < declared_ && !head_) return false;
    return !failed_ && !closeDelimited_;
  }

  std::optional<bool> SendFile(std::intptr_t file, std::uint64_t offset,
                               std::uint64_t length) override {
    if (head_ || chunked_ || failed_) return std::nullopt;
    if (status_ == 0) WriteHeader(200);
    if (!committed_) commit(false);
    if (failed_) return false;
    if (declared_ >= 0 && written_ + static_cast<int64_t>(length) > declared_) return false;
    detail::HoldPartialSegments(c_.socket.native_handle(), true);
    // A socket cut meanwhile is closed, and its number may be another connection's by then.
    struct Release {
      tcp::socket& socket;
      ~Release() {
        if (socket.is_open())
          detail::HoldPartialSegments(static_cast<std::uintptr_t>(socket.native_handle()), false);
      }
    } release{c_.socket};
    while (length > 0) {
      int error = 0;
      std::int64_t n =
          detail::SendFileChunk(c_.socket.native_handle(), file, offset, length, error);
      if (n == -2) return std::nullopt;  // nothing sent: the platform has no such call
      if (n < 0) {
        failed_ = true;
        return false;
      }
      if (n == 0) {
        // The socket's buffer is full: wait until the client has taken some of it.
        if (c_.waitReady(tcp::socket::wait_write)) {
          failed_ = true;
          return false;
        }
        continue;
      }
      offset += static_cast<std::uint64_t>(n);
      length -= static_cast<std::uint64_t>(n);
      written_ += n;
      // A client that keeps up never makes this wait, so the shutdown's cut is looked for here.
      if (length > 0 && c_.cutting.load()) {
        failed_ = true;
        return false;
      }
    }
    return true;
  }

  void setClose() { closeAfter_ = true; }
  bool failed() const { return failed_; }
  int status() const { return status_; }

 private:
  void commit(bool final) {
    committed_ = true;
    std::string cl = header_.Get("Content-Length");
    if (!cl.empty()) {
      char* end = nullptr;
      long long v = std::strtoll(cl.c_str(), &end, 10);
      if (end && *end == '\0' && v >= 0) {
        declared_ = v;
      } else {
        header_.Del("Content-Length");
      }
    }
    const bool allowed = bodyAllowed(status_);
    if (!allowed) {
      header_.Del("Content-Length");
      header_.Del("Transfer-Encoding");
    } else if (declared_ < 0) {
      if (final) {
        if (!head_ || written_ > 0) header_.Set("Content-Length", std::to_string(written_));
      } else if (version_ >= 11) {
        chunked_ = true;
        header_.Set("Transfer-Encoding", "chunked");
      } else {
        closeDelimited_ = true;
        closeAfter_ = true;
      }
    }
    if (allowed && written_ > 0 && !header_.Has("Content-Type"))
      header_.Set("Content-Type", "text/plain; charset=utf-8");
    if (!header_.Has("Date")) header_.Set("Date", FormatHTTPTime(std::chrono::system_clock::now()));
    if (closeAfter_) header_.Set("Connection", "close");

    std::string out = version_ >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
    out += std::to_string(status_);
    out += ' ';
    std::string_view reason = bhttp::obsolete_reason(static_cast<bhttp::status>(status_));
    out += reason == "<unknown-status>" ? std::string("status code ") + std::to_string(status_)
                                        : std::string(reason);
    out += "\r\n";
    for (const auto& [k, v] : header_.All()) {
      if (!validName(k)) continue;
      out += k;
      out += ": ";
      out += cleanValue(v);
      out += "\r\n";
    }
    out += "\r\n";
    // A small answer leaves in one write together with its header.
    if (!head_ && allowed && !pending_.empty() && !chunked_) {
      out += pending_;
      pending_.clear();
    }
    if (c_.write(out)) {
      failed_ = true;
      return;
    }
    if (!head_ && allowed && !pending_.empty()) send(pending_);
    pending_.clear();
  }

  void send(std::string_view data) {
    if (data.empty() || failed_) return;
    if (chunked_) {
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", data.size());
      std::array<asio::const_buffer, 3> bufs{asio::buffer(size, std::strlen(size)),
                                             asio::buffer(data.data(), data.size()),
                                             asio::buffer("\r\n", 2)};
      if (c_.writeBuffers(bufs)) failed_ = true;
      return;
    }
    if (c_.write(data)) failed_ = true;
  }

  Conn& c_;
  unsigned version_;
  bool head_;
  Headers header_;
  int status_ = 0;
  bool committed_ = false, chunked_ = false, closeDelimited_ = false, closeAfter_ = false;
  bool failed_ = false;
  int64_t declared_ = -1, written_ = 0;
  std::string pending_;
};

void plainError(Conn& c, int status, std::string_view reason) {
  std::string body = std::to_string(status) + " " + std::string(reason);
  c.write("HTTP/1.1 " + body +
          "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" + body);
}

}  // namespace

void Server::Impl::serveConn(const std::shared_ptr<Conn>& c) {
  for (bool first = true;; first = false) {
    if (!first) {
      // A pipelined request is under way already; otherwise the connection idles until the next.
      const bool idle = c->buffer.size() == 0;
      if (!enter(*c, idle ? Phase::kIdle : Phase::kWaiting)) break;
      if (idle) {
        // Keep-alive: wait for the next request's first bytes, at most the idle time.
        auto ec = c->readSome(c->buffer.prepare(4096), Clock::now() + opts.idleTimeout);
        if (ec) break;
        c->buffer.commit(c->transferred);
        if (!enter(*c, Phase::kWaiting)) break;
      }
    }
    bhttp::request_parser<bhttp::buffer_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    auto ec = c->soon(
        tcp::socket::wait_read,
        [&] {
          beast::error_code e;
          bhttp::read_header(c->socket, c->buffer, parser, e);
          return e;
        },
        [&](auto done) { bhttp::async_read_header(c->socket, c->buffer, parser, done); },
        Clock::now() + opts.readHeaderTimeout);
    // Body bytes that came with the header wait in the buffer for the handler.
    if (ec == bhttp::error::need_buffer && parser.is_header_done()) ec = {};
    if (ec) {
      if (ec == bhttp::error::header_limit) {
        plainError(*c, 431, "Request Header Fields Too Large");
      } else if (ec != asio::error::timed_out && ec != asio::error::eof &&
                 ec != bhttp::error::end_of_stream && ec != asio::error::operation_aborted &&
                 ec != asio::error::connection_reset && ec != asio::error::bad_descriptor) {
        plainError(*c, 400, "Bad Request");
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
    BodyReader body(*c, parser, expectContinue, opts);
    req.body = &body;
    Writer w(*c, req.version, req.method == "HEAD");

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
        if (shortfall(c->body, now, impl_->opts) > 0) ++load.slow;
        break;
      case Phase::kBusy:
        ++load.busy;
        break;
    }
  }
  return load;
}

}  // namespace http
