/*
 * Checks how a path from a request becomes a path below a shared folder, and that it cannot lead
 * out of it. Tables cover the steps that work on text alone: splitting, joining and comparing. The
 * ResolveTest cases then run Resolve and its helpers on a real folder tree, where links and
 * missing items decide the outcome. Expectations follow the platform through kWindows, and cases
 * that need links are skipped where none can be made.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "link.h"
#include "paths/final.h"
#include "paths/paths.h"
#include "support.h"
#include "sys/fs.h"

using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

// An ordinary constant and not a preprocessor switch, so the tables for both platforms are
// compiled everywhere and one is picked at run time.
const bool kWindows = paths::kSeparator == '\\';

using Elements = std::vector<std::string>;

// The platform's spelling of a "/"-separated path.
std::string native(std::string p) {
  std::replace(p.begin(), p.end(), '/', paths::kSeparator);
  return p;
}

void makeFile(const std::string& path, const std::string& data = "x") {
  // The temporary stream closes at the end of this statement, so the file is complete on return.
  // It does not create folders; the parent has to exist.
  std::ofstream(sys::ToPath(path), std::ios::binary) << data;
}

}  // namespace

TEST(Paths, CleanSplitsAtBothSeparatorsAndNeverClimbs) {
  struct Case {
    std::string rel;
    std::optional<Elements> want;  // nullopt: ErrOutside
  };
  // A ".." element is refused even where it would cancel out, as in "a/../b", while names that
  // merely contain dots pass. A colon is refused anywhere, which covers drives and named streams
  // alike. The rows with a zero byte give their length, because a plain literal would end there.
  const std::vector<Case> cases = {
      {"", Elements{}},
      {"/", Elements{}},
      {".", Elements{}},
      {"\\", Elements{}},
      {"/Docs//Work/./a.txt", Elements{"Docs", "Work", "a.txt"}},
      {"Docs\\Work/a.txt", Elements{"Docs", "Work", "a.txt"}},
      {"\\\\server\\share\\x", Elements{"server", "share", "x"}},
      {"..notes/notes../...", Elements{"..notes", "notes..", "..."}},
      {" spaced .txt", Elements{" spaced .txt"}},
      {"Grüße/ä.txt", Elements{"Grüße", "ä.txt"}},
      {"..", std::nullopt},
      {"../x", std::nullopt},
      {"a/../b", std::nullopt},
      {"a/..", std::nullopt},
      {"a\\..\\..", std::nullopt},
      {"C:x", std::nullopt},
      {"C:/Windows", std::nullopt},
      {"a.txt:stream", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {std::string("ok/\0", 4), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    auto got = paths::Clean(c.rel);
    if (c.want) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got);
      // Callers tell this refusal from other errors by its identity; the text is fixed as well.
      EXPECT_TRUE(got.error().Is(paths::ErrOutside));
      EXPECT_EQ(got.error().message(), "path is outside the shared folder");
    }
  }
}

// A trailing or doubled separator in the root disappears, but a bare root keeps its own: "/" with
// "a" gives "/a", not "//a". On Windows "D:" without the separator would mean the drive's current
// folder.
TEST(Paths, JoinNormalisesOnlyTheRootsOwnForm) {
  struct Case {
    const char* path;
    Elements elements;
    const char* want;
  };
  const std::vector<Case> posix = {
      {"/srv/Share", {"a", "b.txt"}, "/srv/Share/a/b.txt"},
      {"/srv/Share/", {}, "/srv/Share"},
      {"/srv//Share", {"a"}, "/srv/Share/a"},
      {"/", {}, "/"},
      {"/", {"a"}, "/a"},
  };
  const std::vector<Case> windows = {
      {"D:\\", {}, "D:\\"},
      {"D:\\", {"x"}, "D:\\x"},
      {"D:\\Share\\", {"a", "b.txt"}, "D:\\Share\\a\\b.txt"},
      {"D:/Share", {}, "D:\\Share"},
      {"\\\\srv\\pub", {"x"}, "\\\\srv\\pub\\x"},
  };
  for (const Case& c : kWindows ? windows : posix) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(paths::Join(c.path, c.elements), c.want);
  }
}

// A plain prefix test would put /srv/Share2 inside /srv/Share. Dot segments are worked out first,
// so /srv/Share/../Other counts as /srv/Other and is outside.
TEST(Paths, WithinComparesWholeElements) {
  struct Case {
    const char* base;
    const char* target;
    bool want;
  };
  const std::vector<Case> posix = {
      {"/srv/Share", "/srv/Share", true},
      {"/srv/Share/", "/srv/Share/./a/b", true},
      {"/", "/anything", true},
      {"/srv/Share", "/srv/Share2", false},
      {"/srv/Share", "/srv/Share2/a", false},
      {"/srv/Share", "/srv", false},
      {"/srv/Share", "/srv/Share/../Other", false},
      {"/srv/Share", "/srv/share/a", false},  // names are exact here
      {"/srv/Share", "srv/Share/a", false},
  };
  // Windows ignores case, also for letters such as Ä. The last two rows lack a drive or a leading
  // separator, so where they lead depends on the current drive or folder, and they are not
  // accepted.
  const std::vector<Case> windows = {
      {"D:\\Share", "D:\\Share", true},
      {"D:\\Share\\", "D:/Share/./a", true},
      {"D:\\", "D:\\x", true},
      {"D:\\Share", "d:\\SHARE\\Docs", true},
      {"D:\\Äpfel", "d:\\äpfel\\x", true},
      {"\\\\srv\\pub", "\\\\SRV\\Pub\\x", true},
      {"D:\\Share", "D:\\Share2", false},
      {"D:\\Share", "D:\\Share\\..\\Other", false},
      {"D:\\Share", "E:\\Share\\a", false},
      {"\\\\srv\\pub", "\\\\srv\\pub2\\x", false},
      {"D:\\Share", "\\Share\\x", false},
      {"D:\\Share", "D:Share\\x", false},
  };
  for (const Case& c : kWindows ? windows : posix) {
    SCOPED_TRACE(std::string(c.base) + " | " + c.target);
    EXPECT_EQ(paths::Within(c.base, c.target), c.want);
  }
}

// Builds the shared folder Share with a file three levels down, and next to it Outside and Share2.
// The name Share2 begins with the root's, to catch a comparison by characters instead of elements.
class ResolveTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(sys::ToPath(dir_.Path(native("Share/Docs/Work"))));
    fs::create_directories(sys::ToPath(dir_.Path("Share2")));
    fs::create_directories(sys::ToPath(dir_.Path("Outside")));
    makeFile(dir_.Path(native("Share/Docs/Work/a.txt")));
    makeFile(dir_.Path(native("Outside/secret.txt")));
    root_ = dir_.Path("Share");
  }

  // The joined path that Resolve should hand back for `rel` below the root.
  std::string joined(const std::string& rel) const {
    return root_ + paths::kSeparator + native(rel);
  }

  // A symbolic link to a folder; false where this build cannot make one.
  bool link(const std::string& target, const std::string& at) const {
    return testing_support::MakeFolderLink(target, dir_.Path(native(at)));
  }

  // Runs before the members are destroyed, so the tree and the links in it are removed while dir_
  // still names the folder.
  void TearDown() override { testing_support::RemoveTree(dir_.Path()); }

  TempDir dir_;
  std::string root_;
};

TEST_F(ResolveTest, HandsBackThePlainJoinForItemsInside) {
  // Four spellings of the root itself. The result is the root without a trailing separator.
  for (const char* rel : {"", "/", ".", "\\"}) {
    SCOPED_TRACE(rel);
    EXPECT_EQ(paths::Resolve(root_, rel).value(), root_);
  }
  EXPECT_EQ(paths::Resolve(root_ + paths::kSeparator, "").value(), root_);
  EXPECT_EQ(paths::Resolve(root_, "Docs\\Work/a.txt").value(), joined("Docs/Work/a.txt"));
  // A tail that does not exist yet is judged by its nearest existing ancestor.
  EXPECT_EQ(paths::Resolve(root_, "new1/new2/file.txt").value(), joined("new1/new2/file.txt"));
  EXPECT_EQ(paths::Resolve(root_, "Docs/Work/new.txt").value(), joined("Docs/Work/new.txt"));
  EXPECT_EQ(paths::Resolve(root_, "Grüße/ä.txt").value(), joined("Grüße/ä.txt"));
}

TEST_F(ResolveTest, RefusesHostilePathsBeforeTouchingTheDisk) {
  // The root does not exist: only a refusal before any query can give ErrOutside.
  const std::string gone = dir_.Path("Gone");
  for (const std::string& rel :
       {std::string(".."), std::string("a/../.."), std::string("a/../b"), std::string("C:x"),
        std::string("C:\\Windows"), std::string("a.txt:s"), std::string("a\0b", 3)}) {
    SCOPED_TRACE(rel);
    auto got = paths::Resolve(gone, rel);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(paths::ErrOutside)) << got.error().message();
  }
}

// The counterpart to the test above: with a harmless path the missing root is what gets reported,
// and not as a path outside.
TEST_F(ResolveTest, MissingRootIsNotFound) {
  auto got = paths::Resolve(dir_.Path("Gone"), "a.txt");
  ASSERT_FALSE(got);
  EXPECT_FALSE(got.error().Is(paths::ErrOutside));
  EXPECT_TRUE(sys::IsNotExist(got.error())) << got.error().message();
}

TEST_F(ResolveTest, LettersCaseFollowsThePlatform) {
  // Windows finds "Docs\Work\a.txt" under any case and keeps the request's spelling; here the
  // differently spelled names are simply missing below the root, which is still inside.
  EXPECT_EQ(paths::Resolve(root_, "docs/WORK/A.TXT").value(), joined("docs/WORK/A.TXT"));

  std::string upperRoot = root_;
  // Upper-cases the whole path, including the folders above the share. The lambda takes unsigned
  // char because toupper is undefined for negative values.
  std::transform(upperRoot.begin(), upperRoot.end(), upperRoot.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  auto got = paths::Resolve(upperRoot, "Docs/Work/a.txt");
  if (kWindows) {
    EXPECT_EQ(got.value(), upperRoot + native("\\Docs/Work/a.txt"));
  } else {
    ASSERT_FALSE(got);
    EXPECT_TRUE(sys::IsNotExist(got.error())) << got.error().message();
  }
}

TEST_F(ResolveTest, LinksAreJudgedByWhereTheyLead) {
  // The first link decides whether the test can run. Once it has worked, failing to make the
  // others is an error, hence the assertions below.
  if (!link(dir_.Path(native("Share/Docs")), "Share/Inner")) GTEST_SKIP() << "no links here";
  ASSERT_TRUE(link(dir_.Path("Outside"), "Share/Out"));
  ASSERT_TRUE(link(dir_.Path("Share2"), "Share/Sibling"));

  // The target decides whether the path is allowed, but the result keeps the link's name:
  // Inner/Work/a.txt does not turn into Docs/Work/a.txt.
  EXPECT_EQ(paths::Resolve(root_, "Inner/Work/a.txt").value(), joined("Inner/Work/a.txt"));
  EXPECT_EQ(paths::Resolve(root_, "Inner/new.txt").value(), joined("Inner/new.txt"));
  // Out/new/deeper.txt does not exist, so its nearest existing ancestor, the link Out, is judged,
  // and that leads outside. Sibling leads to Share2, which shares its first letters with the root.
  for (const char* rel : {"Out", "Out/secret.txt", "Out/new/deeper.txt", "Sibling"}) {
    SCOPED_TRACE(rel);
    auto got = paths::Resolve(root_, rel);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(paths::ErrOutside)) << got.error().message();
  }
}

TEST_F(ResolveTest, DanglingLinkIsNotFound) {
  // Made while its target exists: links only appear under Wine once they lead somewhere.
  fs::create_directories(sys::ToPath(dir_.Path(native("Share/Nowhere"))));
  if (!link(dir_.Path(native("Share/Nowhere")), "Share/Dangling")) GTEST_SKIP() << "no links here";
  fs::remove(sys::ToPath(dir_.Path(native("Share/Nowhere"))));
  // Looks at the link itself without following it, to make sure the link is there before its
  // refusal is tested.
  if (!paths::existsNoFollow(dir_.Path(native("Share/Dangling"))).value())
    GTEST_SKIP() << "dangling links are invisible here";
  // If the link were taken for a name that does not exist yet, its ancestor Share would be inside
  // and the path would be accepted, although the link points elsewhere.
  auto dangling = paths::Resolve(root_, "Dangling");
  ASSERT_FALSE(dangling);
  EXPECT_TRUE(sys::IsNotExist(dangling.error())) << dangling.error().message();
  auto below = paths::Resolve(root_, "Dangling/x.txt");
  ASSERT_FALSE(below);
  EXPECT_TRUE(sys::IsNotExist(below.error())) << below.error().message();
}

// Both sides have to be resolved. Docs has its final path below Share, so comparing it with the
// unresolved ShareLink would refuse everything. The result still starts with the root as the
// caller wrote it.
TEST_F(ResolveTest, RootReachedThroughALinkIsComparedByItsFinalPath) {
  if (!link(root_, "ShareLink")) GTEST_SKIP() << "no links here";
  ASSERT_TRUE(link(dir_.Path("Outside"), "Share/Out"));
  const std::string viaLink = dir_.Path("ShareLink");
  EXPECT_EQ(paths::Resolve(viaLink, "Docs/Work/a.txt").value(),
            viaLink + native("/Docs/Work/a.txt"));
  auto out = paths::Resolve(viaLink, "Out/secret.txt");
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().Is(paths::ErrOutside));
}

TEST_F(ResolveTest, NamesDifferingOnlyInCaseAreDifferentPlacesHere) {
  if (kWindows) GTEST_SKIP() << "one name on Windows";
  fs::create_directories(sys::ToPath(dir_.Path("share")));
  // The link leads to "share" beside the root "Share". A comparison that ignored case would take
  // the two for one folder and let it through.
  ASSERT_TRUE(link(dir_.Path("share"), "Share/Peer"));
  auto got = paths::Resolve(root_, "Peer");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(paths::ErrOutside));
}

TEST_F(ResolveTest, EvalExistingResolvesTheExistingPrefixOnly) {
  // The expected values below are built on the root's final path, since evalExisting resolves the
  // existing part and appends the rest unchanged.
  auto rootFinal = paths::finalPath(root_);
  ASSERT_TRUE(rootFinal) << rootFinal.error().message();
  EXPECT_TRUE(paths::SamePath(*rootFinal, paths::CleanPath(root_))) << *rootFinal;
  EXPECT_EQ(paths::evalExisting(joined("Docs/new/x.txt")).value(),
            *rootFinal + native("/Docs/new/x.txt"));
  EXPECT_EQ(paths::evalExisting(joined("Docs/Work/a.txt")).value(),
            *rootFinal + native("/Docs/Work/a.txt"));
  // A file where a folder should be is a missing folder, not a failure.
  EXPECT_EQ(paths::evalExisting(joined("Docs/Work/a.txt/x")).value(),
            *rootFinal + native("/Docs/Work/a.txt/x"));
}

TEST_F(ResolveTest, LongFinalPathsComeBackWhole) {
  std::string rel;
  // Makes six nested names of 100 letters each, from a to f. With the five separators that is 605
  // characters, so the final path is longer than 600 even before the root is added.
  for (int i = 0; i < 6; ++i) rel += std::string(i ? "/" : "") + std::string(100, 'a' + i);
  std::error_code ec;
  fs::create_directories(sys::ToPath(joined(rel)), ec);
  ASSERT_FALSE(ec) << ec.message();
  auto rootFinal = paths::finalPath(root_);
  ASSERT_TRUE(rootFinal);
  auto deep = paths::finalPath(joined(rel));
  // Wine answers "more data" (234) past 260 units instead of the size needed.
  if (!deep && kWindows && deep.error().code().value() == 234)
    GTEST_SKIP() << deep.error().message();
  ASSERT_TRUE(deep) << deep.error().message();
  EXPECT_GT(deep->size(), 600u);
  // Compared in full, so a result cut off at some buffer size would not pass.
  EXPECT_EQ(*deep, *rootFinal + native("/" + rel));
  EXPECT_EQ(paths::Resolve(root_, rel + "/new.txt").value(), joined(rel + "/new.txt"));
}

TEST(Paths, EvalExistingKeepsAPathOfWhichNothingExists) {
  if (!kWindows) GTEST_SKIP() << "every path here starts at an existing root";
  // Looks for the first drive letter from Q to Y that is not in use, tests with that one and
  // returns. If all nine are taken, the test is skipped.
  for (char drive = 'Q'; drive <= 'Y'; ++drive) {
    const std::string path = std::string(1, drive) + ":\\nope\\x.txt";
    if (fs::exists(sys::ToPath(std::string(1, drive) + ":\\"))) continue;
    // With no existing ancestor to resolve, the path comes back as given and without an error.
    EXPECT_EQ(paths::evalExisting(path).value(), path);
    return;
  }
  GTEST_SKIP() << "no unused drive letter";
}
