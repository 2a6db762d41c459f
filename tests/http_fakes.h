// Stand-ins for the two ends of a handler call: a request body from a string and a writer that
// keeps the answer. Free of the test framework, so that the fuzz targets use them too.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "http/http.h"

namespace testing_support {

// A request body from a string.
class StringBody : public http::Body {
 public:
  explicit StringBody(std::string data) : data_(std::move(data)) {}
  util::Result<size_t> Read(char* buf, size_t n) override {
    size_t k = std::min(n, data_.size() - pos_);
    std::copy_n(data_.data() + pos_, k, buf);
    pos_ += k;
    return k;
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

// Records what a handler answers.
class Recorder : public http::ResponseWriter {
 public:
  http::Headers& Header() override { return header; }
  void WriteHeader(int s) override {
    if (status == 0) status = s;
  }
  bool Write(std::string_view data) override {
    if (status == 0) status = 200;
    body.append(data);
    return true;
  }
  bool HeaderWritten() const override { return status != 0; }

  int status = 0;
  http::Headers header;
  std::string body;
};

}  // namespace testing_support
