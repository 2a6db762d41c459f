// Outgoing HTTP: the backend, the version file. One small interface; the system's own stack below
// it (WinHTTP on Windows, libcurl elsewhere), so TLS uses the system's certificates.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "sys/error.h"
#include "sys/stop.h"

namespace sys {

inline constexpr size_t kMaxResponseBody = 4 << 20;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // A longer answer fails with "the answer is too large".
  size_t maxBody = kMaxResponseBody;
  // When only the status matters: the exchange ends once the answer's header is in, so no body,
  // however large or slow, can hold it up.
  bool statusOnly = false;
  // Off, a redirect is the answer itself: what is sent (a link's secret) and what is trusted (the
  // signing keys) stay with the address they were meant for. On, up to 10 redirects are
  // followed, over http or https.
  bool followRedirects = false;
};

struct HttpResponse {
  int status = 0;
  std::string body;
};

// The request could not be made at all (an address that does not parse, another scheme).
extern const util::Error ErrBadURL;

class HttpClient {
 public:
  // `timeout` bounds each whole exchange, the answer's body included.
  explicit HttpClient(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  // Sends the request and reads the answer (at most `maxBody` of body). Ends early with an error
  // when `stop` stops.
  util::Result<HttpResponse> Do(const HttpRequest& request, StopContext* stop = nullptr) const;

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace sys
