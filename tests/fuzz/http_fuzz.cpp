// Whole requests, as bytes on a loopback connection, through the HTTP server and the service's
// route table: the request line and target, header fields, chunked and other bodies, several
// requests on one connection. The client half-closes after its bytes, so every connection must
// end with an answer or a close; the file outside the shared folder, reachable only through a
// link that leads out, is never touched.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "fixture.h"
#include "sys/fs.h"

namespace {

struct Running {
  fuzzing::Service service;
  std::unique_ptr<http::Server> server;
  int port = 0;
  std::thread thread;
  Running() {
    http::Server::Options options;
    options.handler = service.handler();
    server = std::make_unique<http::Server>(std::move(options));
    auto listener = http::Listener::Bind("127.0.0.1", 0);
    if (!listener) std::abort();
    port = listener->Port();
    thread =
        std::thread([this, l = std::move(*listener)]() mutable { server->Serve(std::move(l)); });
  }
};

Running& running() {
  static Running* r = new Running;  // lives until the process ends: its server never stops
  return *r;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  running();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  Running& r = running();
  r.service.reset();
  std::string request = r.service.expand(fuzzing::bytes(data, size));
  // "@LEN@" stands for the length of everything after the header it is in.
  for (size_t at = request.find("@LEN@"); at != std::string::npos; at = request.find("@LEN@")) {
    const size_t end = request.find("\r\n\r\n", at);
    request.replace(at, 5, std::to_string(end == std::string::npos ? 0 : request.size() - end - 4));
  }

  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) std::abort();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(r.port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
  // A connection the server leaves open after the client has said all it will is a fault.
  timeval limit{.tv_sec = 20, .tv_usec = 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  for (size_t sent = 0; sent < request.size();) {
    const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may close early, as on a malformed header
    sent += static_cast<size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  char buf[16384];
  for (;;) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno == ECONNRESET)) break;
    if (n < 0) {
      std::fprintf(stderr, "the server neither answered nor closed the connection\n");
      std::abort();
    }
  }
  close(fd);
  // The connection's thread may still be unwinding after the close; the next input, and the
  // leak check between inputs, start once it has been joined.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (r.server->CurrentLoad().threads > 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "a connection's thread did not end after its connection closed\n");
      std::abort();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }

  auto outside =
      sys::ReadFile((r.service.share().parent_path() / "outside" / "secret.txt").string());
  if (!outside || *outside != "outside") {
    std::fprintf(stderr, "a request reached the file outside the shared folder\n");
    std::abort();
  }
  return 0;
}
