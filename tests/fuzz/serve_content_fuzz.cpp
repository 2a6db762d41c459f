// Range and the conditional header fields over a file's content. The input is the request's
// method on its first line and then "Name: value" lines; an answer's body always has the length
// its header declares.
#include <cstdint>
#include <cstdlib>

#include "fixture.h"
#include "http/serve_content.h"

namespace {

class Text : public http::Content {
 public:
  explicit Text(std::string data) : data_(std::move(data)) {}
  util::Result<size_t> ReadAt(uint64_t offset, char* buf, size_t n) override {
    if (offset >= data_.size()) return size_t{0};
    const size_t k = std::min<uint64_t>(n, data_.size() - offset);
    std::copy_n(data_.data() + offset, k, buf);
    return k;
  }
  uint64_t Size() const override { return data_.size(); }

 private:
  std::string data_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string text = fuzzing::bytes(data, size);
  size_t end = text.find('\n');
  std::string method = text.substr(0, end);
  if (method != "HEAD") method = "GET";
  fuzzing::StringBody none("");
  http::Request r = fuzzing::makeRequest(method, "/file", &none);
  while (end != std::string::npos) {
    const size_t start = end + 1;
    end = text.find('\n', start);
    const std::string line = text.substr(start, end == std::string::npos ? end : end - start);
    const size_t colon = line.find(':');
    if (colon != std::string::npos)
      r.header.Add(line.substr(0, colon), line.substr(colon + 1 + (line[colon + 1] == ' ')));
  }
  // 1000 bytes that change every 100, last changed a second before the service's clock.
  std::string content;
  for (int i = 0; i < 1000; ++i) content.push_back(static_cast<char>('a' + i / 100));
  Text file(content);
  fuzzing::Recorder w;
  w.header.Set("ETag", "\"v1\"");
  auto served =
      http::ServeContent(w, r, "report.txt", fuzzing::kNow - std::chrono::seconds(1), file,
                         [](std::string_view) { return std::string("text/plain"); });
  if (!served) std::abort();  // the content is always readable and the writer never fails
  const std::string length = w.header.Get("Content-Length");
  if (method == "GET" && !length.empty() && std::to_string(w.body.size()) != length) std::abort();
  switch (w.status) {
    case 200:
      if (method == "GET" && w.body != content) std::abort();
      break;
    case 206:
    case 304:
    case 412:
      break;
    case 416:
      // A range past the end names the size; one that cannot be read at all names nothing.
      if (w.header.Has("Content-Range") && w.header.Get("Content-Range") != "bytes */1000")
        std::abort();
      break;
    default:
      std::abort();
  }
  return 0;
}
