/*
 * These tests drive the settings store through real files: a test writes a settings file or leaves
 * it out, opens a store on it, reads or changes the record, then compares that record and the
 * bytes on disk with what it expects. Changes go through Update, whose callback edits the record
 * and returns a result that decides whether the edit is kept. Store tests each work in a temporary
 * folder, so they share no files. Concurrency is covered twice, by readers during a held save and
 * by many stores opened at once on one path. The last test checks the time format by itself, in
 * both directions.
 */
#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <regex>
#include <set>
#include <thread>

#include "config/config.h"
#include "paths/paths.h"
#include "support.h"
#include "sys/fs.h"

using testing_support::TempDir;

namespace {

// Takes the value without checking for an error, so it suits only files the test expects to exist;
// where the file may be gone, the code uses value_or instead.
std::string readText(const std::string& path) {
  return sys::ReadFile(path).value();
}

// Creates the parent folder first, so a path may name folders that do not exist yet. A failed
// ASSERT returns from this helper only: the calling test is marked as failed but runs on.
void writeText(const std::string& path, const std::string& text) {
  ASSERT_TRUE(sys::MakeDirs(sys::FromPath(sys::ToPath(path).parent_path())));
  ASSERT_TRUE(sys::WriteFileAtomic(path, text));
}

// The names in a folder, so a test sees every file a save may have left behind.
std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(sys::ToPath(dir)))
    names.insert(sys::FromPath(e.path().filename()));
  return names;
}

// A set drops the order of the shares, so results can be compared even when several stores added
// theirs in an order no test can foresee.
std::set<std::string> rootIDs(const config::Data& d) {
  std::set<std::string> ids;
  for (const config::Root& r : d.Roots) ids.insert(r.ID);
  return ids;
}

// Derives the whole share from the id: "r_1" gives the name "r_1", the path "/r_1" and no link.
// The caller gets the result of Update, so a failed save shows up here as well.
util::Result<> addRoot(config::Store& store, const std::string& id) {
  return store.Update([&](config::Data& d) -> util::Result<> {
    d.Roots.push_back({id, id, "/" + id, ""});
    return {};
  });
}

}  // namespace

TEST(Store, NewFileGetsDefaultsAndItsFolder) {
  TempDir dir;
  std::string path = dir.Path("sub/folder/config.json");
  auto store = config::Store::Open(path);
  ASSERT_TRUE(store) << store.error().message();
  std::string text = readText(path);
  // regex_match has to cover the whole text, so this also pins that nothing, not even a newline,
  // follows the closing brace. The identity and the secret differ per file and are matched by form
  // only: 16 and 48 lowercase hex digits. Lists that were never set are written as null.
  EXPECT_TRUE(std::regex_match(
      text, std::regex("\\{\n  \"helperId\": \"h_[0-9a-f]{16}\",\n  \"port\": 47613,\n"
                       "  \"apiBase\": \"\",\n  \"allowedOrigins\": \\[\n"
                       "    \"http://localhost:3013\",\n    \"http://127.0.0.1:3013\",\n"
                       "    \"http://localhost:3000\",\n    \"http://127.0.0.1:3000\"\n  \\],\n"
                       "  \"publicKeys\": null,\n  \"roots\": null,\n  \"links\": null,\n"
                       "  \"adminSecret\": \"[0-9a-f]{48}\"\n\\}")))
      << text;
  // Only the lock file may remain beside the settings; a temporary file left by the atomic write
  // would show up as an extra name.
  EXPECT_EQ(namesIn(dir.Path("sub/folder")),
            (std::set<std::string>{"config.json", "config.json.lock"}));
}

