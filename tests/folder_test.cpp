// Held folders: every operation acts on the folder that was opened, links are described or
// refused rather than followed where the contract says so, and errors keep the system's code.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>

#include "link.h"
#include "paths/final.h"
#include "paths/paths.h"
#include "support.h"
#include "sys/fileops.h"
#include "sys/folder.h"
#include "sys/fs.h"

using testing_support::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The platform is told by the separator at run time, so both branches of each test compile in
// every build, and a run under Wine counts as Windows.
const bool kWindows = paths::kSeparator == '\\';

// A time both platforms keep exactly.
const std::chrono::system_clock::time_point kSomeTime =
    std::chrono::sys_days{std::chrono::year{2021} / 3 / 4} + 5h + 6min + 7s;

// The value of a result the test cannot go on without; a failure carries the system's message.
template <class T>
T must(util::Result<T> r) {
  // A throw works where ASSERT_TRUE cannot, since gtest's fatal assertions need a function
  // returning void. The framework catches the exception and fails the test with this message.
  if (!r) throw std::runtime_error(r.error().message());
  return std::move(*r);
}

void must(util::Result<> r) {
  if (!r) throw std::runtime_error(r.error().message());
}

// Sorted by bytes, so the order in which List returns entries does not matter. Capitals come
// before small letters: "NewDir" precedes "marker.txt".
std::vector<std::string> names(const sys::Folder& f) {
  std::vector<std::string> out;
  for (const sys::FileInfo& e : must(f.List())) out.push_back(e.name);
  std::sort(out.begin(), out.end());
  return out;
}

// Create refuses a taken name, so this helper makes new files and cannot overwrite one. A test
// that wants other content has to remove the old file first.
void write(const sys::Folder& f, const std::string& name, const std::string& data) {
  sys::NewFile file = must(f.Create(name));
  must(file.Write(data.data(), data.size()));
  must(file.Close());
}

// True just for a "not found" error. Another failure, such as a refused access, gives false and so
// cannot pass for a successful removal.
bool missing(const sys::Folder& f, const std::string& name) {
  auto info = f.StatNoFollow(name);
  return !info && sys::IsNotExist(info.error());
}

void makeReadOnly(const std::string& path) {
  std::error_code ec;
  fs::permissions(sys::ToPath(path),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove, ec);
}

class FolderTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(sys::ToPath(at("Share")));
    // Outside lies beside Share and is where most of the links lead. Its keep.txt shows whether an
    // operation went through a link to the target.
    fs::create_directories(sys::ToPath(at("Outside")));
    std::ofstream(sys::ToPath(at("Outside/keep.txt")), std::ios::binary) << "keep";
  }
  void TearDown() override { testing_support::RemoveTree(dir_.Path()); }

  // The platform's spelling of a "/"-separated path below the test's folder.
  std::string at(std::string rel) const {
    std::replace(rel.begin(), rel.end(), '/', paths::kSeparator);
    return dir_.Path(rel);
  }
  std::string read(const std::string& rel) const {
    // The marker matches no content written here, so a missing file fails a comparison instead of
    // looking like an empty one.
    return sys::ReadFile(at(rel)).value_or("<missing>");
  }
  bool exists(const std::string& rel) const {
    // A link counts as existing whatever its target is, and an error counts as absent.
    return paths::existsNoFollow(at(rel)).value_or(false);
  }
  sys::Folder open(const std::string& rel) const { return must(sys::Folder::Open(at(rel))); }
  // A symbolic link to a folder; false where this build cannot make one.
  bool link(const std::string& target, const std::string& rel) const {
    return testing_support::MakeFolderLink(at(target), at(rel));
  }

  TempDir dir_;
};

}  // namespace

