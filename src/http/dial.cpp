/*
 * Makes short blocking calls to other listeners, mostly on this machine's loopback address. Each
 * public function runs its own io_context on the calling thread until its operations end or a
 * deadline stops them, so nothing outlives the call. AskLocal and LocalListenerIsMine share
 * connectLocal, which can check who owns the listener before a request is written; Dial only tests
 * whether an address accepts a connection.
 */
#include "http/dial.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "http/socket_io.h"
#include "sys/peer.h"

namespace http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

constexpr size_t kLocalAnswerLimit = 64 * 1024;

// Connects to 127.0.0.1:`port` with the stream's deadline already set, and when asked, makes sure
// the program that took the connection is this user's before anything is sent.
util::Result<> connectLocal(asio::io_context& ioc, beast::tcp_stream& stream, int port,
                            bool mineOnly) {
  util::Result<> out = std::unexpected(util::Error("no answer"));
  beast::error_code opened;
  // Opened by hand so that PrepareLocalDial has a native handle to work on before the connect
  // starts.
  stream.socket().open(tcp::v4(), opened);
  if (opened) return std::unexpected(util::Error(opened.message()));
  detail::PrepareLocalDial(stream.socket().native_handle());
  stream.async_connect(
      tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)),
      [&](beast::error_code ec) {
        if (ec)
          out = std::unexpected(util::Error(ec.message()));
        else
          out = {};
      });
  ioc.run();
  // A finished run leaves the context stopped; without the restart, AskLocal's later run would
  // return at once and do nothing.
  ioc.restart();
  if (!out || !mineOnly) return out;
  beast::error_code ec;
  // The local port, together with the listener's, identifies this very connection for the
  // ownership check.
  const int local = stream.socket().local_endpoint(ec).port();
  if (ec) return std::unexpected(util::Error(ec.message()));
  auto mine = sys::LoopbackPeerIsMine(local, port);
  if (!mine) return std::unexpected(mine.error());
  if (!*mine)
    return std::unexpected(
        util::Error("the program on port " + std::to_string(port) + " is another user's"));
  return {};
}

}  // namespace

bool Dial(const std::string& hostPort, std::chrono::milliseconds timeout) {
  // The last colon splits off the port, so "::1:8080" gives "::1" and 8080. Host names are
  // refused, as make_address takes only literal addresses.
  size_t colon = hostPort.rfind(':');
  if (colon == std::string::npos) return false;
  boost::system::error_code ec;
  auto addr = asio::ip::make_address(hostPort.substr(0, colon), ec);
  if (ec) return false;
  int port = std::atoi(hostPort.c_str() + colon + 1);
  if (port <= 0 || port > 65535) return false;
  asio::io_context ioc;
  tcp::socket s(ioc);
  bool connected = false;
  asio::steady_timer timer(ioc, timeout);
  // Whichever ends first stops the other: a finished connect cancels the timer, and an expired
  // timer closes the socket, which ends the connect with an error. Handlers run only inside run(),
  // so starting the timer's wait second is harmless.
  s.async_connect({addr, static_cast<unsigned short>(port)}, [&](boost::system::error_code e) {
    connected = !e;
    timer.cancel();
  });
  timer.async_wait([&](boost::system::error_code e) {
    if (!e) s.close();
  });
  ioc.run();
  return connected;
}

util::Result<LocalAnswer> AskLocal(int port, const LocalRequest& request) {
  if (port <= 0 || port > 65535)
    return std::unexpected(util::Error("no such port: " + std::to_string(port)));
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  // One deadline for the whole exchange: it is never moved once set.
  stream.expires_after(request.timeout);
  if (auto c = connectLocal(ioc, stream, port, request.mineOnly); !c)
    return std::unexpected(c.error());
  std::optional<long> peer;
  if (request.peerProcess) {
    beast::error_code ec;
    const int local = stream.socket().local_endpoint(ec).port();
    // Looked up while the connection is still open. If the local port can't be read, the peer
    // stays empty and the request goes ahead.
    if (!ec) peer = sys::LoopbackPeerProcess(local, port);
  }

  beast::http::request<beast::http::empty_body> req;
  req.method_string(request.method);
  req.target(request.target);
  req.version(11);
  req.set(beast::http::field::host, "127.0.0.1:" + std::to_string(port));
  req.set(beast::http::field::connection, "close");
  // A caller's header replaces a default of the same name, Host and Connection included.
  for (const auto& [name, value] : request.headers) req.set(name, value);
  if (request.method != "GET") req.content_length(0);

  beast::flat_buffer buffer;
  beast::http::response_parser<beast::http::string_body> parser;
  parser.body_limit(kLocalAnswerLimit);
  parser.header_limit(kLocalAnswerLimit);
  beast::error_code failure;
  // The read starts from the write's handler, so a single run covers both. The handlers hold
  // references to locals, which live until that run returns.
  beast::http::async_write(stream, req, [&](beast::error_code ec, size_t) {
    if (ec) {
      failure = ec;
      return;
    }
    beast::http::async_read(stream, buffer, parser,
                            [&](beast::error_code e, size_t) { failure = e; });
  });
  ioc.run();
  if (failure) return std::unexpected(util::Error(failure.message()));
  // Any parsed status counts as an answer: a 404 is returned to the caller, not turned into an
  // error.
  return LocalAnswer{static_cast<int>(parser.get().result_int()), std::move(parser.get().body()),
                     peer};
}

// False also covers no listener, a timeout and a failed ownership lookup. No request is sent.
bool LocalListenerIsMine(int port, std::chrono::milliseconds timeout) {
  if (port <= 0 || port > 65535) return false;
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.expires_after(timeout);
  return connectLocal(ioc, stream, port, true).has_value();
}

}  // namespace http
