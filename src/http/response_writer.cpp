/*
 * Builds one HTTP/1.1 or 1.0 answer on a connection. Write gathers bytes in pending_ until they
 * pass the buffer limit or the handler ends; commit then settles how the body's end is marked and
 * sends the header once, and later bytes go out through send or SendFile. finish must run last,
 * since it sends whatever is still held and the closing chunk. After a failed socket write,
 * failed_ stays set and later writes are refused.
 */
#include "http/response_writer.h"

#include <boost/beast/http/status.hpp>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "http/serve_content.h"

namespace http::detail {

namespace {

// What is held back of an answer before its header goes out, so that a small answer leaves in
// one write with its length.
constexpr size_t kResponseBuffer = 4096;

// Answers with status 1xx, 204 and 304 end at the header, so body bytes after it would be read as
// the next answer.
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

}  // namespace

bool Writer::Write(std::string_view data) {
  if (status_ == 0) WriteHeader(200);
  if (failed_ || !bodyAllowed(status_)) return false;
  if (declared_ >= 0 && written_ + static_cast<int64_t>(data.size()) > declared_) return false;
  written_ += static_cast<int64_t>(data.size());
  // The bytes of a HEAD answer are counted but not sent, so finish can still state the length.
  if (head_) return true;
  if (!committed_) {
    pending_.append(data);
    // Exactly 4096 bytes still wait; one more sends the header before the total is known.
    if (pending_.size() > kResponseBuffer) commit(false);
    return !failed_;
  }
  send(data);
  return !failed_;
}

std::optional<bool> Writer::SendFile(sys::BorrowedHandle file, std::uint64_t offset,
                                     std::uint64_t length) {
  // Raw file bytes cannot go into a chunked body without size lines. Returning before anything is
  // touched lets the caller fall back to Write.
  if (head_ || chunked_ || failed_) return std::nullopt;
  if (status_ == 0) WriteHeader(200);
  if (!committed_) commit(false);
  if (failed_) return false;
  if (declared_ >= 0 && written_ + static_cast<int64_t>(length) > declared_) return false;
  // Release undoes this hold on every way out, early returns included.
  HoldPartialSegments(c_.socket.native_handle(), true);
  // A socket cut meanwhile is closed, and its number may be another connection's by then.
  struct Release {
    tcp::socket& socket;
    ~Release() {
      if (socket.is_open())
        HoldPartialSegments(static_cast<std::uintptr_t>(socket.native_handle()), false);
    }
  } release{c_.socket};
  while (length > 0) {
    int error = 0;
    std::int64_t n = SendFileChunk(c_.socket.native_handle(), file, offset, length, error);
    if (n == -2) return std::nullopt;  // nothing sent: the platform has no such call
    if (n < 0) {
      // The header has gone out, so no other answer can replace this one.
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
      // Bytes are still owed here; an answer whose last byte has just gone out counts as complete
      // despite the cut.
      failed_ = true;
      return false;
    }
  }
  return true;
}

bool Writer::finish(bool closeAfter) {
  // Reaches the client only if commit has not run yet; a header already sent stays as it was.
  closeAfter_ = closeAfter;
  if (status_ == 0) WriteHeader(200);
  // The whole body is still held or was only counted, so its length is known.
  if (!committed_) commit(true);
  if (chunked_ && !failed_) {
    if (c_.write("0\r\n\r\n")) failed_ = true;
  }
  // The client would wait for the missing bytes and take the next answer for them. A HEAD answer
  // owes none.
  if (declared_ >= 0 && written_ < declared_ && !head_) return false;
  return !failed_ && !closeDelimited_;
}

void Writer::commit(bool final) {
  // Set before the write, so a header that fails to go out is not sent again.
  committed_ = true;
  std::string cl = header_.Get("Content-Length");
  if (!cl.empty()) {
    char* end = nullptr;
    long long v = std::strtoll(cl.c_str(), &end, 10);
    if (end && *end == '\0' && v >= 0) {
      declared_ = v;
    } else {
      // A value such as "12x" or "-1" is dropped, and the answer is framed as if no length had
      // been given.
      header_.Del("Content-Length");
    }
  }
  const bool allowed = bodyAllowed(status_);
  if (!allowed) {
    header_.Del("Content-Length");
    header_.Del("Transfer-Encoding");
  } else if (declared_ < 0) {
    if (final) {
      // A HEAD handler that wrote nothing gets no length, since 0 would claim that the content is
      // empty.
      if (!head_ || written_ > 0) header_.Set("Content-Length", std::to_string(written_));
    } else if (version_ >= 11) {
      chunked_ = true;
      header_.Set("Transfer-Encoding", "chunked");
    } else {
      // HTTP/1.0 has no chunks, so closing the connection marks the body's end.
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
  std::string_view reason = beast::http::obsolete_reason(static_cast<beast::http::status>(status_));
  out += reason == "<unknown-status>" ? std::string("status code ") + std::to_string(status_)
                                      : std::string(reason);
  out += "\r\n";
  for (const auto& [k, v] : header_.All()) {
    // A name with a space, colon or control character would break the header's syntax, so the
    // whole field is left out.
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
  // Only a chunked answer still has pending bytes here; they become its first chunk.
  if (!head_ && allowed && !pending_.empty()) send(pending_);
  pending_.clear();
}

void Writer::send(std::string_view data) {
  // An empty chunk would end the body early.
  if (data.empty() || failed_) return;
  if (chunked_) {
    char size[32];
    // The size is in hex: 4097 bytes are announced as "1001".
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    std::array<asio::const_buffer, 3> bufs{asio::buffer(size, std::strlen(size)),
                                           asio::buffer(data.data(), data.size()),
                                           asio::buffer("\r\n", 2)};
    if (c_.writeBuffers(bufs)) failed_ = true;
    return;
  }
  if (c_.write(data)) failed_ = true;
}

// Writes to the connection without a Writer. The same text, such as "400 Bad Request", ends the
// status line and forms the body, and the close marks its end in place of a length.
void PlainError(Conn& c, int status, std::string_view reason) {
  std::string body = std::to_string(status) + " " + std::string(reason);
  c.write("HTTP/1.1 " + body +
          "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" + body);
}

}  // namespace http::detail