TEST_F(FolderTest, CreatesListsAndDescribesEntries) {
  const sys::Folder share = open("Share");
  EXPECT_EQ(share.path(), at("Share"));
  EXPECT_EQ(share.PathOf("a.txt"), at("Share/a.txt"));

  write(share, "a.txt", "hello");
  write(share, "Grüße.txt", "abc");
  must(share.MakeDir("Sub"));
  // Read back by its full path and not through the held folder, which checks that the entry landed
  // where path() says.
  EXPECT_EQ(read("Share/Grüße.txt"), "abc");

  auto sameFile = share.Create("a.txt");
  ASSERT_FALSE(sameFile);
  EXPECT_TRUE(sys::IsExist(sameFile.error())) << sameFile.error().message();
  // MakeDir must refuse a name taken by a file as well as one taken by a folder.
  for (const char* name : {"a.txt", "Sub"}) {
    auto made = share.MakeDir(name);
    ASSERT_FALSE(made) << name;
    EXPECT_TRUE(sys::IsExist(made.error())) << made.error().message();
  }
  // The refused Create must not have emptied the file that was already there.
  EXPECT_EQ(read("Share/a.txt"), "hello");

  auto listed = must(share.List());
  // By bytes "G" comes before "S" and "S" before "a", which gives the indices used below.
  std::sort(listed.begin(), listed.end(), [](auto& a, auto& b) { return a.name < b.name; });
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].name, "Grüße.txt");
  EXPECT_EQ(listed[0].size, 3u);
  EXPECT_EQ(listed[1].name, "Sub");
  EXPECT_TRUE(listed[1].isDir);
  EXPECT_EQ(listed[2].name, "a.txt");
  EXPECT_EQ(listed[2].size, 5u);
  for (const sys::FileInfo& e : listed) EXPECT_FALSE(e.isLink) << e.name;

  const sys::FileInfo a = must(share.StatNoFollow("a.txt"));
  EXPECT_EQ(a.name, "a.txt");
  EXPECT_FALSE(a.isDir);
  EXPECT_EQ(a.size, 5u);
  EXPECT_TRUE(must(share.StatNoFollow("Sub")).isDir);
  EXPECT_TRUE(missing(share, "nothing.txt"));
}

// A folder large enough that its entries' status is read by more than one thread: every entry
// comes once, each with its own status.
TEST_F(FolderTest, ALargeFolderListsEveryEntryWithItsOwnStatus) {
  must(open("Share").MakeDir("Big"));
  const sys::Folder big = open("Share/Big");
  constexpr int kFiles = 5000;
  // The length follows from the number in the name: f27 holds 27 % 13 = 1 byte. Status handed to a
  // neighbouring entry therefore shows up as a wrong size.
  for (int i = 0; i < kFiles; ++i) write(big, "f" + std::to_string(i), std::string(i % 13, 'x'));
  for (int i = 0; i < 10; ++i) must(big.MakeDir("d" + std::to_string(i)));
  auto listed = must(big.List());
  // An entry lost between two threads makes the count differ from 5010; the set below catches one
  // that is listed twice.
  ASSERT_EQ(listed.size(), static_cast<size_t>(kFiles + 10));
  std::set<std::string> seen;
  for (const sys::FileInfo& e : listed) {
    EXPECT_TRUE(seen.insert(e.name).second) << e.name << " twice";
    const int n = std::stoi(e.name.substr(1));
    EXPECT_EQ(e.isDir, e.name[0] == 'd') << e.name;
    // A folder's size is up to the system, so for folders the value is compared with itself and
    // passes whatever it is.
    EXPECT_EQ(e.size, e.isDir ? e.size : static_cast<std::uint64_t>(n % 13)) << e.name;
  }
}

