/*
 * Carries out one blocking HTTP exchange with libcurl. The address is vetted first, then a
 * Transfer on the stack is shared by the write callback, the progress callback and the stop
 * callback, and libcurl runs the request in the calling thread. The callbacks can only break the
 * transfer off, so each leaves a flag in Transfer, and the flags decide afterwards whether the
 * outcome is an error or an answer.
 */
#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "sys/http_client.h"

namespace sys {

const util::Error ErrBadURL("the address cannot be used");

namespace {

struct Transfer {
  size_t maxBody = kMaxResponseBody;
  bool statusOnly = false;
  std::string body;
  bool tooLarge = false;
  bool headerIn = false;  // statusOnly: the transfer was ended at the body's first bytes
  // Atomic because the calling thread is busy inside the transfer, so a stop during it comes from
  // another thread.
  std::atomic<bool> cancelled{false};
};

// Returning less than was offered makes libcurl end the transfer with CURLE_WRITE_ERROR.
size_t onData(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->statusOnly) {
    t->headerIn = true;
    return 0;
  }
  // Checked before appending, so the body never exceeds the limit: with maxBody 10 and 8 bytes
  // held, 2 more fit and 3 are refused.
  if (t->body.size() + size * n > t->maxBody) {
    t->tooLarge = true;
    return 0;
  }
  t->body.append(data, size * n);
  return size * n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->cancelled ? 1 : 0;
}

bool urlUsable(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* scheme = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return false;
  std::string s = scheme;
  curl_free(scheme);
  return s == "http" || s == "https";
}

}  // namespace

util::Result<HttpResponse> HttpClient::Do(const HttpRequest& req, StopContext* stop) const {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (!urlUsable(req.url))
    return std::unexpected(
        util::Error::Wrap(req.method + " " + req.url + ": " + ErrBadURL.message(), ErrBadURL));

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
  if (!h) return util::Fail("cannot start an HTTP request");
  Transfer t;
  t.maxBody = req.maxBody;
  t.statusOnly = req.statusOnly;
  size_t stopID = 0;
  if (stop) stopID = stop->OnStop([&t] { t.cancelled = true; });
  // Declared after `t`, so it is destroyed first and the callback is withdrawn while the Transfer
  // it points to still exists.
  struct Forget {
    StopContext* stop;
    size_t id;
    ~Forget() {
      if (stop) stop->Forget(id);
    }
  } forget{stop, stopID};

  curl_slist* headers = nullptr;
  for (const auto& [k, v] : req.headers)
    headers = curl_slist_append(headers, (k + ": " + v).c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers,
                                                                         curl_slist_free_all);

  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  // An empty POST or PUT still sets a body of size 0. libcurl does not copy these bytes; `req`
  // must outlive the transfer.
  if (!req.body.empty() || req.method == "POST" || req.method == "PUT") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headerList.get());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, req.followRedirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // Without this libcurl never calls onProgress, and a stop would go unnoticed.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

  CURLcode rc = curl_easy_perform(c);
  const std::string what = req.method + " " + req.url + ": ";
  // The flags come before `rc`, which would give only libcurl's general abort or write error.
  if (t.cancelled) return util::Fail(what + "cancelled");
  if (t.tooLarge) return util::Fail(what + "the answer is too large");
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.headerIn))
    return util::Fail(what + curl_easy_strerror(rc));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return HttpResponse{static_cast<int>(status), std::move(t.body)};
}

}  // namespace sys
