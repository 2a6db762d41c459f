#include <windows.h>

#include <winhttp.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "sys/http_client.h"
#include "sys/utf16.h"

namespace sys {

const util::Error ErrBadURL("the address cannot be used");

namespace {

class Internet {
 public:
  explicit Internet(HINTERNET h = nullptr) : h_(h) {}
  Internet(const Internet&) = delete;
  Internet& operator=(const Internet&) = delete;
  ~Internet() {
    if (h_) WinHttpCloseHandle(h_);
  }
  HINTERNET get() const { return h_; }
  HINTERNET release() { return std::exchange(h_, nullptr); }

 private:
  HINTERNET h_;
};

util::Error lastError(const std::string& what) {
  // Taken first: copying the context may run code that sets the thread's last error again.
  const DWORD code = GetLastError();
  return SystemError(what, {static_cast<int>(code), std::system_category()});
}

}  // namespace

util::Result<HttpResponse> HttpClient::Do(const HttpRequest& req, StopContext* stop) const {
  const std::string what = req.method + " " + req.url;
  std::wstring url = Widen(req.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength =
      static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts) ||
      (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS))
    return std::unexpected(util::Error::Wrap(what + ": " + ErrBadURL.message(), ErrBadURL));
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  // The system's proxy settings where the system can find them (Windows 8.1 and later).
  HINTERNET hs = WinHttpOpen(L"OrvaneConnect", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (!hs)
    hs = WinHttpOpen(L"OrvaneConnect", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                     WINHTTP_NO_PROXY_BYPASS, 0);
  Internet session(hs);
  if (!session.get()) return std::unexpected(lastError(what));
  const int ms = static_cast<int>(timeout_.count());
  WinHttpSetTimeouts(session.get(), ms, ms, ms, ms);
  Internet connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection.get()) return std::unexpected(lastError(what));
  Internet request(
      WinHttpOpenRequest(connection.get(), Widen(req.method).c_str(), path.c_str(), nullptr,
                         WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                         parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
  if (!request.get()) return std::unexpected(lastError(what));

  // The whole exchange has one deadline, and the stop ends it early: a watcher closes the request
  // handle, which makes the pending call return.
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false, cut = false, stopped = false;
  size_t stopID = stop ? stop->OnStop([&] {
    std::lock_guard lock(mu);
    stopped = true;
    cv.notify_all();
  })
                       : 0;
  std::thread watcher([&, deadline = std::chrono::steady_clock::now() + timeout_] {
    std::unique_lock lock(mu);
    cv.wait_until(lock, deadline, [&] { return finished || stopped; });
    if (!finished) {
      cut = true;
      WinHttpCloseHandle(request.release());
    }
  });
  auto done = [&] {
    {
      std::lock_guard lock(mu);
      finished = true;
    }
    cv.notify_all();
    watcher.join();
    if (stop) stop->Forget(stopID);
  };

  std::wstring headers;
  for (const auto& [k, v] : req.headers) headers += Widen(k) + L": " + Widen(v) + L"\r\n";
  HttpResponse res;
  std::optional<util::Error> failure;
  HINTERNET h = request.get();
  if (!WinHttpSendRequest(
          h, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
          static_cast<DWORD>(headers.size()),
          req.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(req.body.data()),
          static_cast<DWORD>(req.body.size()), static_cast<DWORD>(req.body.size()), 0) ||
      !WinHttpReceiveResponse(h, nullptr)) {
    failure = lastError(what);
  } else {
    DWORD status = 0, size = sizeof status;
    WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    res.status = static_cast<int>(status);
    char buf[16384];
    while (!req.statusOnly) {
      DWORD n = 0;
      if (!WinHttpReadData(h, buf, sizeof buf, &n)) {
        failure = lastError(what);
        break;
      }
      if (n == 0) break;
      if (res.body.size() + n > req.maxBody) {
        failure = util::Error(what + ": the answer is too large");
        break;
      }
      res.body.append(buf, n);
    }
  }
  done();
  if (cut) return util::Fail(what + (stopped ? ": cancelled" : ": timed out"));
  if (failure) return std::unexpected(*failure);
  return res;
}

}  // namespace sys