// Each row sets up the destination, asks for a rename with or without replacing, and says whether
// it must succeed. A refusal has to leave both files as they were.
TEST_F(FolderTest, RenameReplacesOnlyWhenAskedAndNeverLosesATakenName) {
  struct Case {
    const char* what;
    bool replace;
    bool taken;
    bool readOnly;  // the file in the way
    bool renamed;
  };
  const Case cases[] = {
      {"free name", false, false, false, true},
      {"free name, replacing", true, false, false, true},
      {"taken name", false, true, false, false},
      {"taken name, replacing", true, true, false, true},
      {"read-only file in the way", false, true, true, false},
      {"read-only file in the way, replacing", true, true, true, true},
  };
  const sys::Folder share = open("Share");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A folder of its own for each row, Case1 to Case6, keeps the files left by one from being in
    // the way of the next.
    const std::string dir = "Case" + std::to_string(++n);
    must(share.MakeDir(dir));
    const sys::Folder f = must(share.Sub({dir}));
    write(f, "src.txt", "new");
    if (c.taken) write(f, "dst.txt", "old");
    // The file in the way is locked after it is written. Asking to replace must succeed even so,
    // while the refusal without replacing stays "already exists".
    if (c.readOnly) makeReadOnly(f.PathOf("dst.txt"));

    auto r = f.Rename("src.txt", f, "dst.txt", c.replace);
    if (c.renamed) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(read("Share/" + dir + "/dst.txt"), "new");
      EXPECT_TRUE(missing(f, "src.txt"));
    } else {
      ASSERT_FALSE(r);
      // Callers tell a taken name by this error, so a general failure would not do, even with both
      // files intact.
      EXPECT_TRUE(sys::IsExist(r.error())) << r.error().message();
      EXPECT_EQ(read("Share/" + dir + "/dst.txt"), "old");
      EXPECT_EQ(read("Share/" + dir + "/src.txt"), "new");
    }
  }
}

TEST_F(FolderTest, RenameMovesFilesAndFoldersBetweenFolders) {
  const sys::Folder share = open("Share");
  must(share.MakeDir("From"));
  must(share.MakeDir("To"));
  const sys::Folder from = must(share.Sub({"From"})), to = must(share.Sub({"To"}));
  write(from, "a.txt", "a");
  write(from, "c.txt", "c");
  must(from.MakeDir("Dir"));
  // The Folder for Dir lives for this statement alone. On Windows a held folder refuses to be
  // moved, and the rename of Dir below would fail.
  write(must(from.Sub({"Dir"})), "b.txt", "b");

  must(from.Rename("a.txt", to, "moved.txt", false));
  must(from.Rename("Dir", to, "Dir", false));
  EXPECT_EQ(names(from), std::vector<std::string>{"c.txt"});
  EXPECT_EQ(names(to), (std::vector<std::string>{"Dir", "moved.txt"}));
  EXPECT_EQ(read("Share/To/moved.txt"), "a");
  EXPECT_EQ(read("Share/To/Dir/b.txt"), "b");

  auto taken = from.Rename("c.txt", to, "moved.txt", false);
  ASSERT_FALSE(taken);
  EXPECT_TRUE(sys::IsExist(taken.error())) << taken.error().message();
  EXPECT_EQ(read("Share/To/moved.txt"), "a");

  // "a.txt" has already moved away, so here the source is what is missing, and the error must say
  // so.
  auto gone = from.Rename("a.txt", to, "again.txt", false);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(sys::IsNotExist(gone.error())) << gone.error().message();
}

