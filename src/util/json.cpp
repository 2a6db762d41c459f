#include "util/json.h"

#include "util/text.h"

#include <algorithm>
#include <iterator>
#include <optional>

namespace util::json {
namespace {

// Builds the value with repeated members kept in the order of their last appearance, so that
// decoding member by member lets the last one win even when two spellings differ in case.
class Builder : public nlohmann::json_sax<Value> {
 public:
  bool null() override { return put(Value(nullptr)); }
  bool boolean(bool v) override { return put(Value(v)); }
  bool number_integer(number_integer_t v) override { return put(Value(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Value(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Value(v)); }
  bool string(string_t& v) override { return put(Value(v)); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Value::object()); }
  bool key(string_t& k) override {
    key_ = k;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Value::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t pos, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    errorPos_ = pos;
    error_ = ex.what();
    return false;
  }

  Value result;
  std::string error_;
  std::size_t errorPos_ = 0;
  bool done() const { return stack_.empty() && started_; }

 private:
  Value* place(Value v) {
    if (stack_.empty()) {
      result = std::move(v);
      started_ = true;
      return &result;
    }
    Value& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    top.erase(key_);
    top[key_] = std::move(v);
    return &top[key_];
  }
  bool put(Value v) {
    place(std::move(v));
    return true;
  }
  bool open(Value v) {
    stack_.push_back(place(std::move(v)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  std::vector<Value*> stack_;
  std::string key_;
  bool started_ = false;
};

std::string cleanMessage(const std::string& what) {
  // The library's messages start with an internal tag such as "[json.exception.parse_error.101] ".
  auto p = what.find("] ");
  std::string msg = p == std::string::npos ? what : what.substr(p + 2);
  return "invalid JSON: " + msg;
}

constexpr std::string_view kBOM = "\xEF\xBB\xBF";

util::Result<Value> badBOM() {
  return util::Fail("invalid JSON: a byte-order mark is not allowed before the value");
}

template <class It>
util::Result<Value> parseRange(It first, It last, bool strict) {
  Builder b;
  bool ok = nlohmann::json::sax_parse(std::move(first), std::move(last), &b,
                                      nlohmann::json::input_format_t::json, strict);
  if (!ok || !b.done()) {
    if (b.error_.empty()) return util::Fail("invalid JSON: unexpected end of input");
    return util::Fail(cleanMessage(b.error_));
  }
  return std::move(b.result);
}

util::Result<Value> parse(std::string_view text, bool strict) {
  if (text.starts_with(kBOM)) return badBOM();
  return parseRange(text.begin(), text.end(), strict);
}

// A stream's bytes as the parser takes them, one buffer at a time and never past the limit.
class Pull {
 public:
  Pull(const Reader& read, size_t limit) : read_(read), limit_(limit) {}

  // Whether another byte is there, reading when the buffer is used up.
  bool more() {
    if (pos_ < len_) return true;
    if (ended_) return false;
    if (taken_ == limit_) {
      // One byte more tells a value that runs past the limit from one that ends at it.
      char probe;
      end(read_(&probe, 1), true);
      return false;
    }
    auto n = read_(buf_, std::min(sizeof buf_, limit_ - taken_));
    if (!n || *n == 0) return end(n, false);
    pos_ = 0;
    len_ = *n;
    taken_ += *n;
    return true;
  }
  char peek() const { return buf_[pos_]; }
  void next() {
    if (given_ < kBOM.size()) first_[given_] = buf_[pos_];
    ++given_;
    ++pos_;
  }

  bool startsWithBOM() const { return given_ >= kBOM.size() && first_ == kBOM; }
  bool tooLarge = false;
  std::optional<util::Error> failed;

 private:
  bool end(const util::Result<size_t>& n, bool atLimit) {
    ended_ = true;
    if (!n)
      failed = n.error();
    else if (atLimit && *n > 0)
      tooLarge = true;
    return false;
  }

  const Reader& read_;
  const size_t limit_;
  char buf_[16384];
  size_t pos_ = 0, len_ = 0, taken_ = 0, given_ = 0;
  bool ended_ = false;
  std::string first_ = std::string(kBOM.size(), '\0');
};

// The parser's view of a Pull: an input iterator that equals the end once the stream has ended.
struct PullIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  Pull* src = nullptr;  // null for the end
  char operator*() const { return src->peek(); }
  PullIterator& operator++() {
    src->next();
    return *this;
  }
  bool operator==(const PullIterator& o) const { return atEnd() == o.atEnd(); }
  bool atEnd() const { return src == nullptr || !src->more(); }
};

const char* typeName(const Value& v) {
  switch (v.type()) {
    case Value::value_t::object:
      return "object";
    case Value::value_t::array:
      return "array";
    case Value::value_t::string:
      return "string";
    case Value::value_t::boolean:
      return "bool";
    case Value::value_t::null:
      return "null";
    default:
      return "number";
  }
}

}  // namespace

util::Result<Value> ParseDocument(std::string_view text) {
  return parse(text, true);
}

util::Result<Value> ParseFirst(std::string_view text) {
  return parse(text, false);
}

util::Result<Value> ParseFirstFrom(const Reader& read, size_t limit) {
  Pull src(read, limit);
  auto v = parseRange(PullIterator{&src}, PullIterator{}, false);
  if (src.failed) return std::unexpected(*src.failed);
  if (src.tooLarge) return util::Fail("request body too large");
  if (src.startsWithBOM()) return badBOM();
  return v;
}

util::Error TypeError(const Value& v, std::string_view field, std::string_view want) {
  return util::Error("json: cannot read " + std::string(typeName(v)) + " into " +
                     std::string(field) + " of type " + std::string(want));
}

util::Result<> Decode(const Value& v, std::string& out, std::string_view field) {
  if (v.is_null()) return {};
  if (!v.is_string()) return std::unexpected(TypeError(v, field, "string"));
  out = v.get<std::string>();
  return {};
}

util::Result<> Decode(const Value& v, std::int64_t& out, std::string_view field) {
  if (v.is_null()) return {};
  if (v.is_number_integer() && !(v.is_number_unsigned() && v.get<std::uint64_t>() > INT64_MAX)) {
    out = v.get<std::int64_t>();
    return {};
  }
  return std::unexpected(TypeError(v, field, "integer"));
}

util::Result<> Decode(const Value& v, bool& out, std::string_view field) {
  if (v.is_null()) return {};
  if (!v.is_boolean()) return std::unexpected(TypeError(v, field, "bool"));
  out = v.get<bool>();
  return {};
}

util::Result<> Decode(const Value& v, std::vector<std::string>& out, std::string_view field) {
  if (v.is_null()) {
    out.clear();
    return {};
  }
  if (!v.is_array()) return std::unexpected(TypeError(v, field, "list of strings"));
  std::vector<std::string> items;
  for (const Value& e : v) {
    // A null element leaves its place empty, as a null field does.
    if (e.is_null()) {
      items.emplace_back();
      continue;
    }
    if (!e.is_string()) return std::unexpected(TypeError(e, field, "string"));
    items.push_back(e.get<std::string>());
  }
  out = std::move(items);
  return {};
}

util::Result<> ExpectObject(const Value& v, std::string_view record) {
  if (v.is_null() || v.is_object()) return {};
  return std::unexpected(TypeError(v, record, "object"));
}

std::string Compact(const Value& v) {
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// Text that goes into a JSON string as it is: valid UTF-8 without quotes, backslashes or control
// characters.
bool plainText(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto [cp, n] = DecodeRune(s, i);
    if (cp < 0x20 || cp == '"' || cp == '\\') return false;
    i += n;
  }
  return true;
}

}  // namespace

void AppendString(std::string& out, std::string_view s) {
  // Anything that needs escaping or replacing is left to the writer itself, so both agree.
  if (!plainText(s)) {
    out += Compact(Value(std::string(s)));
    return;
  }
  out += '"';
  out += s;
  out += '"';
}

}  // namespace util::json
