#include "paths/beneath.h"

#include "paths/paths.h"

namespace paths {

util::Result<Beneath> Beneath::Open(std::string_view root, std::string_view hidden) {
  auto folder = sys::Folder::Open(std::string(root));
  if (!folder) return std::unexpected(folder.error());
  auto final = folder->FinalPath();
  if (!final) return std::unexpected(final.error());
  Beneath b(std::move(*folder), std::move(*final));
  if (!hidden.empty()) {
    // Its final path, not its spelling: every other spelling of the name (letter case, a short
    // name, a link to it) reaches the same place.
    if (auto h = b.root_.Sub({std::string(hidden)}))
      if (auto hf = h->FinalPath(); hf && Within(b.final_, *hf)) b.hidden_ = std::move(*hf);
  }
  return b;
}

util::Result<> Beneath::Check(const util::Result<std::string>& final,
                              const std::string& shown) const {
  if (!final) return std::unexpected(final.error());
  if (!Within(final_, *final)) return std::unexpected(ErrOutside);
  if (!hidden_.empty() && Within(hidden_, *final))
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
  auto item = folder.OpenItem(name);
  if (!item) return std::unexpected(item.error());
  if (auto ok = Check(item->FinalPath(), folder.PathOf(name)); !ok)
    return std::unexpected(ok.error());
  return item;
}

}  // namespace paths