TEST_F(FolderTest, RenameAcrossVolumesFailsWithTheSystemsOwnCode) {
  // A folder on another volume where the machine has one: a memory file system natively, which
  // Wine shows below its drive for the host's root.
  auto other = sys::Folder::Open(kWindows ? "Z:\\dev\\shm" : "/dev/shm");
  if (!other) GTEST_SKIP() << "no second volume here";
  // The name of the test's own temporary folder is part of this one, which keeps runs at the same
  // time apart on the shared volume.
  const std::string scratch = "orvane-folder-test-" + fs::path(dir_.Path()).filename().string();
  if (!other->MakeDir(scratch)) GTEST_SKIP() << "the second volume is not writable";
  // Declared before "away", so it is destroyed after it: the scratch folder is no longer held when
  // RemoveAll runs. The destructor also covers the early returns of GTEST_SKIP.
  struct Cleanup {
    const sys::Folder& f;
    std::string name;
    ~Cleanup() { (void)f.RemoveAll(name); }
  } cleanup{*other, scratch};
  const sys::Folder away = must(other->Sub({scratch}));
  const sys::Folder share = open("Share");
  write(share, "a.txt", "a");

  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replacing" : "not replacing");
    auto r = share.Rename("a.txt", away, "a.txt", replace);
    if (r) GTEST_SKIP() << "both folders are on one volume";
    // Callers copy and remove on exactly this answer, and on no other.
    EXPECT_EQ(r.error().code(), kWindows ? std::error_code(17, std::system_category())
                                         : std::make_error_code(std::errc::cross_device_link))
        << r.error().message();
    // The source must survive the failed rename, since a caller that falls back to copying still
    // has to read it.
    EXPECT_EQ(read("Share/a.txt"), "a");
  }
}

TEST_F(FolderTest, RemoveTakesFilesReadOnlyFilesAndEmptyFolders) {
  struct Case {
    const char* name;
    bool folder;
    bool readOnly;
  };
  const Case cases[] = {
      {"file.txt", false, false},
      {"read-only.txt", false, true},
      {"Empty", true, false},
      // Explorer marks a folder read-only when it customises it.
      {"Customised", true, true},
  };
  const sys::Folder share = open("Share");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.folder) {
      must(share.MakeDir(c.name));
    } else {
      write(share, c.name, "x");
    }
    // Locked after it is made; Remove has to cope with the mark on files and folders alike.
    if (c.readOnly) makeReadOnly(share.PathOf(c.name));
    auto removed = share.Remove(c.name);
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_TRUE(missing(share, c.name));
  }

  must(share.MakeDir("Full"));
  write(must(share.Sub({"Full"})), "x.txt", "x");
  // Remove is not recursive: a folder with something in it is refused and its content stays.
  // RemoveAll is the call for whole trees.
  EXPECT_FALSE(share.Remove("Full"));
  EXPECT_EQ(read("Share/Full/x.txt"), "x");

  auto gone = share.Remove("nothing.txt");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(sys::IsNotExist(gone.error())) << gone.error().message();
}

TEST_F(FolderTest, RemoveAllTakesATreeButNeverWhatALinkInItLeadsTo) {
  const sys::Folder share = open("Share");
  must(share.MakeDir("Tree"));
  {
    // "tree" and "deep" end with this block, so the test holds no folder inside the tree when
    // RemoveAll starts.
    const sys::Folder tree = must(share.Sub({"Tree"}));
    write(tree, "a.txt", "a");
    must(tree.MakeDir("Empty"));
    must(tree.MakeDir("Customised"));
    makeReadOnly(tree.PathOf("Customised"));
    must(tree.MakeDir("Deep"));
    const sys::Folder deep = must(tree.Sub({"Deep"}));
    write(deep, "b.txt", "b");
    must(deep.MakeDir("Deeper"));
    write(must(deep.Sub({"Deeper"})), "c.txt", "c");
    // A read-only file three levels down and a read-only folder near the top check that the
    // removal handles the mark at any depth it meets it.
    makeReadOnly(at("Share/Tree/Deep/Deeper/c.txt"));
  }
  // The link sits inside the tree, so the recursion itself comes across it and has to treat it as
  // an entry, not as a folder to enter.
  const bool linked = link("Outside", "Share/Tree/Deep/Out");

  auto removed = share.RemoveAll("Tree");
  // Where no link could be made the tree is an ordinary one and must go. Where links cannot be
  // handled as entries themselves, the removal has to fail, because going on would reach the
  // target.
  if (!linked || testing_support::LinksActOnThemselves()) {
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_TRUE(missing(share, "Tree"));
  } else {
    EXPECT_FALSE(removed);
  }
  EXPECT_EQ(read("Outside/keep.txt"), "keep");

  // A name that is not there counts as success here, whereas Remove reports "not found" for it.
  must(share.RemoveAll("nothing"));
  write(share, "single.txt", "s");
  must(share.RemoveAll("single.txt"));
  EXPECT_TRUE(missing(share, "single.txt"));
}

