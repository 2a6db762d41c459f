// The lenient JSON reading every input of the program shares: member names matched without regard
// to case, unknown members ignored, the last of a repeated member winning, null leaving a field as
// it was, a value of the wrong type failing the whole reading.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/error.h"

namespace util::json {

using Value = nlohmann::ordered_json;

// One whole JSON text; anything but white space after the value, or a byte-order mark, fails.
util::Result<Value> ParseDocument(std::string_view text);

// The first JSON value of `text`; whatever follows it is not looked at.
util::Result<Value> ParseFirst(std::string_view text);

// Fills a buffer with the next bytes of a stream: how many, 0 at its end.
using Reader = std::function<util::Result<size_t>(char* buf, size_t n)>;

// The first JSON value of a stream, read only as far as the value goes, so a sender that keeps
// the rest back or never sends it delays nothing. At most `limit` bytes are taken: a value that
// runs past them fails with "request body too large". A failed read is returned as it is.
util::Result<Value> ParseFirstFrom(const Reader& read, size_t limit);

// Decoding helpers: each fills `out` from `v`, leaves it alone for null, and fails with a message
// naming `field` for a value of another type.
util::Result<> Decode(const Value& v, std::string& out, std::string_view field);
util::Result<> Decode(const Value& v, std::int64_t& out, std::string_view field);
util::Result<> Decode(const Value& v, bool& out, std::string_view field);
util::Result<> Decode(const Value& v, std::vector<std::string>& out, std::string_view field);

// Fails unless `v` is an object or null (null decodes to nothing).
util::Result<> ExpectObject(const Value& v, std::string_view record);

util::Error TypeError(const Value& v, std::string_view field, std::string_view want);

// Compact JSON, as answers are written (no trailing newline).
std::string Compact(const Value& v);

// Appends `s` as a JSON string, written exactly as Compact writes it.
void AppendString(std::string& out, std::string_view s);

}  // namespace util::json
