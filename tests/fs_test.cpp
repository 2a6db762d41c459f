#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <latch>
#include <set>
#include <thread>

#include "paths/paths.h"
#include "support.h"
#include "sys/fs.h"
#include "sys/volume.h"

using testing_support::TempDir;

namespace {

const bool kWindows = paths::kSeparator == '\\';

std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(sys::ToPath(dir)))
    names.insert(sys::FromPath(e.path().filename()));
  return names;
}

}  // namespace

// Saves of one file at the same time each leave a whole file; a save that fails leaves nothing.
TEST(WriteFileAtomic, SavesAtOnceAndFailedSavesLeaveNoTemporaryFile) {
  TempDir dir;
  const std::string path = dir.Path("f.json");
  constexpr int kSavers = 16;
  std::latch start(kSavers);
  std::vector<std::string> errors(kSavers), contents;
  for (int i = 0; i < kSavers; ++i)
    contents.push_back(std::string(4096 + i, static_cast<char>('a' + i)));
  std::vector<std::thread> savers;
  for (int i = 0; i < kSavers; ++i) {
    savers.emplace_back([&, i] {
      start.arrive_and_wait();
      if (auto r = sys::WriteFileAtomic(path, contents[i]); !r) errors[i] = r.error().message();
    });
  }
  for (std::thread& t : savers) t.join();
  // A POSIX rename never refuses; Windows may refuse one onto a file that another rename is
  // replacing at that moment, and that save fails whole.
  for (const std::string& e : errors)
    EXPECT_TRUE(e.empty() || (kWindows && e.starts_with("rename "))) << e;
  const auto kept = std::find(contents.begin(), contents.end(), sys::ReadFile(path).value());
  ASSERT_NE(kept, contents.end());
  EXPECT_EQ(errors[kept - contents.begin()], "");

  // A folder in the way makes the rename fail after the temporary file was written.
  std::filesystem::create_directories(sys::ToPath(dir.Path("folder/inside")));
  EXPECT_FALSE(sys::WriteFileAtomic(dir.Path("folder"), "x"));
  EXPECT_EQ(namesIn(dir.Path()), (std::set<std::string>{"f.json", "folder"}));
}

// What a killed save left beside its file goes; nothing else of the folder does.
TEST(RemoveLeftSaves, TakesOnlyTheTemporaryFilesOfThatFile) {
  TempDir dir;
  for (const char* name :
       {"f.json", "f.json.tmp-0123456789abcdef", "f.json.tmp-fedcba9876543210",
        "f.json.tmp-0123456789abcdez", "f.json.tmp-0123456789abcde", "f.json.tmp-notes.txt",
        "g.json.tmp-0123456789abcdef", "xf.json.tmp-0123456789abcdef"})
    ASSERT_TRUE(sys::WriteFileAtomic(dir.Path(name), "x"));
  sys::RemoveLeftSaves(dir.Path("f.json"));
  EXPECT_EQ(namesIn(dir.Path()),
            (std::set<std::string>{"f.json", "f.json.tmp-0123456789abcdez",
                                   "f.json.tmp-0123456789abcde", "f.json.tmp-notes.txt",
                                   "g.json.tmp-0123456789abcdef", "xf.json.tmp-0123456789abcdef"}));
}

// The form people know for paths the system gives in the long form.
TEST(ShortPath, DropsTheLongPrefixWhereAShortFormExists) {
  EXPECT_EQ(sys::ShortPath("\\\\?\\D:\\Share"), "D:\\Share");
  EXPECT_EQ(sys::ShortPath("\\\\?\\UNC\\server\\share\\x"), "\\\\server\\share\\x");
  EXPECT_EQ(sys::ShortPath("\\\\server\\share"), "\\\\server\\share");
  EXPECT_EQ(sys::ShortPath("D:\\Share"), "D:\\Share");
  EXPECT_EQ(sys::ShortPath("/srv/Share"), "/srv/Share");
  EXPECT_EQ(sys::ShortPath("\\\\?\\Volume{0a1b}\\x"), "\\\\?\\Volume{0a1b}\\x");
}

// The starting points of the folder browser: every drive that answers, in letter order.
TEST(DriveRoots, AreTheAnsweringDrivesInOrderOrTheRoot) {
  const std::vector<std::string> roots = sys::DriveRoots();
  if (!kWindows) {
    EXPECT_EQ(roots, std::vector<std::string>{"/"});
    return;
  }
  EXPECT_TRUE(std::is_sorted(roots.begin(), roots.end()));
  EXPECT_NE(std::find(roots.begin(), roots.end(), "C:\\"), roots.end());
  for (const std::string& r : roots) EXPECT_TRUE(r.size() == 3 && r.ends_with(":\\")) << r;
}
