// A shared folder held open with its final path, the boundary that every folder and item handed
// out below it is checked against by its own handle: a link swapped after the check cannot lead
// the later operation anywhere else, because the operation uses what was checked.
#pragma once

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
  const std::string& finalPath() const { return final_; }

 private:
  Beneath(sys::Folder root, std::string final) : root_(std::move(root)), final_(std::move(final)) {}
  sys::Folder root_;
  std::string final_;
  std::string hidden_;  // the hidden folder's final path, "" when there is none
};

}  // namespace paths