TEST(Store, FillsOnlyWhatIsMissingAndRewrites) {
  struct Case {
    const char* name;
    std::string file;
    int64_t port;
    size_t origins;
    // Whether opening alone must change the bytes on disk.
    bool rewritten;
  };
  // Has the identity, port, origins and secret, so nothing needs filling in. It is one compact
  // line, while the store writes indented text, so even a rewrite with the same values would be
  // noticed.
  const std::string complete = std::string(R"({"helperId":"h_0123456789abcdef","port":5000,)") +
                               R"("allowedOrigins":["https://a.example"],"adminSecret":")" +
                               std::string(48, 'a') + R"("})";
  const Case cases[] = {
      {"only a port", R"({"port": 5000})", 5000, 4, true},
      {"empty origins", R"({"helperId":"h_1","port":1,"adminSecret":"s","allowedOrigins":[]})", 1,
       4, true},
      {"null origins", R"({"helperId":"h_1","port":1,"adminSecret":"s","allowedOrigins":null})", 1,
       4, true},
      {"complete", complete, 5000, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.Path("config.json");
    writeText(path, c.file);
    auto store = config::Store::Open(path);
    ASSERT_TRUE(store) << store.error().message();
    // Missing, empty and null origins all end as the four defaults, whereas the single origin of
    // the complete file stays alone.
    config::Data d = (*store)->Get();
    EXPECT_EQ(d.Port, c.port);
    EXPECT_EQ(d.AllowedOrigins.size(), c.origins);
    EXPECT_FALSE(d.HelperID.empty());
    EXPECT_FALSE(d.AdminSecret.empty());
    EXPECT_EQ(readText(path) != c.file, c.rewritten);
  }
}

TEST(Store, WritesTheExactForm) {
  TempDir dir;
  std::string path = dir.Path("config.json");
  // The input differs from the expected output on purpose: lang comes before links, members are
  // compact, and one time has a trailing zero. The output has a fixed member order, ".120Z"
  // becomes ".12Z", and the +02:00 offset is kept rather than turned into UTC.
  writeText(path, R"({"helperId":"h_1","port":47613,"adminSecret":"s","allowedOrigins":["o"],
    "publicKeys":[],"roots":[{"id":"r_1","name":"D","path":"D:\\"}],"lang":"de",
    "links":[{"id":"l_1","ownerId":"u","secret":"x","linkedAt":"2026-01-02T03:04:05.120Z"},
             {"id":"l_2","ownerId":"v","workspace":"w","linkedAt":"2026-01-02T03:04:05+02:00"}]})");
  auto store = config::Store::Open(path);
  ASSERT_TRUE(store);
  // Adding a pending entry makes the store save, and also brings in the "pending" member, which is
  // left out while that list is empty.
  ASSERT_TRUE((*store)->Update([](config::Data& d) -> util::Result<> {
    d.Pending.push_back({"share-removed", "l_1", "x", "r_1"});
    return {};
  }));
  // Empty values are not treated alike: apiBase is written as "" and publicKeys as [], but a link
  // without a secret or workspace, or a share without a linkId, omits the member.
  EXPECT_EQ(readText(path), R"({
  "helperId": "h_1",
  "port": 47613,
  "apiBase": "",
  "allowedOrigins": [
    "o"
  ],
  "publicKeys": [],
  "roots": [
    {
      "id": "r_1",
      "name": "D",
      "path": "D:\\"
    }
  ],
  "links": [
    {
      "id": "l_1",
      "ownerId": "u",
      "secret": "x",
      "linkedAt": "2026-01-02T03:04:05.12Z"
    },
    {
      "id": "l_2",
      "ownerId": "v",
      "workspace": "w",
      "linkedAt": "2026-01-02T03:04:05+02:00"
    }
  ],
  "pending": [
    {
      "kind": "share-removed",
      "linkId": "l_1",
      "secret": "x",
      "rootId": "r_1"
    }
  ],
  "adminSecret": "s",
  "lang": "de"
})");
}

TEST(Store, EmptiedListIsWrittenAsEmptyNotNull) {
  TempDir dir;
  std::string path = dir.Path("config.json");
  auto store = config::Store::Open(path);
  ASSERT_TRUE(store);
  // Fills the list first, because a list that was never touched is written as null and would not
  // show the difference.
  ASSERT_TRUE((*store)->Update([](config::Data& d) -> util::Result<> {
    d.Roots.push_back({"r_1", "a", "/a", ""});
    return {};
  }));
  ASSERT_TRUE((*store)->Update([](config::Data& d) -> util::Result<> {
    d.Roots.erase_if([](const config::Root&) { return true; });
    return {};
  }));
  std::string text = readText(path);
  // Roots once held a share and becomes [], links was never set and stays null, and an empty
  // pending list is not written at all.
  EXPECT_NE(text.find("\"roots\": []"), std::string::npos) << text;
  EXPECT_NE(text.find("\"links\": null"), std::string::npos) << text;
  EXPECT_EQ(text.find("pending"), std::string::npos);
}

