/*
 * Decides whether a requested path stays inside a root folder. Resolve splits the request into
 * checked elements, joins them to the root, has evalExisting turn the result into a final path,
 * and compares that with the root's own final path through Within. Both sides must be final paths,
 * since a root reached through a link would otherwise not match its own contents.
 */
#include <algorithm>

#include "paths/final.h"
#include "paths/paths.h"

namespace paths {
namespace {

// The elements of a cleaned path after its volume, and whether it starts at a root.
struct Split {
  std::string volume;
  bool rooted = false;
  // Views into the text given to split, which must outlive them; Within keeps `b` and `t` as
  // locals for this reason.
  std::vector<std::string_view> elements;
};

Split split(std::string_view cleaned) {
  Split s;
  s.volume = VolumeName(cleaned);
  std::string_view rest = cleaned.substr(s.volume.size());
  // A network share is a root even without a separator after it.
  s.rooted = (!rest.empty() && IsSeparator(rest.front())) ||
             (s.volume.size() > 1 && IsSeparator(s.volume[0]) && IsSeparator(s.volume[1]));
  while (!rest.empty()) {
    size_t end = 0;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    std::string_view element = rest.substr(0, end);
    if (!element.empty() && element != ".") s.elements.push_back(element);
    // The last element has no separator after it, so the step is capped at what is left.
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return s;
}

// The folder part of a path: everything before its last element, cleaned; a volume root (or a bare
// network share) is its own folder part.
std::string dirOf(std::string_view path, std::string& last) {
  const size_t volLen = VolumeName(path).size();
  size_t i = path.size();
  while (i > volLen && !IsSeparator(path[i - 1])) --i;
  last = std::string(path.substr(i));
  std::string dir = CleanPath(path.substr(volLen, i - volLen));
  if (dir == "." && volLen > 2) return std::string(path.substr(0, volLen));
  return std::string(path.substr(0, volLen)) + dir;
}

}  // namespace

util::Result<std::vector<std::string>> Clean(std::string_view rel) {
  std::vector<std::string> out;
  while (!rel.empty()) {
    size_t end = rel.find_first_of("/\\");
    std::string_view piece = rel.substr(0, end);
    rel.remove_prefix(end == std::string_view::npos ? rel.size() : end + 1);
    if (piece.empty() || piece == ".") continue;
    if (piece == ".." || piece.find(':') != std::string_view::npos ||
        piece.find('\0') != std::string_view::npos)
      return std::unexpected(ErrOutside);
    out.emplace_back(piece);
  }
  return out;
}

std::string Join(std::string_view path, const std::vector<std::string>& elements) {
  std::string joined(path);
  for (const std::string& e : elements) {
    joined.push_back(kSeparator);
    joined += e;
  }
  return CleanPath(joined);
}

// Comparing whole elements keeps "/srv/ab" out of "/srv/a", which a plain prefix test would let
// in.
bool Within(std::string_view base, std::string_view target) {
  const std::string b = CleanPath(base), t = CleanPath(target);
  const Split sb = split(b), st = split(t);
  if (!SamePath(sb.volume, st.volume) || sb.rooted != st.rooted) return false;
  if (sb.elements.size() > st.elements.size()) return false;
  for (size_t i = 0; i < sb.elements.size(); ++i)
    if (!SamePath(sb.elements[i], st.elements[i])) return false;
  // Only a relative base such as "." can leave a ".." in what remains.
  return sb.elements.size() == st.elements.size() || st.elements[sb.elements.size()] != "..";
}

// Climbs until something exists. If "/s" is a link to "/data" and holds no "new", then "/s/new/x"
// collects "new" and "x" as missing and gives "/data/new/x".
util::Result<std::string> evalExisting(std::string_view path) {
  std::string current(path);
  std::vector<std::string> missing;
  for (;;) {
    // A dangling link counts as existing here, so finalPath fails on it below. Treated as missing,
    // its bare name would be appended to the parent and its target never looked at.
    auto exists = existsNoFollow(current);
    if (!exists) return std::unexpected(exists.error());
    if (*exists) break;
    std::string last;
    std::string dir = dirOf(current, last);
    // A root is its own parent, so an unchanged path means there is nowhere left to climb.
    if (dir == current) return std::string(path);
    missing.insert(missing.begin(), std::move(last));
    current = std::move(dir);
  }
  auto final = finalPath(current);
  if (!final) return std::unexpected(final.error());
  return Join(*final, missing);
}

util::Result<std::string> Resolve(std::string_view root, std::string_view rel) {
  auto elements = Clean(rel);
  if (!elements) return std::unexpected(ErrOutside);
  std::string joined = Join(root, *elements);
  auto rootFinal = finalPath(root);
  if (!rootFinal) return std::unexpected(rootFinal.error());
  auto evaluated = evalExisting(joined);
  if (!evaluated) return std::unexpected(evaluated.error());
  if (!Within(*rootFinal, *evaluated)) return std::unexpected(ErrOutside);
  return joined;
}

}  // namespace paths
