#include "paths/beneath.h"

#include "paths/paths.h"

namespace paths {

util::Result<Beneath> Beneath::Open(std::string_view root, std::string_view hidden) {
  auto folder = sys::Folder::Open(std::string(root));
  if (!folder) return std::unexpected(folder.error());
  return Beneath(std::move(*folder), hidden);
}

const Beneath::Bounds& Beneath::bounds() const {
  std::call_once(bounds_->once, [this] {
    Bounds& b = *bounds_;
    b.final = root_.FinalPath();
    if (!b.final || hiddenName_.empty()) return;
    // Its final path, not its spelling: every other spelling of the name (letter case, a short
    // name, a link to it) reaches the same place.
    if (auto h = root_.Sub({hiddenName_}))
      if (auto hf = h->FinalPath(); hf && Within(*b.final, *hf)) b.hidden = std::move(*hf);
  });
  return *bounds_;
}

util::Result<> Beneath::Check(const util::Result<std::string>& final,
                              const std::string& shown) const {
  if (!final) return std::unexpected(final.error());
  const Bounds& b = bounds();
  if (!b.final) return std::unexpected(b.final.error());
  if (!Within(*b.final, *final)) return std::unexpected(ErrOutside);
  if (!b.hidden.empty() && Within(b.hidden, *final))
    return std::unexpected(
        sys::SystemError(shown, std::make_error_code(std::errc::no_such_file_or_directory)));
  return {};
}

util::Result<sys::Folder> Beneath::Folder(const std::vector<std::string>& elements) const {
  auto folder = root_.Sub(elements);
  if (!folder) return std::unexpected(folder.error());
  // No element: the very folder the root's handle holds, checked when the root was opened.
  if (elements.empty()) return folder;
  if (auto ok = Check(folder->FinalPath(), folder->path()); !ok) return std::unexpected(ok.error());
  return folder;
}

util::Result<sys::Opened> Beneath::Item(const sys::Folder& folder, const std::string& name) const {
  // An entry that is neither a link nor a folder lies in the folder, proven inside when it was
  // handed out, and cannot be the hidden folder: it needs no check of its own.
  if (auto plain = folder.OpenPlainItem(name)) return std::move(*plain);
  auto item = folder.OpenItem(name);
  if (!item) return std::unexpected(item.error());
  if (auto ok = Check(item->FinalPath(), folder.PathOf(name)); !ok)
    return std::unexpected(ok.error());
  return item;
}

}  // namespace paths