TEST_F(FolderTest, ALinkIsDescribedRenamedAndRemovedItselfNeverItsTarget) {
  // An empty target is the one a removal that followed the link would take without a word.
  fs::create_directories(sys::ToPath(at("Outside/Empty")));
  if (!link("Outside", "Share/Full")) GTEST_SKIP() << "no links here";
  // The first link was made, so links work here and a failure of this one is an error, not a
  // reason to skip.
  ASSERT_TRUE(link("Outside/Empty", "Share/Empty"));
  const sys::Folder share = open("Share");
  for (const sys::FileInfo& e : must(share.List())) {
    SCOPED_TRACE(e.name);
    EXPECT_TRUE(e.isLink);
    // Both links lead to folders, yet isDir is false: a caller that descends into whatever is
    // marked as a folder will not pass through a link.
    EXPECT_FALSE(e.isDir);
  }
  EXPECT_EQ(names(share), (std::vector<std::string>{"Empty", "Full"}));

  for (const char* name : {"Full", "Empty"}) {
    SCOPED_TRACE(name);
    const sys::FileInfo info = must(share.StatNoFollow(name));
    EXPECT_TRUE(info.isLink);
    EXPECT_FALSE(info.isDir);
    const std::string renamed = std::string(name) + " renamed";
    if (testing_support::LinksActOnThemselves()) {
      must(share.Rename(name, share, renamed, false));
      EXPECT_TRUE(must(share.StatNoFollow(renamed)).isLink);
      must(share.Remove(renamed));
      EXPECT_TRUE(missing(share, renamed));
    } else {
      // Where a link cannot be acted on itself, renaming and removing are refused, and the link is
      // still there afterwards.
      EXPECT_FALSE(share.Rename(name, share, renamed, false));
      EXPECT_FALSE(share.Remove(name));
      EXPECT_FALSE(share.RemoveAll(name));
      EXPECT_TRUE(must(share.StatNoFollow(name)).isLink);
    }
  }
  EXPECT_EQ(read("Outside/keep.txt"), "keep");
  // Outside/Empty is the telling entry: a removal that followed the link could have taken it, as
  // nothing inside would have stopped it.
  EXPECT_EQ(names(open("Outside")), (std::vector<std::string>{"Empty", "keep.txt"}));
  EXPECT_TRUE(names(open("Outside/Empty")).empty());

  // RemoveAll of a link alone takes the link, as inside a tree.
  if (testing_support::LinksActOnThemselves()) {
    ASSERT_TRUE(link("Outside/Empty", "Share/Again"));
    must(share.RemoveAll("Again"));
    EXPECT_TRUE(missing(share, "Again"));
    EXPECT_TRUE(exists("Outside/Empty"));
  }
}

