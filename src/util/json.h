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

#include "sys/error.h"

namespace util::json {

using Value = nlohmann::ordered_json;

// One whole JSON text; anything but white space after the value, or a byte-order mark, fails.
sys::Result<Value> ParseDocument(std::string_view text);

// The first JSON value of `text`; whatever follows it is not looked at.
sys::Result<Value> ParseFirst(std::string_view text);

// Fills a buffer with the next bytes of a stream: how many, 0 at its end.
using Reader = std::function<sys::Result<size_t>(char* buf, size_t n)>;

// The first JSON value of a stream, read only as far as the value goes, so a sender that keeps
// the rest back or never sends it delays nothing. At most `limit` bytes are taken: a value that
// runs past them fails with "request body too large". A failed read is returned as it is.
sys::Result<Value> ParseFirstFrom(const Reader& read, size_t limit);

// The name of a member as the record's field names are compared: ASCII letters and the two
// non-ASCII letters that fold to ASCII ones (Kelvin sign, long s) in lower case.
std::string FoldName(std::string_view name);

// Decoding helpers: each fills `out` from `v`, leaves it alone for null, and fails with a message
// naming `field` for a value of another type.
sys::Result<> Decode(const Value& v, std::string& out, std::string_view field);
sys::Result<> Decode(const Value& v, std::int64_t& out, std::string_view field);
sys::Result<> Decode(const Value& v, bool& out, std::string_view field);
sys::Result<> Decode(const Value& v, std::vector<std::string>& out, std::string_view field);

// Fails unless `v` is an object or null (null decodes to nothing).
sys::Result<> ExpectObject(const Value& v, std::string_view record);

sys::Error TypeError(const Value& v, std::string_view field, std::string_view want);

// Compact JSON, as answers are written (no trailing newline).
std::string Compact(const Value& v);

// Appends `s` as a JSON string, written exactly as Compact writes it.
void AppendString(std::string& out, std::string_view s);

}  // namespace util::json
