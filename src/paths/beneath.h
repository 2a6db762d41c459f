// A shared folder held open with its final path, the boundary that every folder and item handed
// out below it is checked against by its own handle: a link swapped after the check cannot lead
// the later operation anywhere else, because the operation uses what was checked.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sys/error.h"
#include "sys/folder.h"

namespace paths {

class Beneath {
 public:
  // Opens the root. Items inside `hidden` (an element directly below the root, "" for none) are
  // answered as not found, however a path reaches them.
  static util::Result<Beneath> Open(std::string_view root, std::string_view hidden);

  // The folder `elements` below the root (the root itself for none), proven to lie inside.
  util::Result<sys::Folder> Folder(const std::vector<std::string>& elements) const;
  // The entry `name` of a folder handed out by this root, a link at its end followed and proven
  // to lead inside.
  util::Result<sys::Opened> Item(const sys::Folder& folder, const std::string& name) const;
  // ErrOutside for an open item or folder whose final path is not inside; not found inside the
  // hidden folder.
  util::Result<> Check(const util::Result<std::string>& final, const std::string& shown) const;

  const sys::Folder& root() const { return root_; }

 private:
  // The root's final path and the hidden folder's ("" when there is none), taken on first need:
  // a plain file directly in a folder handed out needs neither.
  struct Bounds {
    std::once_flag once;
    util::Result<std::string> final;
    std::string hidden;
  };
  Beneath(sys::Folder root, std::string_view hidden)
      : root_(std::move(root)), hiddenName_(hidden), bounds_(std::make_unique<Bounds>()) {}
  const Bounds& bounds() const;

  sys::Folder root_;
  std::string hiddenName_;
  std::unique_ptr<Bounds> bounds_;
};

}  // namespace paths
