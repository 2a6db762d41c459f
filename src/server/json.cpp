// The JSON conventions of every answer: compact JSON with a newline, no caching, and one error
// body {customMessage, statusCode}.
#include "paths/paths.h"
#include "server/messages.h"
#include "server/server.h"
#include "sys/fileops.h"

namespace server {

// failErr recognises these two with Is, so an error has to wrap one of them to get its status; a
// similar text is not enough.
const util::Error errBadRequest("bad request");
const util::Error errNoSharedFolder("no such shared folder");

namespace {
// 1 << 20 is 1,048,576 bytes, the limit readJSONValue hands to the parser.
constexpr size_t kBodyLimit = 1 << 20;
constexpr std::string_view kBadRequestPrefix = "bad request: ";
}  // namespace

// badRequest("no name") carries "bad request: no name"; failErr cuts the prefix off again, so the
// client reads "no name" with status 400.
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

void writeJSON(http::ResponseWriter& w, int status, const nlohmann::json& value) {
  writeJSON(w, status, util::json::Value(value));
}

void fail(http::ResponseWriter& w, int status, std::string_view message) {
  nlohmann::json body = {{"customMessage", message}, {"statusCode", status}};
  writeJSON(w, status, body);
}

// The first match wins. Recognised kinds get a fixed text, and only a bad request passes its own
// text on; whatever is left becomes a 500 with a general message, so the details of an unexpected
// error stay out of the answer.
void failErr(http::ResponseWriter& w, const util::Error& err) {
  if (err.Is(errNoSharedFolder)) return fail(w, 404, msg::kNoRoot);
  if (err.Is(paths::ErrOutside)) return fail(w, 403, msg::kOutside);
  // A path longer than the system takes names nothing that exists.
  if (sys::IsNotExist(err) || sys::IsNameTooLong(err)) return fail(w, 404, msg::kNotFound);
  if (sys::IsExist(err)) return fail(w, 409, msg::kExists);
  if (sys::IsPermission(err) || err.Is(sys::ErrNotRegular)) return fail(w, 403, msg::kDenied);
  if (!err.Is(errBadRequest)) return fail(w, 500, msg::kFailed);
  std::string_view text = err.message();
  // The bare errBadRequest has no colon after its words, so its text goes out whole.
  if (text.starts_with(kBadRequestPrefix)) text.remove_prefix(kBadRequestPrefix.size());
  fail(w, 400, text);
}

util::Result<util::json::Value> readJSONValue(http::Request& r) {
  return util::json::ParseFirstFrom([&](char* buf, size_t n) { return r.body->Read(buf, n); },
                                    kBodyLimit);
}

}  // namespace server
