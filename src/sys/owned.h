// The one owner of a system resource (a descriptor, a handle, a registry key, an icon): move-only
// and released on every way out. Each kind of resource says only how it is released; no class
// writes its own move, assignment and close.
#pragma once

#include <utility>

namespace sys {

// `Traits` gives the held type `Value`, `none()` (the value that holds nothing) and
// `close(Value)`, which answers whether the system reported the release as done. A kind whose
// functions fail with more than one value may give `valid(Value)` too.
template <class Traits>
class Owned {
 public:
  using Value = typename Traits::Value;

  constexpr Owned() noexcept : value_(Traits::none()) {}
  // Takes over an open resource; a failed open's value owns nothing.
  constexpr explicit Owned(Value value) noexcept : value_(value) {}
  Owned(Owned&& other) noexcept : value_(other.release()) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { close(); }

  bool valid() const noexcept {
    if constexpr (requires { Traits::valid(value_); })
      return Traits::valid(value_);
    else
      return value_ != Traits::none();
  }
  Value get() const noexcept { return value_; }
  // Gives the resource up without releasing it.
  Value release() noexcept { return std::exchange(value_, Traits::none()); }
  // Releases now; false when the system reports that the release failed (a full disk can show
  // only at a file's close). Nothing to do, and true, when nothing is held.
  bool close() noexcept {
    if (!valid()) {
      value_ = Traits::none();
      return true;
    }
    return Traits::close(release());
  }
  // Releases what is held and holds `value` from now on.
  void reset(Value value = Traits::none()) noexcept {
    close();
    value_ = value;
  }

 private:
  Value value_;
};

}  // namespace sys