TEST_F(FolderTest, OpenItemAndSubFollowLinksAndTellWhereTheyLed) {
  if (!link("Outside", "Share/Link")) GTEST_SKIP() << "no links here";
  const sys::Folder share = open("Share"), outside = open("Outside");
  write(share, "a.txt", "hello");
  must(share.MakeDir("D1"));
  must(must(share.Sub({"D1"})).MakeDir("D2"));

  const sys::Opened item = must(share.OpenItem("Link"));
  EXPECT_EQ(must(item.FinalPath()), must(outside.FinalPath()));
  // Info takes the name from the caller and the rest from the opened item, so the result is called
  // "Link" but describes the folder behind it. StatNoFollow would report a link.
  const sys::FileInfo info = must(item.Info("Link"));
  EXPECT_EQ(info.name, "Link");
  EXPECT_TRUE(info.isDir);
  EXPECT_FALSE(info.isLink);

  const sys::Opened file = must(share.OpenItem("a.txt"));
  // The expected path is built from the folder's own final path, because the temporary directory
  // may itself lie behind a link or be spelled differently.
  EXPECT_EQ(must(file.FinalPath()), must(share.FinalPath()) + paths::kSeparator + "a.txt");
  EXPECT_EQ(must(file.Info("a.txt")).size, 5u);
  EXPECT_FALSE(must(file.Info("a.txt")).isDir);

  const sys::Folder through = must(share.Sub({"Link"}));
  // path() keeps the way by which the folder was reached, while FinalPath() tells where it really
  // is. A check that a folder lies within a share therefore needs the latter.
  EXPECT_EQ(through.path(), at("Share/Link"));
  EXPECT_EQ(must(through.FinalPath()), must(outside.FinalPath()));
  EXPECT_TRUE(through.Same(outside));
  EXPECT_FALSE(through.Same(share));
  EXPECT_EQ(names(through), std::vector<std::string>{"keep.txt"});

  // Several elements are walked in one call, and the result is the same folder as when opened by
  // its full path.
  const sys::Folder deep = must(share.Sub({"D1", "D2"}));
  EXPECT_EQ(deep.path(), at("Share/D1/D2"));
  EXPECT_TRUE(deep.Same(open("Share/D1/D2")));

  // Sub opens folders alone: a missing name and a regular file are both refused.
  for (const char* name : {"nothing", "a.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(share.Sub({name}));
  }
  // An item removed while open has no place any more, whatever the system keeps of it. (Wine
  // keeps the name until the last handle closes: there the item is still where it was.)
  write(share, "short-lived.txt", "x");
  const sys::Opened removed = must(share.OpenItem("short-lived.txt"));
  must(share.Remove("short-lived.txt"));
  if (missing(share, "short-lived.txt")) {
    auto nowhere = removed.FinalPath();
    // The path is printed on failure only, which is when there is a value to read; on success the
    // streamed part is not evaluated.
    ASSERT_FALSE(nowhere) << *nowhere;
    EXPECT_TRUE(sys::IsNotExist(nowhere.error())) << nowhere.error().message();
  }

  auto gone = share.OpenItem("nothing");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(sys::IsNotExist(gone.error())) << gone.error().message();
  auto goneSub = share.Sub({"nothing"});
  EXPECT_TRUE(sys::IsNotExist(goneSub.error())) << goneSub.error().message();
}

TEST_F(FolderTest, CopyFileCopiesRegularFilesOnly) {
  const sys::Folder share = open("Share");
  must(share.MakeDir("Copies"));
  must(share.MakeDir("Sub"));
  const sys::Folder copies = must(share.Sub({"Copies"}));
  write(share, "a.txt", "content");
  fs::last_write_time(sys::ToPath(share.PathOf("a.txt")),
                      fs::file_time_type::clock::from_sys(kSomeTime));
  makeReadOnly(share.PathOf("a.txt"));

  must(share.CopyInto("a.txt", copies, "b.txt"));
  EXPECT_EQ(read("Share/Copies/b.txt"), "content");
  // The copy carries the source's time and not the moment of copying. kSomeTime lies well in the
  // past, so the two cannot be confused.
  EXPECT_EQ(must(copies.StatNoFollow("b.txt")).modified, kSomeTime);
  // The copy is the user's to change, whatever the source was.
  EXPECT_NE(
      fs::status(sys::ToPath(at("Share/Copies/b.txt"))).permissions() & fs::perms::owner_write,
      fs::perms::none);

  write(share, "other.txt", "other");
  // CopyInto has no way to ask for replacing: a taken name is refused and the earlier copy keeps
  // its content.
  auto taken = share.CopyInto("other.txt", copies, "b.txt");
  ASSERT_FALSE(taken);
  EXPECT_TRUE(sys::IsExist(taken.error())) << taken.error().message();
  EXPECT_EQ(read("Share/Copies/b.txt"), "content");

  auto gone = share.CopyInto("nothing.txt", copies, "c.txt");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(sys::IsNotExist(gone.error())) << gone.error().message();

  const bool linked = link("Outside", "Share/Link");
  // The link leads to a folder, and neither it nor the plain folder is copied. Both give
  // ErrNotRegular, so a caller can tell this refusal from a failed copy.
  for (const char* name : {"Sub", "Link"}) {
    if (std::string(name) == "Link" && !linked) continue;
    SCOPED_TRACE(name);
    auto refused = share.CopyInto(name, copies, name);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().Is(sys::ErrNotRegular)) << refused.error().message();
    EXPECT_TRUE(missing(copies, name));
  }
  // The failed copies left nothing behind, not even an empty "c.txt" or "Sub".
  EXPECT_EQ(names(copies), std::vector<std::string>{"b.txt"});
}

