#include "http/dial.h"

#include <boost/asio.hpp>

namespace http {

bool Dial(const std::string& hostPort, std::chrono::milliseconds timeout) {
  namespace asio = boost::asio;
  size_t colon = hostPort.rfind(':');
  if (colon == std::string::npos) return false;
  boost::system::error_code ec;
  auto addr = asio::ip::make_address(hostPort.substr(0, colon), ec);
  if (ec) return false;
  int port = std::atoi(hostPort.c_str() + colon + 1);
  if (port <= 0 || port > 65535) return false;
  asio::io_context ioc;
  asio::ip::tcp::socket s(ioc);
  bool connected = false;
  asio::steady_timer timer(ioc, timeout);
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

}  // namespace http
