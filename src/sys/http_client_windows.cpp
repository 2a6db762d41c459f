#include <windows.h>

#include <winhttp.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "sys/http_client.h"
#include "sys/owned.h"
#include "sys/utf16.h"

namespace sys {

const util::Error ErrBadURL("the address cannot be used");

namespace {

struct InternetClose {
  using Value = HINTERNET;
  static constexpr Value none() noexcept { return nullptr; }
  static bool close(Value h) noexcept { return WinHttpCloseHandle(h) != 0; }
};
using Internet = Owned<InternetClose>;

util::Error lastError(const std::string& what) {
  // Taken first: copying the context may run code that sets the thread's last error again.
  const DWORD code = GetLastError();
  return SystemError(what, {static_cast<int>(code), std::system_category()});
}

// One request in the system's asynchronous mode: its callback reports each step here, and the
// calling thread waits for the step, the deadline or the stop. A blocking call may not return when
// its handle is closed under it, and a step in progress may outlive the close, so what the system
// may still touch (the body sent, the buffer read into, this record) belongs to the request handle
// until its last callback.
struct Exchange {
  std::string body;
  char buf[16384];
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;     // the step waited for has completed
  DWORD bytes = 0;       // read by that step
  DWORD error = 0;       // the step failed with this code
  bool stopped = false;  // the stop came
  bool closed = false;   // the request handle is gone: no callback comes any more
};

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* owner = reinterpret_cast<std::shared_ptr<Exchange>*>(context);
  if (!owner) return;
  const std::shared_ptr<Exchange> x = *owner;
  // The last callback of the handle: its share of the record goes.
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) delete owner;
  std::lock_guard lock(x->mu);
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      x->done = true;
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      x->bytes = length;
      x->done = true;
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      x->error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
      x->done = true;
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      x->closed = true;
      break;
    default:
      return;
  }
  // Under the lock: the waiter may return and free the exchange as soon as it sees the change.
  x->cv.notify_all();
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
                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  if (!hs)
    hs = WinHttpOpen(L"OrvaneConnect", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                     WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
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
  if (!req.followRedirects) {
    DWORD feature = WINHTTP_DISABLE_REDIRECTS;
    if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof feature))
      return std::unexpected(lastError(what));
  }
  const auto shared = std::make_shared<Exchange>();
  Exchange& x = *shared;
  x.body = req.body;
  auto* owner = new std::shared_ptr<Exchange>(shared);
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(owner);
  if (WinHttpSetStatusCallback(
          request.get(), onStatus,
          WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
          0) == WINHTTP_INVALID_STATUS_CALLBACK ||
      !WinHttpSetOption(request.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
    util::Error e = lastError(what);
    // Without the context no callback can free it.
    WinHttpSetStatusCallback(request.get(), nullptr, 0, 0);
    delete owner;
    return std::unexpected(e);
  }

  // The handle's own callback frees its share of the exchange once the system is done with it,
  // which may be after this call returned.
  auto close = [&] { WinHttpCloseHandle(request.release()); };
  size_t stopID = stop ? stop->OnStop([&x] {
    std::lock_guard lock(x.mu);
    x.stopped = true;
    x.cv.notify_all();
  })
                       : 0;
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  bool cut = false;
  std::optional<util::Error> failure;
  // Starts one step and waits for it; false when it failed or was cut.
  auto step = [&](const auto& start) {
    {
      std::lock_guard lock(x.mu);
      x.done = false;
      x.bytes = 0;
      x.error = 0;
    }
    if (!start()) {
      failure = lastError(what);
      return false;
    }
    std::unique_lock lock(x.mu);
    x.cv.wait_until(lock, deadline, [&] { return x.done || x.stopped; });
    if (!x.done) {
      cut = true;
      return false;
    }
    if (x.error) {
      failure = SystemError(what, {static_cast<int>(x.error), std::system_category()});
      return false;
    }
    return true;
  };

  std::wstring headers;
  for (const auto& [k, v] : req.headers) headers += Widen(k) + L": " + Widen(v) + L"\r\n";
  HttpResponse res;
  HINTERNET h = request.get();
  const bool answered =
      step([&] {
        return WinHttpSendRequest(
            h, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
            static_cast<DWORD>(headers.size()),
            x.body.empty() ? WINHTTP_NO_REQUEST_DATA : x.body.data(),
            static_cast<DWORD>(x.body.size()), static_cast<DWORD>(x.body.size()), context);
      }) &&
      step([&] { return WinHttpReceiveResponse(h, nullptr); });
  if (answered) {
    DWORD status = 0, size = sizeof status;
    WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    res.status = static_cast<int>(status);
    while (!req.statusOnly) {
      if (!step([&] { return WinHttpReadData(h, x.buf, sizeof x.buf, nullptr); })) break;
      if (x.bytes == 0) break;
      if (res.body.size() + x.bytes > req.maxBody) {
        failure = util::Error(what + ": the answer is too large");
        break;
      }
      res.body.append(x.buf, x.bytes);
    }
  }
  close();
  bool stopped = false;
  {
    std::lock_guard lock(x.mu);
    stopped = x.stopped;
  }
  if (stop) stop->Forget(stopID);
  if (cut) return util::Fail(what + (stopped ? ": cancelled" : ": timed out"));
  if (failure) return std::unexpected(*failure);
  return res;
}

}  // namespace sys