TEST(Store, CarriesTheOlderLayoutOver) {
  TempDir dir;
  std::string path = dir.Path("config.json");
  // The single "link" object is the older form. One share has no linkId and the other already
  // names l_keep, so the test can tell which of them the carried link is given to.
  writeText(path, R"({"helperId":"h_1","port":1,"adminSecret":"s","allowedOrigins":["o"],
    "links":[{"id":"l_keep","ownerId":"a","linkedAt":"2026-01-01T00:00:00Z"}],
    "roots":[{"id":"r_1","name":"A","path":"/a"},{"id":"r_2","name":"B","path":"/b","linkId":"l_keep"}],
    "link":{"id":"old","ownerId":"b","secret":"sec","linkedAt":"2025-05-05T05:05:05Z"}})");
  auto store = config::Store::Open(path);
  ASSERT_TRUE(store);
  config::Data d = (*store)->Get();
  ASSERT_EQ(d.Links.size(), 2u);
  EXPECT_EQ(d.Links[0].ID, "l_keep");
  // The carried link goes behind the existing one and gets a fresh id, l_ and 12 hex digits, in
  // place of "old"; owner and secret come along unchanged.
  const std::string id = d.Links[1].ID;
  EXPECT_TRUE(std::regex_match(id, std::regex("l_[0-9a-f]{12}"))) << id;
  EXPECT_EQ(d.Links[1].OwnerID, "b");
  EXPECT_EQ(d.Links[1].Secret, "sec");
  // Only the share without a link is tied to the carried one; a linkId that is already set must
  // survive.
  EXPECT_EQ(d.Roots[0].LinkID, id);
  EXPECT_EQ(d.Roots[1].LinkID, "l_keep");
  EXPECT_FALSE(d.OldLink);
  // No Update has run, so opening by itself must have written the new layout back.
  EXPECT_EQ(readText(path).find("\"link\""), std::string::npos);
}

TEST(Store, ReadsMemberNamesInAnyCaseAndDropsUnknownOnes) {
  TempDir dir;
  std::string path = dir.Path("config.json");
  // The Kelvin sign folds to k, so "LINKS" spelled with it still names links.
  writeText(
      path,
      "{\"HELPERID\":\"h_1\",\"Port\":7,\"AdminSecret\":\"s\",\"allowedorigins\":[\"o\"],"
      "\"port\":8,\"extra\":{\"x\":1},\"LIN\xE2\x84\xAAS\":[{\"ID\":\"l_1\",\"OwnerId\":\"u\","
      "\"LinkedAt\":\"2026-01-01T00:00:00Z\"}]}");
  auto store = config::Store::Open(path);
  ASSERT_TRUE(store);
  config::Data d = (*store)->Get();
  EXPECT_EQ(d.HelperID, "h_1");
  EXPECT_EQ(d.Port, 8);  // the last of the two spellings wins
  ASSERT_EQ(d.Links.size(), 1u);
  EXPECT_EQ(d.Links[0].OwnerID, "u");
  // The callback changes nothing; the point is that the saved file holds known members only, so
  // "extra" is gone afterwards.
  ASSERT_TRUE((*store)->Update([](config::Data&) -> util::Result<> { return {}; }));
  EXPECT_EQ(readText(path).find("extra"), std::string::npos);
}

