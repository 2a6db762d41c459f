/*
 * Exercises the settings store on a real file: shares of folders (roots), links to accounts,
 * queued notices and one-time link codes, together with the path cleaning and display names. The
 * fixture opens a store in a temporary folder that already holds one folder and one plain file.
 * Tests judge a call by its result, by what Get returns and by the text on disk. A share must name
 * a link that is already stored, so AddLink comes before AddRoot.
 */
#include <gtest/gtest.h>

#include <regex>

#include "config/config.h"
#include "paths/paths.h"
#include "support.h"
#include "sys/fileops.h"

using testing_support::OpenStore;
using testing_support::TempDir;
using namespace std::chrono_literals;

namespace {

const bool kWindows = paths::kSeparator == '\\';

config::Link link(std::string id, std::string owner, std::string ws, std::string secret) {
  config::Link l;
  l.ID = std::move(id);
  l.OwnerID = std::move(owner);
  l.Workspace = std::move(ws);
  l.Secret = std::move(secret);
  return l;
}

class SharesTest : public testing::Test {
 protected:
  void SetUp() override {
    store_ = OpenStore(dir_);
    ASSERT_TRUE(store_);
    std::filesystem::create_directories(sys::ToPath(dir_.Path("Photos")));
    ASSERT_TRUE(sys::WriteFileAtomic(dir_.Path("file.txt"), "x"));
  }
  std::string file() { return sys::ReadFile(dir_.Path("config.json")).value(); }

  // Declared before store_ and so destroyed after it: the folder is removed once the store is
  // gone.
  TempDir dir_;
  std::unique_ptr<config::Store> store_;
};

}  // namespace

TEST(Paths, CleanAndDisplayNamePerPlatform) {
  struct Case {
    const char* path;
    const char* clean;
    const char* display;
  };
  // displayName gets the path as given, not cleaned: "/.." cleans to "/" but displays as "..". In
  // a relative path a ".." with nothing left to cancel stays, so "a/../../b" becomes "../b".
  const std::vector<Case> posix = {
      {"/", "/", "/"},
      {"/home/ann/Photos/", "/home/ann/Photos", "Photos"},
      {"/home//ann/./x/../Photos", "/home/ann/Photos", "Photos"},
      {"/..", "/", ".."},
      {"a/../../b", "../b", "b"},
      {"", ".", "."},
  };
  // A drive root and a share root keep their closing backslash, other folders lose it. ".." stops
  // at the drive root, so C:\Users\..\..\x ends at C:\x.
  const std::vector<Case> windows = {
      {"D:\\", "D:\\", "D:"},
      {"D:/", "D:\\", "D:"},
      {"C:\\Users\\ann\\Photos\\", "C:\\Users\\ann\\Photos", "Photos"},
      {"C:\\Users\\..\\..\\x", "C:\\x", "x"},
      {"\\\\server\\share\\", "\\\\server\\share\\", "\\\\server\\share"},
      {"\\\\server\\share\\docs\\", "\\\\server\\share\\docs", "docs"},
      {"c:", "c:.", "c:"},
  };
  for (const Case& c : kWindows ? windows : posix) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(paths::CleanPath(c.path), c.clean);
    EXPECT_EQ(config::displayName(c.path), c.display);
  }
}

TEST_F(SharesTest, AddRootChecksTheFolderAndTheLink) {
  ASSERT_TRUE(store_->AddLink(link("l_1", "u1", "", "")));
  auto aFile = store_->AddRoot(dir_.Path("file.txt"), "", "l_1");
  ASSERT_FALSE(aFile);
  EXPECT_TRUE(aFile.error().Is(config::ErrNotFolder));
  EXPECT_EQ(aFile.error().message(), "choose a folder or a drive");
  auto missing = store_->AddRoot(dir_.Path("nope"), "", "l_1");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(sys::IsNotExist(missing.error())) << missing.error().message();

  const std::string before = file();
  // Empty, unknown and in another letter case: link IDs are compared exactly. The folder is a good
  // one, which leaves the link as the reason.
  for (const char* id : {"", "l_2", "L_1"}) {
    auto noLink = store_->AddRoot(dir_.Path("Photos"), "", id);
    ASSERT_FALSE(noLink);
    EXPECT_TRUE(noLink.error().Is(config::ErrUnknownLink));
    EXPECT_EQ(noLink.error().message(), "choose a linked account");
  }
  EXPECT_EQ(file(), before);
  EXPECT_TRUE(store_->Get().Roots.empty());

  // Text that is not UTF-8 would be stored as some other text: a share name, or natively a
  // folder name (POSIX names are bytes; Windows names always convert).
  ASSERT_FALSE(store_->AddRoot(dir_.Path("Photos"), "caf\xe9", "l_1"));
  const std::string latin1 = dir_.Path("caf\xe9");
  std::error_code failed;
  // A file system that refuses such a name sets the error code instead of throwing, and this case
  // is then left out.
  if (!kWindows && std::filesystem::create_directory(sys::ToPath(latin1), failed)) {
    ASSERT_FALSE(store_->AddRoot(latin1, "", "l_1"));
  }
  EXPECT_EQ(file(), before);
  EXPECT_TRUE(store_->Get().Roots.empty());
}

