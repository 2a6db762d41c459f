// Relative paths from the web application: cleaning, joining and resolving over a shared folder
// that holds links out of it, into it, dangling and in a loop. Whatever resolves lies inside.
#include <cstdint>
#include <cstdlib>

#include "fixture.h"
#include "paths/paths.h"

namespace {

struct Tree {
  std::filesystem::path dir = fuzzing::makeTempDir("orvane-fuzz-paths");
  std::filesystem::path share = dir / "share";
  std::string finalShare;
  Tree() {
    fuzzing::fillShare(share, dir / "outside");
    finalShare = std::filesystem::canonical(share).string();
  }
};

Tree& tree() {
  static Tree t;
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tree();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string rel = fuzzing::bytes(data, size);
  Tree& t = tree();

  const std::string clean = paths::CleanPath(rel);
  if (paths::CleanPath(clean) != clean) std::abort();
  (void)paths::Base(rel);
  (void)paths::Dir(rel);

  auto elements = paths::Clean(rel);
  if (elements) {
    for (const std::string& e : *elements)
      if (e.empty() || e == "." || e == ".." ||
          e.find_first_of(std::string("/\\:\0", 4)) != std::string::npos)
        std::abort();
    const std::string joined = paths::Join(t.share.string(), *elements);
    if (!paths::Within(t.share.string(), joined)) std::abort();
  }

  auto resolved = paths::Resolve(t.share.string(), rel);
  if (resolved) {
    // The item's final path, every link followed as far as the path exists, is inside.
    std::error_code ec;
    const auto final = std::filesystem::weakly_canonical(*resolved, ec);
    if (!ec && !paths::Within(t.finalShare, final.string())) std::abort();
  }
  return 0;
}