TEST(Store, RefusesBrokenFilesAndLeavesThemAlone) {
  // Each text fails for its own reason: no content, a byte order mark, a port that is a string or
  // a fraction, an object where a list belongs, an unreadable time, text after the end, and a list
  // at the top level. An empty file counts as broken, unlike a missing one, which is created with
  // defaults.
  const char* cases[] = {
      "",
      "\xEF\xBB\xBF{}",
      "{\"port\": \"47613\"}",
      "{\"port\": 1.5}",
      "{\"roots\": {}}",
      "{\"links\": [{\"linkedAt\": \"yesterday\"}]}",
      "{\"port\": 1} trailing",
      "[1, 2]",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    TempDir dir;
    std::string path = dir.Path("config.json");
    writeText(path, text);
    auto store = config::Store::Open(path);
    EXPECT_FALSE(store);
    // Opening must not replace the file with defaults, since that would destroy settings a person
    // could still repair by hand.
    EXPECT_EQ(readText(path), text);
  }
}

TEST(Store, UpdateRollsBackOnAFailingChangeOrSave) {
  TempDir dir;
  std::string path = dir.Path("config.json");
  auto opened = config::Store::Open(path);
  ASSERT_TRUE(opened);
  // The reference points into what opened holds, so opened has to outlive each use of store.
  config::Store& store = **opened;
  const config::Data before = store.Get();
  const std::string fileBefore = readText(path);

  // Edits the record before failing, so the checks below prove that the partial edits are thrown
  // away and not merely that nothing was saved.
  auto failing = store.Update([](config::Data& d) -> util::Result<> {
    d.Port = 1;
    d.Roots.push_back({"r_1", "a", "/a", ""});
    return util::Fail("no");
  });
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().message(), "no");
  EXPECT_EQ(store.Get(), before);
  EXPECT_EQ(readText(path), fileBefore);

  // Here the change itself succeeds and the save fails, which is the later of the two points where
  // an update can break off. The record must not run ahead of the file.
  store.setWriterForTest([](const std::string&, std::string_view) -> util::Result<> {
    return util::Fail("disk full");
  });
  auto saved = store.Update([](config::Data& d) -> util::Result<> {
    d.Lang = "de";
    d.AllowedOrigins.push_back("https://x");
    return {};
  });
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "disk full");
  EXPECT_EQ(store.Get(), before);
  EXPECT_EQ(readText(path), fileBefore);
}

TEST(Store, GetIsAPrivateCopy) {
  TempDir dir;
  auto store = config::Store::Open(dir.Path("config.json"));
  ASSERT_TRUE(store);
  // The edits go to lists inside the copy, so this would fail if copies shared their list contents
  // with the store.
  config::Data copy = (*store)->Get();
  copy.AllowedOrigins.push_back("https://changed");
  copy.Roots.push_back({"r_1", "a", "/a", ""});
  config::Data fresh = (*store)->Get();
  EXPECT_EQ(fresh.AllowedOrigins.size(), 4u);
  EXPECT_TRUE(fresh.Roots.empty());
}

// A save in progress holds up no reader: they see the record before it, then the one it saved.
TEST(Store, ReadersNeverWaitForASaveAndSeeItOnceSaved) {
  TempDir dir;
  auto opened = config::Store::Open(dir.Path("config.json"));
  ASSERT_TRUE(opened);
  config::Store& store = **opened;
  // A promise can be set only once and hands out its future only once, so the writer below may run
  // for a single save; a second one would throw.
  std::promise<void> saving, release;
  store.setWriterForTest([&](const std::string& path, std::string_view text) {
    saving.set_value();
    release.get_future().wait();
    return sys::WriteFileAtomic(path, text);
  });
  // Until the join, the checks are EXPECT and not ASSERT: returning early would destroy a thread
  // that is still joinable, which ends the whole program.
  std::thread writer([&] {
    EXPECT_TRUE(store.Update([](config::Data& d) -> util::Result<> {
      d.Lang = "fr";
      return {};
    }));
  });
  // Returns once the save is inside the writer and held there, so the reads that follow are sure
  // to happen in the middle of it.
  saving.get_future().wait();
  const auto before = store.Snapshot();
  EXPECT_EQ(before->Lang, "");
  // Release comes only after these reads, so a reader that waited for the save would hang the test
  // instead of failing a check.
  EXPECT_EQ(store.Root("r_1"), std::nullopt);
  release.set_value();
  writer.join();
  EXPECT_EQ(store.Get().Lang, "fr");
  EXPECT_EQ(before->Lang, "") << "a snapshot once taken never changes";
}