// Link and cleaned path together identify a share: l_1 gets its first share back for the same
// folder, while l_2 gets one of its own.
TEST_F(SharesTest, AddRootGivesBackTheExistingShareOfTheSameLink) {
  ASSERT_TRUE(store_->AddLink(link("l_1", "u1", "", "")));
  ASSERT_TRUE(store_->AddLink(link("l_2", "u2", "", "")));
  // The closing separator is cleaned away, and a name of blanks counts as none, so the folder's
  // name is taken.
  auto first = store_->AddRoot(dir_.Path("Photos") + paths::kSeparator, "   ", "l_1");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->Name, "Photos");
  EXPECT_EQ(first->Path, dir_.Path("Photos"));
  EXPECT_TRUE(std::regex_match(first->ID, std::regex("r_[0-9a-f]{12}")));

  // Written again even though nothing is added.
  int writes = 0;
  // Counts and still saves, so the store works as usual. The lambda refers to the local counter,
  // so the store may write only while this test runs.
  store_->setWriterForTest([&](const std::string& path, std::string_view text) {
    ++writes;
    return sys::WriteFileAtomic(path, text);
  });
  auto again = store_->AddRoot(dir_.Path("Photos"), " Other name ", "l_1");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->ID, first->ID);
  EXPECT_EQ(again->Name, "Photos");
  EXPECT_EQ(writes, 1);

  auto other = store_->AddRoot(dir_.Path("Photos"), " Mine ", "l_2");
  ASSERT_TRUE(other);
  EXPECT_NE(other->ID, first->ID);
  EXPECT_EQ(other->Name, "Mine");
  EXPECT_EQ(store_->Get().Roots.size(), 2u);
}

TEST_F(SharesTest, LetterCaseOfPathsFollowsThePlatform) {
  ASSERT_TRUE(store_->AddLink(link("l_1", "u1", "", "")));
  std::filesystem::create_directories(sys::ToPath(dir_.Path("PHOTOS")));
  auto lower = store_->AddRoot(dir_.Path("Photos"), "", "l_1");
  auto upper = store_->AddRoot(dir_.Path("PHOTOS"), "", "l_1");
  ASSERT_TRUE(lower && upper);
  // Windows names one folder in any case; elsewhere these are two folders.
  EXPECT_EQ(lower->ID == upper->ID, kWindows);
}

TEST_F(SharesTest, ChangesQueueNoticesOnlyForLinksWithASecret) {
  // Removing what was never there leaves lists that never held anything as they were written.
  ASSERT_TRUE(store_->RemoveRoot("r_missing"));
  ASSERT_TRUE(store_->RemoveLink("l_missing"));
  // A list that was never filled is written as null; the last check shows that roots filled and
  // then emptied are written as [].
  EXPECT_NE(file().find("\"roots\": null"), std::string::npos) << file();
  EXPECT_NE(file().find("\"links\": null"), std::string::npos);
  ASSERT_TRUE(store_->AddLink(link("l_s", "u1", "w1", "sec")));
  ASSERT_TRUE(store_->AddLink(link("l_n", "u2", "", "")));
  auto a = store_->AddRoot(dir_.Path("Photos"), "A", "l_s");
  auto b = store_->AddRoot(dir_.Path("Photos"), "B", "l_n");
  auto c = store_->AddRoot(dir_.Path("Photos"), "C", "l_s");
  ASSERT_TRUE(a && b && c);
  ASSERT_TRUE(store_->RemoveRoot(a->ID));
  ASSERT_TRUE(store_->RemoveRoot(b->ID));
  ASSERT_TRUE(store_->RemoveRoot("r_missing"));
  ASSERT_TRUE(store_->RemoveLink("l_s"));  // takes share C along, without a notice of its own
  ASSERT_TRUE(store_->RemoveLink("l_n"));
  config::Data d = store_->Get();
  EXPECT_TRUE(d.Roots.empty());
  EXPECT_TRUE(d.Links.empty());
  // In the order of the calls: l_s added, share A removed, l_s removed. Neither l_n, which has no
  // secret, nor adding shares nor the unknown r_missing leaves an entry.
  const std::vector<config::Notice> want = {
      {"linked", "l_s", "sec", ""},
      {"share-removed", "l_s", "sec", a->ID},
      {"unlinked", "l_s", "sec", ""},
  };
  EXPECT_EQ(d.Pending.items(), want);
  EXPECT_NE(file().find("\"roots\": []"), std::string::npos);
}

// The first stored link of the owner whose workspace is equal or empty wins. For w1 that is l_any,
// because it was added before l_w1, even though l_w1 names the workspace exactly.
TEST_F(SharesTest, LinkForMatchesWorkspacesInListOrder) {
  ASSERT_TRUE(store_->AddLink(link("l_w2", "u", "w2", "")));
  ASSERT_TRUE(store_->AddLink(link("l_any", "u", "", "")));
  ASSERT_TRUE(store_->AddLink(link("l_w1", "u", "w1", "")));
  EXPECT_EQ(store_->LinkFor("u", "w2")->ID, "l_w2");
  EXPECT_EQ(store_->LinkFor("u", "w1")->ID, "l_any");
  EXPECT_EQ(store_->LinkFor("u", "")->ID, "l_any");
  EXPECT_FALSE(store_->LinkFor("U", "w2"));
  EXPECT_EQ(store_->Link("l_w1")->Workspace, "w1");
  EXPECT_FALSE(store_->Link("l_W1"));
}

