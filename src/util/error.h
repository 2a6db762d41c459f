// Errors as values: a message, an optional cause, and for system failures the platform's code.
// The platform layer adds its questions about those codes (sys/error.h).
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

namespace util {

class Error {
 public:
  // A plain error with a message.
  explicit Error(std::string message) : node_(std::make_shared<Node>(std::move(message))) {}

  // A system failure: the message is the context, the code says what went wrong.
  Error(std::string message, std::error_code code)
      : node_(std::make_shared<Node>(std::move(message), code)) {}

  // Wraps `cause`: reads `message` and keeps the cause testable with `Is`.
  static Error Wrap(std::string message, const Error& cause) {
    Error e(std::move(message));
    e.node_->cause = cause.node_;
    return e;
  }

  const std::string& message() const { return node_->message; }

  // The first system code in the chain, or an empty code.
  std::error_code code() const {
    for (const Node* n = node_.get(); n; n = n->cause.get())
      if (n->code) return n->code;
    return {};
  }

  // Whether this error is `target` or wraps it. Errors compare by identity, so a sentinel made
  // once and copied stays recognisable.
  bool Is(const Error& target) const {
    for (const Node* n = node_.get(); n; n = n->cause.get())
      if (n == target.node_.get()) return true;
    return false;
  }

 private:
  struct Node {
    explicit Node(std::string m) : message(std::move(m)) {}
    Node(std::string m, std::error_code c) : message(std::move(m)), code(c) {}
    std::string message;
    std::error_code code;
    std::shared_ptr<const Node> cause;
  };
  std::shared_ptr<Node> node_;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}

}  // namespace util