// Stores opened at once on a file that does not exist yet, as programs started together would,
// each adding a share from its own thread: one of them creates the file, the others take its
// identity, and every share is kept.
TEST(Store, WritersAtOnceAgreeOnTheFileAndKeepEveryChange) {
  TempDir dir;
  const std::string path = dir.Path("config.json");
  constexpr int kWriters = 16;
  // The count equals the number of threads, so none passes the latch until all 16 have arrived,
  // which makes their opens overlap as much as possible.
  std::latch start(kWriters);
  // One slot per thread, written by that thread alone and read after the joins, so no lock is
  // needed.
  std::vector<std::string> errors(kWriters), helperIDs(kWriters);
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    // The index is captured by value because the loop goes on changing its own i while the threads
    // run.
    writers.emplace_back([&, i] {
      start.arrive_and_wait();
      auto store = config::Store::Open(path);
      if (!store) {
        errors[i] = store.error().message();
        return;
      }
      helperIDs[i] = (*store)->Get().HelperID;
      if (auto r = addRoot(**store, "r_" + std::to_string(i)); !r) errors[i] = r.error().message();
    });
  }
  for (std::thread& t : writers) t.join();
  // Slots left empty mean that neither an open nor an update failed; a failure shows its message
  // and the writer it came from.
  EXPECT_EQ(errors, std::vector<std::string>(kWriters));

  auto final = config::Decode(readText(path));
  ASSERT_TRUE(final) << final.error().message();
  std::set<std::string> want;
  for (int i = 0; i < kWriters; ++i) want.insert("r_" + std::to_string(i));
  EXPECT_EQ(rootIDs(*final), want);
  // Each store must hold the identity that ended up in the file. A store that kept one it had
  // generated itself would differ here.
  EXPECT_EQ(helperIDs, std::vector<std::string>(kWriters, final->HelperID));
  EXPECT_EQ(namesIn(dir.Path()), (std::set<std::string>{"config.json", "config.json.lock"}));
}