TEST_F(SharesTest, DropNoticeRemovesEveryIdenticalCopyOnly) {
  const config::Notice n{"share-removed", "l_1", "s", "r_1"};
  ASSERT_TRUE(store_->Update([&](config::Data& d) -> util::Result<> {
    // Two copies of n, and four entries that each differ from it in one field: the share, the
    // kind, the link or the secret.
    d.Pending.assign({n,
                      {"share-removed", "l_1", "s", "r_2"},
                      n,
                      {"unlinked", "l_1", "s", "r_1"},
                      {"share-removed", "l_2", "s", "r_1"},
                      {"share-removed", "l_1", "t", "r_1"}});
    return {};
  }));
  ASSERT_TRUE(store_->DropNotice(n));
  config::Data d = store_->Get();
  EXPECT_EQ(d.Pending.size(), 4u);
  for (const config::Notice& left : d.Pending) EXPECT_NE(left, n);
}

TEST_F(SharesTest, LinkCodesAreUsedOnceAndExpire) {
  const auto t0 = util::Instant::At(std::chrono::system_clock::time_point(1000000s));
  auto [code, until] = store_->LinkCode(t0);
  EXPECT_TRUE(std::regex_match(code, std::regex("[A-HJKMNP-Z2-9]{4}-[A-HJKMNP-Z2-9]{4}"))) << code;
  EXPECT_EQ(until.wall - t0.wall, 10min);
  EXPECT_EQ(store_->LinkCode(t0 + 5min).first, code);

  // AAAA-AAAA could itself be the current code, so there is a second choice.
  const std::string wrong = code == "AAAA-AAAA" ? "BBBB-BBBB" : "AAAA-AAAA";
  for (const std::string& refused : {std::string(""), std::string("--"), std::string(" - "), wrong})
    EXPECT_FALSE(store_->UseLinkCode(refused, t0)) << refused;
  EXPECT_EQ(store_->LinkCode(t0).first, code);  // wrong attempts change nothing

  // Ways a person may type the code that is current at the time.
  const std::vector<std::function<std::string(const std::string&)>> spellings = {
      [](const std::string& c) {
        std::string s = "  " + c + "\t";
        for (char& ch : s) ch = static_cast<char>(std::tolower(ch));
        return s;
      },
      [](const std::string& c) { return c.substr(0, 4) + c.substr(5); },
      [](const std::string& c) {
        // ABCD-EFGH becomes AB-CDEFGH-: dashes need not stand where they were shown.
        return c.substr(0, 2) + "-" + c.substr(2, 2) + c.substr(5) + "-";
      },
  };
  for (const auto& spell : spellings) {
    // Asked for anew in each round, since the round before used its code up.
    const std::string typed = spell(store_->LinkCode(t0).first);
    SCOPED_TRACE(typed);
    EXPECT_TRUE(store_->UseLinkCode(typed, t0));
    EXPECT_FALSE(store_->UseLinkCode(typed, t0)) << "used twice";
  }

  auto [fresh, freshUntil] = store_->LinkCode(t0);
  EXPECT_FALSE(store_->UseLinkCode(fresh, freshUntil)) << "the expiry instant counts as expired";
  auto [next, nextUntil] = store_->LinkCode(freshUntil);
  EXPECT_EQ(nextUntil.wall - freshUntil.wall, 10min);
  EXPECT_TRUE(store_->UseLinkCode(next, freshUntil + 1s));

  auto [old, oldUntil] = store_->LinkCode(t0);
  // Replaces a code that still has nine minutes left; the new ten minutes run from t0 + 1min,
  // hence 11 from t0.
  auto [renewed, renewedUntil] = store_->NewLinkCode(t0 + 1min);
  EXPECT_EQ(renewedUntil.wall - t0.wall, 11min);
  // Codes are drawn at random; if both were equal, the old text would rightly be accepted.
  if (renewed != old) {
    EXPECT_FALSE(store_->UseLinkCode(old, t0 + 1min));
  }
  EXPECT_TRUE(store_->UseLinkCode(renewed, t0 + 1min));
}

// A set of char is sorted, digits before letters in ASCII, so it compares directly with the
// alphabet. At eight letters a code, 400 codes make 3200 draws from 31 letters; with even draws a
// letter is missed less than once in 10^40 runs.
TEST(LinkCodes, DrawEveryLetterOfTheAlphabetAndNoOther) {
  std::set<char> seen;
  for (int i = 0; i < 400; ++i)
    for (char c : config::newCode())
      if (c != '-') seen.insert(c);
  EXPECT_EQ(std::string(seen.begin(), seen.end()), "23456789ABCDEFGHJKMNPQRSTUVWXYZ");
}