TEST_F(FolderTest, SetTimesAndSameActOnTheFolderItself) {
  const sys::Folder share = open("Share");
  must(share.MakeDir("Sub"));
  const sys::Folder sub = must(share.Sub({"Sub"}));
  must(sub.SetTimes(kSomeTime));
  // The time is set through the folder's own handle and read back through its parent, so it must
  // have reached the disk entry.
  EXPECT_EQ(must(share.StatNoFollow("Sub")).modified, kSomeTime);

  // Same compares the folders and not the handles or the paths: one opened through the parent and
  // one opened by full path both match.
  EXPECT_TRUE(sub.Same(must(share.Sub({"Sub"}))));
  EXPECT_TRUE(sub.Same(open("Share/Sub")));
  EXPECT_FALSE(sub.Same(share));
}

TEST_F(FolderTest, AHeldFolderNeverActsOnAnotherThatTookItsName) {
  // Natively the held folder can be moved away and something else put in its place, a link to a
  // folder outside most of all; on Windows holding it refuses the move. Either way every
  // operation must still reach the folder that was opened, wherever it is now.
  struct Case {
    const char* what;
    bool linkInPlace;
  };
  for (const Case& c :
       {Case{"a new folder in its place", false}, Case{"a link in its place", true}}) {
    SCOPED_TRACE(c.what);
    // Share is rebuilt for each case, since the first one may leave Held and Moved behind. The
    // folders held by the previous round were closed when its loop body ended.
    testing_support::RemoveTree(at("Share"));
    fs::create_directories(sys::ToPath(at("Share/Held")));
    std::ofstream(sys::ToPath(at("Share/Held/marker.txt")), std::ios::binary) << "m";
    const sys::Folder share = open("Share");
    const sys::Folder held = must(share.Sub({"Held"}));

    // Success is not required, because a platform may refuse to move a held folder. The result
    // decides where the folder is expected from here on.
    const bool moved = share.Rename("Held", share, "Moved", false).has_value();
    const std::string home = moved ? "Share/Moved" : "Share/Held";
    if (moved) {
      if (c.linkInPlace) {
        if (!link("Outside", "Share/Held")) continue;
      } else {
        must(share.MakeDir("Held"));
      }
    }
    // An implementation that went by the remembered path would now write into the newcomer, and in
    // the second case through the link into Outside.
    write(held, "new.txt", "n");
    must(held.MakeDir("NewDir"));
    EXPECT_EQ(read(home + "/new.txt"), "n");
    EXPECT_TRUE(exists(home + "/NewDir"));
    EXPECT_EQ(names(held), (std::vector<std::string>{"NewDir", "marker.txt", "new.txt"}));
    EXPECT_EQ(must(held.FinalPath()), must(open(home).FinalPath()));
    EXPECT_TRUE(held.Same(open(home)));
    // In the case with the link this is the main check: neither new.txt nor NewDir may have
    // reached the link's target.
    EXPECT_EQ(names(open("Outside")), std::vector<std::string>{"keep.txt"});
  }
}

