// The JSON of requests and answers: bodies read leniently and at most 1 MiB, answers as compact
// JSON with a newline and no caching, and one error body {customMessage, statusCode}.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "http/http.h"
#include "sys/dir.h"
#include "util/json.h"

namespace server {

// The fixed error behind every message made by badRequest.
extern const util::Error errBadRequest;
// Asked for a shared folder the link does not have.
extern const util::Error errNoSharedFolder;

// A request the client must change; its message is what the answer shows.
util::Error badRequest(std::string_view message);

void writeJSON(http::ResponseWriter& w, int status, const util::json::Value& value);
void writeJSON(http::ResponseWriter& w, int status, const nlohmann::json& value);
// An answer already written as JSON text, its final newline included.
void writeJSONText(http::ResponseWriter& w, int status, std::string text);
// An answer that describes one item.
void writeEntry(http::ResponseWriter& w, int status, std::string_view id,
                const sys::FileInfo& info);

// An error answer with the message people read.
void writeError(http::ResponseWriter& w, int status, std::string_view message);
// The error answer for `err`, chosen by its cause: an unknown shared folder, a path outside it,
// nothing there, a name taken, a refusal of the system, a bad request. Anything else answers 500
// and is logged with its own text.
void writeErrorFor(http::ResponseWriter& w, const util::Error& err);

// Reads at most 1 MiB of the body and returns its first JSON value.
util::Result<util::json::Value> readJSONValue(http::Request& r);

// Reads the body into `target` with the lenient reading; `target` provides
// `util::Result<> decodeJSON(const util::json::Value&, T&)`.
template <class T>
util::Result<> readJSON(http::Request& r, T& target) {
  auto v = readJSONValue(r);
  if (!v) return std::unexpected(v.error());
  return decodeJSON(*v, target);
}

// A member of a JSON object that is read: its name as written (it matches in any letter case) and
// where its value goes.
struct Member {
  std::string_view name;
  std::variant<std::string*, std::int64_t*, bool*, std::vector<std::string>*> into;
};

// Reads the `members` of the object `v` with the lenient reading; other members are ignored, and
// anything but an object holds none.
util::Result<> decodeMembers(const util::json::Value& v, std::initializer_list<Member> members);

// Reads the body as one JSON object (or null) and its `members` with the lenient reading.
util::Result<> readMembers(http::Request& r, std::initializer_list<Member> members);

// The JSON body of every request that changes a shared folder but the upload; each route uses the
// members it needs.
struct ItemRequest {
  std::string root;
  std::string path;
  std::vector<std::string> paths;
  std::string name;
  std::string toRoot;
  std::string toPath;
  std::string conflict;
  std::vector<std::string> ids;
  bool forever = false;  // "permanent"

  // The items named: `paths`, or `path` alone when `paths` is empty.
  std::vector<std::string> items() const;
};

util::Result<> decodeJSON(const util::json::Value& v, ItemRequest& req);

}  // namespace server
