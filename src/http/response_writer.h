// The HTTP/1.1 answer a handler writes: the header held back until the first body bytes (so a
// small answer leaves in one write with its length), chunked when the length is not known, and a
// file's bytes sent from the kernel where the platform can.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/conn.h"
#include "http/http.h"

namespace http::detail {

class Writer : public ResponseWriter {
 public:
  Writer(Conn& c, unsigned version, bool head) : c_(c), version_(version), head_(head) {}

  Headers& Header() override { return header_; }
  bool HeaderWritten() const override { return status_ != 0; }
  void WriteHeader(int status) override {
    if (status_ == 0) status_ = status < 100 || status > 999 ? 500 : status;
  }
  bool Write(std::string_view data) override;
  std::optional<bool> SendFile(sys::BorrowedHandle file, std::uint64_t offset,
                               std::uint64_t length) override;

  // Completes the answer after the handler; false when the connection cannot carry another one.
  bool finish(bool closeAfter);
  bool failed() const { return failed_; }

 private:
  void commit(bool final);
  void send(std::string_view data);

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

// The answer to a request that never reached a handler, on a connection that closes after it.
void PlainError(Conn& c, int status, std::string_view reason);

}  // namespace http::detail