// A store's change starts from what another program wrote since, keeps from its own record what
// that file lacks, and never writes over a file that no longer reads.
TEST(Store, UpdateStartsFromWhatAnotherProgramWrote) {
  struct Case {
    const char* name;
    // Runs after the store has read the file and before its update, so the store's record is out
    // of date by then.
    std::function<void(const std::string& path)> meanwhile;
    std::set<std::string> roots;  // after the update; none when it must fail
  };
  const Case cases[] = {
      {"nothing", [](const std::string&) {}, {"r_mine"}},
      {"another store shares a folder",
       [](const std::string& path) {
         auto other = config::Store::Open(path);
         ASSERT_TRUE(other);
         ASSERT_TRUE(addRoot(**other, "r_other"));
       },
       {"r_mine", "r_other"}},
      {"rewritten without the identity, port and origins",
       [](const std::string& path) {
         writeText(path, R"({"roots": [{"id": "r_other", "name": "o", "path": "/o"}]})");
       },
       {"r_mine", "r_other"}},
      {"removed",
       [](const std::string& path) { std::filesystem::remove(sys::ToPath(path)); },
       {"r_mine"}},
      {"no longer reads", [](const std::string& path) { writeText(path, R"({"roots": {}})"); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.Path("config.json");
    writeText(path, R"({"helperId": "h_a", "port": 5000, "allowedOrigins": ["https://a.example"],
                        "adminSecret": "s_a", "roots": [], "links": []})");
    auto opened = config::Store::Open(path);
    ASSERT_TRUE(opened);
    config::Store& store = **opened;
    const config::Data before = store.Get();
    c.meanwhile(path);
    // Falls back to empty text because the "removed" case leaves no file to read.
    const std::string written = sys::ReadFile(path).value_or("");

    auto updated = addRoot(store, "r_mine");
    // An empty set marks the case that must fail: the unreadable file keeps its text, and the
    // store keeps the record it had.
    if (c.roots.empty()) {
      EXPECT_FALSE(updated);
      EXPECT_EQ(readText(path), written);
      EXPECT_EQ(store.Get(), before);
      continue;
    }
    ASSERT_TRUE(updated) << updated.error().message();
    const config::Data mine = store.Get();
    // After a successful update, record and file must agree, including the shares taken over from
    // the other program.
    EXPECT_EQ(config::Decode(readText(path)).value(), mine);
    EXPECT_EQ(rootIDs(mine), c.roots);
    // These values hold even where the file was removed or rewritten without them, so there they
    // can only have come from the store's own record.
    EXPECT_EQ(mine.HelperID, "h_a");
    EXPECT_EQ(mine.AdminSecret, "s_a");
    EXPECT_EQ(mine.Port, 5000);
    EXPECT_EQ(mine.AllowedOrigins, config::List<std::string>({"https://a.example"}));
  }
}

// The lock file beside the settings: one that may not be written to still locks; where there can
// be none, a complete file still opens and reads, and changes fail without touching it.
TEST(Store, LockFileThatCannotBeWrittenOrMade) {
  namespace fs = std::filesystem;
  TempDir dir;
  const std::string path = dir.Path("config.json"), lockPath = dir.Path("config.json.lock");
  writeText(path,
            R"({"helperId": "h_a", "port": 5000, "allowedOrigins": ["o"], "adminSecret": "s"})");

  writeText(lockPath, "");
  // Leaves the owner read access only, so the lock has to work on a file that cannot be opened for
  // writing.
  fs::permissions(sys::ToPath(lockPath), fs::perms::owner_read, fs::perm_options::replace);
  {
    auto store = config::Store::Open(path);
    ASSERT_TRUE(store);
    auto r = addRoot(**store, "r_1");
    EXPECT_TRUE(r) << r.error().message();
  }
  // Write access is given back before the removal, which Windows can refuse for a read-only file.
  fs::permissions(sys::ToPath(lockPath), fs::perms::owner_all, fs::perm_options::replace);
  fs::remove(sys::ToPath(lockPath));

  // A folder in the lock file's place stands for a settings folder that may not be written to.
  fs::create_directories(sys::ToPath(lockPath + "/taken"));
  // Taken after r_1 was saved, so the comparison below shows that the failed r_2 left no trace in
  // the file.
  const std::string text = readText(path);
  auto store = config::Store::Open(path);
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_EQ((*store)->Get().HelperID, "h_a");
  EXPECT_FALSE(addRoot(**store, "r_2"));
  EXPECT_EQ(readText(path), text);
  EXPECT_EQ(rootIDs((*store)->Get()), std::set<std::string>{"r_1"});
}

// Times as the settings file and the answers write them, and read back to the same instant.
TEST(Time, WrittenAsRFC3339AndReadBack) {
  struct Case {
    // Seconds since 1970 in UTC, then nanoseconds, then the offset from UTC in seconds. The offset
    // changes only how the instant is written: 22:13:20 with 7200 becomes 00:13:20+02:00 on the
    // next day, and with -19800 it becomes 16:43:20-05:30.
    util::Time t;
    std::string_view text;
  } cases[] = {
      {{util::Time::kZeroSeconds, 0, 0}, "0001-01-01T00:00:00Z"},
      {{0, 0, 0}, "1970-01-01T00:00:00Z"},
      {{1700000000, 0, 0}, "2023-11-14T22:13:20Z"},
      {{1700000000, 500000000, 0}, "2023-11-14T22:13:20.5Z"},
      {{1700000000, 1, 0}, "2023-11-14T22:13:20.000000001Z"},
      {{1700000000, 123456789, 7200}, "2023-11-15T00:13:20.123456789+02:00"},
      {{1700000000, 0, -19800}, "2023-11-14T16:43:20-05:30"},
      {{253402300799, 999999999, 0}, "9999-12-31T23:59:59.999999999Z"},
  };
  for (const Case& c : cases) {
    // Fractions lose their trailing zeros, so 500000000 ns is written as .5, while 1 ns needs all
    // nine digits. The first and last rows are the edges of the four-digit years, 0001 and 9999.
    EXPECT_EQ(util::FormatRFC3339(c.t), c.text);
    auto back = util::ParseRFC3339(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(*back, c.t) << c.text;
  }
}