TEST_F(FolderTest, AwkwardNamesAreTakenAsWritten) {
  // Device names and trailing dots or spaces mean nothing special below a held folder.
  const sys::Folder share = open("Share");
  // "trail." and "trail" are both in the list because usual Windows path handling drops a trailing
  // dot, which would make them one file and fail the second Create.
  const std::vector<std::string> awkward = {"CON", "aux.txt", "trail.", "trail", "space ", "Grüße"};
  // The content is the name and one more byte, so sizes tell the files apart: "trail." gives 7
  // bytes and "trail" 6. "Grüße" counts 7 bytes in UTF-8 and gives 8.
  for (const std::string& name : awkward) write(share, name, name + "!");
  for (const std::string& name : awkward) {
    SCOPED_TRACE(name);
    const sys::FileInfo info = must(share.StatNoFollow(name));
    EXPECT_EQ(info.size, name.size() + 1);
    // The same file is also opened, as describing and opening a name must agree on which entry it
    // means.
    EXPECT_EQ(must(must(share.OpenItem(name)).Info(name)).size, name.size() + 1);
  }
  std::vector<std::string> sorted = awkward;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(names(share), sorted);
  for (const std::string& name : awkward) must(share.Remove(name));
  EXPECT_TRUE(names(share).empty());
}

TEST_F(FolderTest, PathsBeyondTheOldLengthLimitWork) {
  if (!testing_support::LongFinalPaths()) GTEST_SKIP() << "no final paths that long here";
  const sys::Folder share = open("Share");
  const std::string element(60, 'd');
  // Six elements of 60 characters and their separators come to 366, so the final path passes 360
  // before the temporary folder's own length is added.
  std::vector<std::string> chain(6, element);
  sys::Folder deep = open("Share");
  // The chain is made one element at a time through the held folder, so neither call here is given
  // the long path.
  for (const std::string& e : chain) {
    must(deep.MakeDir(e));
    deep = must(deep.Sub({e}));
  }
  write(deep, "deep.txt", "deep");
  EXPECT_GT(must(deep.FinalPath()).size(), 360u);
  EXPECT_EQ(names(deep), std::vector<std::string>{"deep.txt"});
  // Walking the whole chain in one call must reach the same folder as the six single steps.
  EXPECT_TRUE(must(share.Sub(chain)).Same(deep));
  // The elements all have the same name, so removing that one entry from Share takes the whole
  // chain below it.
  must(share.RemoveAll(element));
  EXPECT_TRUE(names(share).empty());
}

TEST_F(FolderTest, NamesThatReachPastTheFolderAreRefused) {
  if (!kWindows) GTEST_SKIP() << "the callers' clean elements are all this build gets";
  const sys::Folder share = open("Share");
  must(share.MakeDir("Sub"));
  const sys::Folder sub = must(share.Sub({"Sub"}));
  // These are the parent, the folder itself, an empty name, two names with separators, a stream of
  // a file and a wildcard. None of them names a single direct entry, so each call has to refuse
  // them.
  for (const char* name : {"..", ".", "", "..\\x.txt", "a/b", "x.txt:stream", "*"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(sub.Create(name));
    EXPECT_FALSE(sub.MakeDir(name));
    EXPECT_FALSE(sub.StatNoFollow(name));
    EXPECT_FALSE(sub.Sub({name}));
    EXPECT_FALSE(sub.RemoveAll(name));
  }
  EXPECT_TRUE(names(sub).empty());
  // A name such as "..\x.txt" that got through would have made its entry here in the parent, and a
  // RemoveAll of ".." that did would have taken Sub away.
  EXPECT_EQ(names(share), std::vector<std::string>{"Sub"});
}
