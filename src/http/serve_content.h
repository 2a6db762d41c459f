// Serving a file's bytes the way HTTP clients expect of a file: byte ranges (one, or several as
// multipart/byteranges), conditional requests, Last-Modified, the content type, HEAD, and a body
// streamed through a fixed buffer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/http.h"
#include "sys/error.h"

namespace http {

// Random-access content of a known size, such as a file the caller has opened.
class Content {
 public:
  virtual ~Content() = default;
  // Up to `n` bytes from `offset`; 0 at or after the end.
  virtual util::Result<size_t> ReadAt(uint64_t offset, char* buf, size_t n) = 0;
  virtual uint64_t Size() const = 0;
  // The open file behind the content, when there is one, for sending without copying.
  virtual std::optional<sys::BorrowedHandle> NativeFile() const { return std::nullopt; }
};

// The content type for a name, "" when the name says nothing (the caller's extension table).
using TypeOf = std::function<std::string(std::string_view name)>;

// Answers `r` with `content`, named `name` and last changed at `modtime` (the Unix epoch means
// unknown: then no Last-Modified and no date conditions).
//
// In order: Last-Modified; If-Match, else If-Unmodified-Since (412); If-None-Match, else
// If-Modified-Since (304 for GET and HEAD); then Range, honoured only while If-Range holds. An
// If-Range or If-Match entity tag is compared with an ETag the caller put into the answer.
// Content-Type is the caller's when already set, else `typeOf(name)`, else sniffed from the first
// 512 bytes. An unsatisfiable range answers 416 with "Content-Range: bytes */size". The whole
// content answers a Range in another unit than bytes, and ranges that together ask for more than
// the whole or are more than 100; ranges that overlap or touch are sent as one.
//
// Returns an error when the content could not be read or the client went away. When
// w.HeaderWritten() is still false, nothing was sent and the headers are as the caller left
// them, so the caller answers the failure; otherwise the answer was cut short (the declared
// Content-Length is never reached, so the connection closes).
util::Result<> ServeContent(ResponseWriter& w, const Request& r, std::string_view name,
                            std::chrono::system_clock::time_point modtime, Content& content,
                            const TypeOf& typeOf = {});

// "Sun, 06 Nov 1994 08:49:37 GMT", in whole seconds.
std::string FormatHTTPTime(std::chrono::system_clock::time_point t);

// Reads the three date forms HTTP allows: "Sun, 06 Nov 1994 08:49:37 GMT",
// "Sunday, 06-Nov-94 08:49:37 GMT" and "Sun Nov  6 08:49:37 1994"; nullopt otherwise.
std::optional<std::chrono::system_clock::time_point> ParseHTTPTime(std::string_view text);

}  // namespace http
