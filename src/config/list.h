// A list that remembers whether it has ever held anything since it was absent or null, so the
// settings file keeps writing `null` or `[]` as it read them.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace config {

template <class T>
class List {
 public:
  List() = default;
  List(std::initializer_list<T> items) : items_(items), null_(false) {}
  explicit List(std::vector<T> items) : items_(std::move(items)), null_(false) {}

  // A list read as `null` or absent.
  static List Null() { return List(); }

  bool IsNull() const { return null_ && items_.empty(); }
  bool empty() const { return items_.empty(); }
  size_t size() const { return items_.size(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  const T& operator[](size_t i) const { return items_[i]; }
  T& operator[](size_t i) { return items_[i]; }
  const T& back() const { return items_.back(); }
  const std::vector<T>& items() const { return items_; }

  void push_back(T v) {
    items_.push_back(std::move(v));
    null_ = false;
  }
  // Removes the entries that match, calling `pred` once for each entry in order; a list emptied
  // by a removal is written as `[]`, one that never held anything stays `null`.
  template <class Pred>
  size_t erase_if(Pred pred) {
    const size_t removed = std::erase_if(items_, pred);
    if (removed > 0) null_ = false;
    return removed;
  }
  void assign(std::vector<T> items) {
    items_ = std::move(items);
    null_ = false;
  }

  friend bool operator==(const List& a, const List& b) = default;

 private:
  std::vector<T> items_;
  bool null_ = true;
};

}  // namespace config
