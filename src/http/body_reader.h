// A request's body as the handler reads it: straight from the socket into the caller's buffer
// when its length was declared, through the parser's framing when it is chunked, or from the
// socket into a file inside the kernel. Every wait for the client keeps the body's pace.
#pragma once

#include <boost/beast/http.hpp>

#include <cstdint>
#include <optional>

#include "http/admission.h"
#include "http/conn.h"
#include "http/http.h"

namespace http::detail {

using RequestParser = beast::http::request_parser<beast::http::buffer_body>;

class BodyReader : public Body {
 public:
  BodyReader(Conn& c, RequestParser& p, bool expectContinue, const Server::Options& o);

  util::Result<size_t> Read(char* buf, size_t n) override;
  std::optional<util::Result<std::uint64_t>> ReceiveInto(sys::BorrowedHandle file) override;

  bool done() const { return remaining_ ? *remaining_ == 0 : p_.is_done(); }

  // Drops the rest of the body when all of it has already arrived, without waiting for anything.
  bool dropArrived();

  // After an answer that ends the connection: drops what the client still sends of the body, up
  // to a limit, so that closing does not reset the connection before the answer is read. A
  // client that waits for "100 Continue" sends nothing more and is not asked to.
  void linger();

 private:
  // The body's clock starts when the handler first asks for it, not with the header: a handler
  // that does other work first never makes its client look slow.
  void begin();

  // Runs `read`, a read of the client's bytes that waits for them when none have come, with the
  // deadline that keeps the body's pace.
  template <class ReadFn>
  beast::error_code waitClient(ReadFn read);

  // Books `n` new bytes of the body, and the time waited for them.
  void progress(std::uint64_t n);

  util::Result<size_t> fail(beast::error_code ec);
  util::Result<size_t> readDirect(char* buf, size_t n);

  Conn& c_;
  RequestParser& p_;
  bool expectContinue_;
  bool failed_ = false;
  std::optional<std::uint64_t> remaining_;
  BodyPace pace_;
  bool begun_ = false;
  Clock::duration waitedNow_{};  // waited since the last bytes were booked
};

}  // namespace http::detail
