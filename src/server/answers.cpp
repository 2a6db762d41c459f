/*
 * Turns request bodies into typed values and results into JSON answers. Bodies are read up to a
 * limit, parsed, and their members matched by name to the caller's variables. Answers, whether a
 * value, an item or an error, end in one function that sets the headers and writes the text.
 * Failures travel as errors whose cause, not wording, picks the status.
 */
#include "server/answers.h"

#include "paths/paths.h"
#include "server/items.h"
#include "server/messages.h"
#include "sys/fileops.h"
#include "sys/log.h"
#include "util/text.h"

namespace server {

const util::Error errBadRequest("bad request");
const util::Error errNoSharedFolder("no such shared folder");

namespace {
constexpr size_t kBodyLimit = 1 << 20;
// Shared by badRequest, which puts it in front, and writeErrorFor, which takes it off, so both
// must use the same text.
constexpr std::string_view kBadRequestPrefix = "bad request: ";
}  // namespace

// Wrapping errBadRequest is what lets writeErrorFor recognise the error and show its message with
// a 400.
util::Error badRequest(std::string_view message) {
  return util::Error::Wrap(std::string(kBadRequestPrefix) + std::string(message), errBadRequest);
}

void writeJSONText(http::ResponseWriter& w, int status, std::string text) {
  w.Header().Set("Content-Type", "application/json; charset=utf-8");
  w.Header().Set("Cache-Control", "no-store");
  w.WriteHeader(status);
  w.Write(text);
}

void writeJSON(http::ResponseWriter& w, int status, const util::json::Value& value) {
  writeJSONText(w, status, util::json::Compact(value) + "\n");
}

// nlohmann::json sorts members by name, so bodies passed here list them alphabetically, not in the
// order written in the code.
void writeJSON(http::ResponseWriter& w, int status, const nlohmann::json& value) {
  writeJSON(w, status, util::json::Value(value));
}

void writeEntry(http::ResponseWriter& w, int status, std::string_view id,
                const sys::FileInfo& info) {
  std::string text;
  appendEntry(text, id, info);
  writeJSONText(w, status, std::move(text) + "\n");
}

void writeError(http::ResponseWriter& w, int status, std::string_view message) {
  nlohmann::json body = {{"customMessage", message}, {"statusCode", status}};
  writeJSON(w, status, body);
}

// The first matching cause decides. Only errors made from errBadRequest pass the 500 branch and
// reach the client with their own text.
void writeErrorFor(http::ResponseWriter& w, const util::Error& err) {
  if (err.Is(errNoSharedFolder)) return writeError(w, 404, msg::kNoRoot);
  if (err.Is(paths::ErrOutside)) return writeError(w, 403, msg::kOutside);
  // A path longer than the system takes names nothing that exists.
  if (sys::IsNotExist(err) || sys::IsNameTooLong(err)) return writeError(w, 404, msg::kNotFound);
  if (sys::IsExist(err)) return writeError(w, 409, msg::kExists);
  if (sys::IsPermission(err) || err.Is(sys::ErrNotRegular)) return writeError(w, 403, msg::kDenied);
  if (!err.Is(errBadRequest)) {
    // The answer says only that it failed: the system's own words are kept here.
    sys::Log("request failed: " + err.message());
    return writeError(w, 500, msg::kFailed);
  }
  std::string_view text = err.message();
  if (text.starts_with(kBadRequestPrefix)) text.remove_prefix(kBadRequestPrefix.size());
  writeError(w, 400, text);
}

util::Result<util::json::Value> readJSONValue(http::Request& r) {
  return util::json::ParseFirstFrom([&](char* buf, size_t n) { return r.body->Read(buf, n); },
                                    kBodyLimit);
}

std::vector<std::string> ItemRequest::items() const {
  // With both given, `paths` wins: path "a" and paths "b", "c" yield b and c. With neither, the
  // list is empty and callers must expect that.
  if (paths.empty() && !path.empty()) return {path};
  return paths;
}

// A member that is absent leaves its target untouched, so callers set defaults beforehand. Keys
// differing only in case, such as "id" and "ID", write the same target and the later one stands.
// The first value that does not decode ends the reading, with earlier targets already filled.
util::Result<> decodeMembers(const util::json::Value& v, std::initializer_list<Member> members) {
  if (!v.is_object()) return {};
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string key = util::FoldName(it.key());
    for (const Member& m : members) {
      if (key != util::FoldName(m.name)) continue;
      auto decoded = std::visit(
          [&](auto* out) { return util::json::Decode(it.value(), *out, m.name); }, m.into);
      if (!decoded) return decoded;
    }
  }
  return {};
}

util::Result<> readMembers(http::Request& r, std::initializer_list<Member> members) {
  auto v = readJSONValue(r);
  if (!v) return std::unexpected(v.error());
  // Needed because decodeMembers quietly accepts a value that is not an object.
  if (auto object = util::json::ExpectObject(*v, "request"); !object) return object;
  return decodeMembers(*v, members);
}

util::Result<> decodeJSON(const util::json::Value& v, ItemRequest& req) {
  if (auto r = util::json::ExpectObject(v, "item request"); !r) return r;
  return decodeMembers(v, {{"root", &req.root},
                           {"path", &req.path},
                           {"paths", &req.paths},
                           {"name", &req.name},
                           {"toRoot", &req.toRoot},
                           {"toPath", &req.toPath},
                           {"conflict", &req.conflict},
                           {"ids", &req.ids},
                           {"permanent", &req.forever}});
}

}  // namespace server
