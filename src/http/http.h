// The HTTP layer the service sees: requests with streamed bodies, a response writer that streams,
// routes by method and path, and a server with time-outs and an orderly shutdown. Beast and Asio
// stay inside src/http.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sys/error.h"
#include "sys/native_handle.h"

namespace http {

// Header fields in arrival order; names compare without regard to ASCII case.
class Headers {
 public:
  // The first value, or "" when absent.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& All() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// A request body, read as it arrives.
class Body {
 public:
  virtual ~Body() = default;
  // Up to `n` bytes into `buf`; 0 at the end of the body.
  virtual util::Result<size_t> Read(char* buf, size_t n) = 0;
  // Moves the whole rest of the body into an open file inside the kernel, where the connection
  // can. Nothing when it cannot, and then nothing was consumed.
  virtual std::optional<util::Result<std::uint64_t>> ReceiveInto(sys::BorrowedHandle file) {
    (void)file;
    return std::nullopt;
  }
};

struct Request {
  std::string method;
  std::string target;  // as sent
  std::string path;    // decoded
  std::string rawQuery;
  unsigned version = 11;  // 10 or 11
  Headers header;
  Body* body = nullptr;  // never null while a handler runs

  // The first value of a query parameter, decoded; "" when absent.
  std::string Query(std::string_view key) const;
  // The value of the first cookie called `name` (names compare exactly) over every Cookie field,
  // its surrounding quotes removed; cookies whose value holds a byte no cookie may hold are
  // skipped. Nothing when there is none.
  std::optional<std::string> Cookie(std::string_view name) const;
  // Every such value, in the order they came.
  std::vector<std::string> Cookies(std::string_view name) const;
  std::string Host() const { return header.Get("Host"); }
};

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // The answer's header fields; changes after the status is sent have no effect.
  virtual Headers& Header() = 0;
  // Sends the status line and the header (at the latest with the first body bytes).
  virtual void WriteHeader(int status) = 0;
  // Body bytes; false once the client has gone or the body is over its declared length.
  virtual bool Write(std::string_view data) = 0;
  virtual bool HeaderWritten() const = 0;
  // Sends `length` bytes of an open file from `offset` straight from the kernel, after the
  // header. Nothing when this writer cannot (nothing was sent then); otherwise whether every byte
  // went out.
  virtual std::optional<bool> SendFile(sys::BorrowedHandle file, std::uint64_t offset,
                                       std::uint64_t length) {
    (void)file, (void)offset, (void)length;
    return std::nullopt;
  }
};

using Handler = std::function<void(ResponseWriter&, Request&)>;

// Plain-text answers of the routing layer.
void NotFound(ResponseWriter& w);
void Error(ResponseWriter& w, std::string_view text, int status);

// Routes by method and path. Patterns: "/p" (every method, exact path), "GET /p" (GET and HEAD),
// "POST /p/" (every path below /p/), "GET /{$}" (the root path alone). An exact path wins over a
// subtree, a longer subtree over a shorter one; a known path with another method gets 405.
class Mux {
 public:
  void Handle(std::string_view pattern, Handler h);
  void Serve(ResponseWriter& w, Request& r) const;
  Handler AsHandler() const;

 private:
  struct Route {
    std::string method;  // "" for every method
    std::string path;
    bool subtree = false;
    Handler handler;
  };
  std::vector<Route> routes_;
};

// A TCP listener bound on an IPv4 address.
class Listener {
 public:
  static util::Result<Listener> Bind(const std::string& address, int port);
  Listener(Listener&&) noexcept;
  Listener& operator=(Listener&&) noexcept;
  ~Listener();
  int Port() const;

 private:
  friend class Server;
  struct Impl;
  explicit Listener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class Server {
 public:
  struct Options {
    Handler handler;
    // The time for a request's whole header, from its first byte (from the connection's start
    // for the first request).
    std::chrono::milliseconds readHeaderTimeout = std::chrono::seconds(10);
    // The longest wait for the next request on a kept-alive connection, and for any progress
    // while a body is read or an answer written.
    std::chrono::milliseconds idleTimeout = std::chrono::seconds(120);
    // Connections served at once, and fewer where the process may not open two descriptors for
    // each (its socket, and a file it sends or receives). Near the cap each new connection closes
    // the oldest idle kept-alive one; at the cap it takes the slot of the oldest idle one, else
    // of the one that has waited longest for its request's header, else of the body furthest
    // behind its pace. Only when every slot is at work is it refused. Room for a thousand
    // clients at once: below that, a crowd of kept-alive clients would push each other out
    // without end, and every newcomer would wait behind their returns.
    size_t maxConnections = 2048;
    // A body declared at most `smallBody` long must arrive whole within `smallBodyTime`; any
    // other must bring `minBodyRate` bytes a second in each `bodyWindow`. Only the time spent
    // waiting for the client counts, not the handler's own.
    std::uint64_t smallBody = 64 * 1024;
    std::chrono::milliseconds smallBodyTime = std::chrono::seconds(10);
    std::uint64_t minBodyRate = 1024;
    std::chrono::milliseconds bodyWindow = std::chrono::seconds(30);
  };

  // What the connections are doing at one moment.
  struct Load {
    size_t idle = 0;     // kept alive, waiting for the next request
    size_t waiting = 0;  // waiting for a request's header
    size_t bodies = 0;   // a handler reading a request's body
    size_t slow = 0;     // of those, bodies behind their pace
    size_t busy = 0;     // handlers at work otherwise, answers going out
    // Connection threads started and not joined yet, those of connections closed to make room
    // included.
    size_t threads = 0;
  };

  // How a shutdown went.
  struct Stopped {
    bool inTime = true;  // every request finished within the grace
    // Connection threads still running after the cut and the wait for them: stuck in a call that
    // the cut cannot end. Serve returns only once they have ended too.
    size_t stuck = 0;
  };

  explicit Server(Options options);
  // Shut down first: the server's threads must have ended before it goes.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves until Shutdown, one thread per connection, so a slow handler stalls no other request.
  // Threads are joined as their connections end; Serve returns once Shutdown has been called and
  // every connection's thread has been joined. Failures to accept are retried, never returned.
  void Serve(Listener listener);

  // Stops accepting, closes idle connections, lets requests in progress finish until `grace` has
  // passed and then cuts them, and waits up to `unwind` more for their threads to end and be
  // joined. A shutdown before Serve starts makes Serve return at once.
  Stopped Shutdown(std::chrono::milliseconds grace,
                   std::chrono::milliseconds unwind = std::chrono::seconds(5));

  Load CurrentLoad() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace http
