/*
 * Looks up and edits header fields, picks query parameters and cookies out of a request, and
 * routes requests to handlers. Handle turns each pattern into a method, a path and a subtree flag;
 * Serve scans all routes for each request and runs the best match, or answers 404 or 405 through
 * Error. The route list has no lock, so it must be complete before requests are served from
 * several threads.
 */
#include <algorithm>
#include <set>

#include "http/http.h"
#include "util/text.h"

namespace http {
std::string Headers::Get(std::string_view name) const {
  for (const auto& [k, v] : fields_)
    if (util::EqualFoldASCII(k, name)) return v;
  return {};
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const auto& f) { return util::EqualFoldASCII(f.first, name); });
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : fields_)
    if (util::EqualFoldASCII(k, name)) out.push_back(v);
  return out;
}

void Headers::Set(std::string_view name, std::string_view value) {
  // Every field of that name goes, so duplicates collapse into one, which moves to the end of the
  // list.
  Del(name);
  Add(name, value);
}

void Headers::Add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
}

void Headers::Del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return util::EqualFoldASCII(f.first, name); });
}

std::string Request::Query(std::string_view key) const {
  std::string_view q = rawQuery;
  // A malformed escape leaves its pair out.
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    // A failed decode gives an empty optional, which equals no key, not even "".
    if (util::PercentDecode(pair.substr(0, eq), true) != key) continue;
    // A pair without "=" has the value "". When the value cannot be decoded the search goes on, so
    // "a=%zz&a=1" yields "1" for a.
    auto v = util::PercentDecode(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
    if (v) return *v;
  }
  return {};
}

std::optional<std::string> Request::Cookie(std::string_view name) const {
  std::vector<std::string> all = Cookies(name);
  if (all.empty()) return std::nullopt;
  return std::move(all.front());
}

std::vector<std::string> Request::Cookies(std::string_view name) const {
  std::vector<std::string> found;
  for (const std::string& line : header.Values("Cookie")) {
    std::string_view rest = line;
    while (!rest.empty()) {
      const size_t semi = rest.find(';');
      const std::string part = util::TrimSpace(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
      const size_t eq = part.find('=');
      // The first "=" splits the pair, so "a=b=c" gives a the value "b=c".
      if (eq == std::string::npos || std::string_view(part).substr(0, eq) != name) continue;
      std::string_view value = std::string_view(part).substr(eq + 1);
      // The size test keeps a lone quote from counting as both ends; it then fails the check
      // below.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      // Bytes from 0x80 up fail whether char is signed (below 0x20) or unsigned (above 0x7e).
      const bool valid = std::all_of(value.begin(), value.end(), [](char c) {
        return c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\';
      });
      if (valid) found.emplace_back(value);
    }
  }
  return found;
}

void Error(ResponseWriter& w, std::string_view text, int status) {
  // A length set for the intended content would not fit this text.
  w.Header().Del("Content-Length");
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  w.Write(std::string(text) + "\n");
}

void NotFound(ResponseWriter& w) {
  Error(w, "404 page not found", 404);
}

void Mux::Handle(std::string_view pattern, Handler h) {
  Route r;
  size_t sp = pattern.find(' ');
  if (sp != std::string_view::npos) {
    r.method = std::string(pattern.substr(0, sp));
    pattern.remove_prefix(sp + 1);
  }
  if (pattern.ends_with("{$}")) {
    // "/{$}" is stored as "/" with `subtree` left false, so it matches the root alone.
    r.path = std::string(pattern.substr(0, pattern.size() - 3));
  } else {
    r.path = std::string(pattern);
    // "/p/" matches itself and everything below, but not "/p".
    r.subtree = r.path.ends_with('/');
  }
  r.handler = std::move(h);
  routes_.push_back(std::move(r));
}

void Mux::Serve(ResponseWriter& w, Request& req) const {
  auto pathMatches = [&](const Route& r) {
    return r.subtree ? req.path.starts_with(r.path) : req.path == r.path;
  };
  auto methodMatches = [&](const Route& r) {
    return r.method.empty() || r.method == req.method ||
           (r.method == "GET" && req.method == "HEAD");
  };
  // Exact paths first, then the longest subtree.
  auto rank = [](const Route& r) { return r.subtree ? r.path.size() : SIZE_MAX; };
  const Route* best = nullptr;
  std::set<std::string> allow;
  bool known = false;
  for (const Route& r : routes_) {
    if (!pathMatches(r)) continue;
    known = true;
    if (!methodMatches(r)) {
      // A route for every method never gets here, so no empty name enters the list.
      allow.insert(r.method);
      if (r.method == "GET") allow.insert("HEAD");
      continue;
    }
    // Only routes whose method fits compete: with "GET /p" and "/", a POST to /p goes to "/" and
    // gets no 405. On equal rank the route added first stays.
    if (!best || rank(r) > rank(*best)) best = &r;
  }
  if (best) {
    best->handler(w, req);
    return;
  }
  if (!known) {
    NotFound(w);
    return;
  }
  std::string list;
  // The set sorts and removes duplicates: GET and POST routes give "GET, HEAD, POST".
  for (const std::string& m : allow) list += (list.empty() ? "" : ", ") + m;
  w.Header().Set("Allow", list);
  Error(w, "Method Not Allowed", 405);
}

Handler Mux::AsHandler() const {
  // Holds a pointer to this Mux, which must outlive the handler and stay where it is.
  return [this](ResponseWriter& w, Request& r) { Serve(w, r); };
}

}  // namespace http
