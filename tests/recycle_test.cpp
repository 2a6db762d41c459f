// Deleting into the recycle folder, listing, restoring and purging through the service's routes.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "file_service.h"
#include "server/bin.h"
#include "sys/dir.h"

#ifdef _WIN32
#include <windows.h>

#include "sys/utf16.h"
#endif

using testing_support::Recorder;

namespace {

// Drives the service's delete, list, restore and purge routes over folders on disk, then compares
// the answer, the files left under share and the manifest in the recycle folder. The fixture's
// helpers send their requests for the root rootID_, while manifest() and manifestFile() read the
// manifest directly, so a route's answer is checked against what was really written. Record ids
// are made at deletion, so a test first gets one through deleteOne and then passes it to restore
// or purge. Where the time of deletion matters, advance() moves the clock the service stamps
// records with.
class Recycle : public testing_support::FileService {
 protected:
  // A manifest that can't be read fails the test here but yields an empty list, so the caller goes
  // on without touching a missing value.
  std::vector<server::Recycled> manifest() {
    auto m = server::readManifest(path("share"));
    EXPECT_TRUE(m) << m.error().message();
    return m.value_or(std::vector<server::Recycled>{});
  }
  std::string manifestFile() { return read("share/.orvane-helper-recycle/manifest.json"); }
  Recorder remove(const util::json::Value& paths, bool permanent = false) {
    return post("/v1/delete", {{"root", rootID_}, {"paths", paths}, {"permanent", permanent}});
  }
  // An empty conflict is still sent and counts as no choice made: a taken name is then refused
  // with 409.
  Recorder restore(const std::vector<std::string>& ids, const std::string& conflict = "") {
    return post("/v1/recycle/restore", {{"root", rootID_}, {"ids", ids}, {"conflict", conflict}});
  }
  // Keeps the order of the answer, so tests can compare the sorting as well as the content.
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    const util::json::Value doc = json(get("/v1/recycle?root=" + rootID_));
    for (const auto& e : doc["items"]) out.push_back(e["from"]);
    return out;
  }
  // Deletes one item and gives its record's id.
  std::string deleteOne(const std::string& rel) {
    Recorder w = remove({rel});
    EXPECT_EQ(w.status, 200) << w.body;
    // The first record with this path wins, so a path should have only one record in the bin at a
    // time; otherwise an older id could come back.
    for (const auto& rec : manifest())
      if (rec.from == rel) return rec.id;
    return "";
  }
};

}  // namespace

TEST_F(Recycle, DeleteMovesTheItemIntoTheHiddenRecycleFolder) {
  mkdir("share/Docs");
  write("share/Docs/a.txt", "hello");
  // Moves the clock off start_, so a record stamped with the starting time instead of the time of
  // deletion would fail below.
  advance(std::chrono::milliseconds(500));
  Recorder w = post("/v1/delete", {{"root", rootID_}, {"path", "Docs/a.txt"}});
  ASSERT_EQ(w.status, 200) << w.body;
  EXPECT_EQ(w.body, "{\"deleted\":1,\"permanent\":false}\n");
  EXPECT_FALSE(exists("share/Docs/a.txt"));

  const auto records = manifest();
  // Fatal on purpose: records[0] below needs a record to exist.
  ASSERT_EQ(records.size(), 1u);
  const server::Recycled& rec = records[0];
  EXPECT_EQ(rec.from, "Docs/a.txt");
  EXPECT_EQ(rec.name, "a.txt");
  EXPECT_EQ(rec.type, "file");
  EXPECT_EQ(rec.size, 5);
  EXPECT_EQ(rec.deletedAt.ToSys(), start_ + std::chrono::milliseconds(500));
  EXPECT_EQ(rec.id.size(), 16u);
  EXPECT_EQ(rec.id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Each item lies in a folder named by its id, so items with the same name from different folders
  // do not collide.
  EXPECT_EQ(read("share/.orvane-helper-recycle/" + rec.id + "/a.txt"), "hello");
  for (const auto& e :
       std::filesystem::directory_iterator(sys::ToPath(path("share/.orvane-helper-recycle"))))
    EXPECT_FALSE(sys::FromPath(e.path().filename()).starts_with("manifest.json.tmp"));

  // Two-space indentation, members in their order, no line break at the end.
  const std::string text = manifestFile();
  // Writing out the records just read gives the file's exact text, so nothing is lost or reordered
  // on the way through.
  EXPECT_EQ(text, server::manifestText(records));
  EXPECT_EQ(text.substr(0, 17), "[\n  {\n    \"id\": \"");
  // The searched text starts at the closing quote of the id and stops at the opening quote of the
  // time, which leaves both varying values out.
  EXPECT_NE(text.find("\",\n    \"name\": \"a.txt\",\n    \"from\": \"Docs/a.txt\",\n    \"type\": "
                      "\"file\",\n    \"size\": 5,\n    \"deletedAt\": \""),
            std::string::npos)
      << text;
  EXPECT_EQ(text.substr(text.size() - 6), "\n  }\n]");
  EXPECT_EQ(server::manifestText({}), "[]");

#ifdef _WIN32
  const DWORD attributes =
      GetFileAttributesW(sys::Widen(path("share/.orvane-helper-recycle")).c_str());
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);
#endif

  // The recycle folder is never listed.
  Recorder top = get("/v1/list?root=" + rootID_);
  EXPECT_EQ(top.body.find("orvane-helper-recycle"), std::string::npos);
}

TEST_F(Recycle, PermanentDeleteRemovesTheTreeButNotWhatLinksLeadTo) {
  mkdir("share/Docs/Deep");
  write("share/Docs/Deep/b.txt", "b");
  Recorder w = remove({"Docs"}, true);
  ASSERT_EQ(w.status, 200) << w.body;
  // The count is of the paths sent, not of what they hold: Docs contains a folder and a file, yet
  // the answer says 1.
  EXPECT_EQ(w.body, "{\"deleted\":1,\"permanent\":true}\n");
  EXPECT_FALSE(exists("share/Docs"));
  // A delete for good on a root with no bin does not create one.
  EXPECT_FALSE(exists("share/.orvane-helper-recycle"));

  mkdir("share/Tree");
  mkdir("outside");
  write("outside/keep.txt", "keep");
  if (!testing_support::MakeFolderLink(path("outside"), path("share/Tree/link")))
    GTEST_SKIP() << "no links here";
  Recorder linked = remove({"Tree"}, true);
  // Under Wine a host's link cannot be removed by Windows calls at all; what matters everywhere
  // is that its target keeps its content.
#ifndef _WIN32
  EXPECT_EQ(linked.status, 200) << linked.body;
  EXPECT_FALSE(exists("share/Tree"));
#endif
  // Removing the tree must remove the link itself and never descend through it.
  EXPECT_EQ(read("outside/keep.txt"), "keep");
}

TEST_F(Recycle, DeleteRefusals) {
  write("share/a.txt", "x");
  // Makes a real item in the bin, so the refusals below can't be mistaken for a missing path.
  mkdir("share/.orvane-helper-recycle/x");
  struct Case {
    std::string body;
    int status;
    std::string message;
  };
  // An opened JSON object that each case completes with its own members and closing brace.
  const std::string root = "{\"root\":\"" + rootID_ + "\",";
  // The bin's name is also refused in other letter case and with a trailing dot, because Windows
  // resolves such spellings to the same folder. Asking for a permanent delete does not lift the
  // refusal.
  const Case cases[] = {
      {"nope", 400, "Send root and paths"},
      {root + "\"paths\":[]}", 400, "Choose what to delete"},
      {root + "\"path\":\".\"}", 400, "A shared folder itself cannot be deleted"},
      {root + "\"path\":\"../a.txt\"}", 400, "A shared folder itself cannot be deleted"},
      {root + "\"path\":\".orvane-helper-recycle/x\"}", 400,
       "Use the Recycle Bin to delete these for good"},
      {root + "\"path\":\".Orvane-Helper-Recycle\",\"permanent\":true}", 400,
       "Use the Recycle Bin to delete these for good"},
      {root + "\"path\":\".orvane-helper-recycle./x\",\"permanent\":true}", 400,
       "Use the Recycle Bin to delete these for good"},
      {root + "\"path\":\"missing.txt\"}", 404, "The file or folder was not found"},
      {"{\"root\":\"r_nothere\",\"path\":\"a.txt\"}", 404,
       "That shared folder is not on this device"},
  };
  for (const Case& c : cases) {
    Recorder w = send("POST", "/v1/delete", c.body);
    EXPECT_EQ(w.status, c.status) << c.body;
    EXPECT_EQ(message(w), c.message) << c.body;
  }
  EXPECT_TRUE(exists("share/a.txt"));
  EXPECT_TRUE(exists("share/.orvane-helper-recycle/x"));
  // Another way into the recycle folder (a link here, a short name on Windows) is refused too.
  if (testing_support::MakeFolderLink(path("share/.orvane-helper-recycle"), path("share/bin"))) {
    // The path's text does not mention the bin, so this is refused only if the service looks at
    // where the path leads.
    Recorder w = send("POST", "/v1/delete", root + "\"path\":\"bin/x\",\"permanent\":true}");
    EXPECT_EQ(w.status, 400);
    EXPECT_TRUE(exists("share/.orvane-helper-recycle/x"));
  }

  // An unreadable manifest blocks every delete on the root, permanent ones too.
  write("share/.orvane-helper-recycle/manifest.json", "{not json");
  EXPECT_EQ(remove({"a.txt"}).status, 500);
  EXPECT_EQ(remove({"a.txt"}, true).status, 500);
  EXPECT_EQ(get("/v1/recycle?root=" + rootID_).status, 500);
  EXPECT_TRUE(exists("share/a.txt"));
}

TEST_F(Recycle, ListsNewestFirst) {
  EXPECT_EQ(get("/v1/recycle?root=" + rootID_).body, "{\"items\":[]}\n");
  for (const char* f : {"a.txt", "b.txt", "c.txt"}) write(std::string("share/") + f, f);
  // Deleted in the order b, c, a, so neither name order nor deletion order gives the expected a,
  // c, b. The last two are 1 ms apart, a gap that whole seconds would hide.
  deleteOne("b.txt");
  advance(std::chrono::seconds(2));
  deleteOne("c.txt");
  advance(std::chrono::milliseconds(1));
  deleteOne("a.txt");
  EXPECT_EQ(listed(), (std::vector<std::string>{"a.txt", "c.txt", "b.txt"}));
  EXPECT_EQ(get("/v1/recycle?root=r_nothere").status, 404);
}

TEST_F(Recycle, RestoreRemakesTheFolderItCameFrom) {
  mkdir("share/Docs/Work");
  write("share/Docs/Work/a.txt", "a");
  const std::string id = deleteOne("Docs/Work/a.txt");
  // Removes both Docs and Work, so the restore has to make two levels of folders again.
  std::filesystem::remove_all(sys::ToPath(path("share/Docs")));
  // The second id matches no record; it is passed over and the known one is still restored.
  Recorder w = restore({id, "0000000000000000"});
  ASSERT_EQ(w.status, 200) << w.body;
  const util::json::Value items = json(w)["items"];
  ASSERT_EQ(items.size(), 1u);
  // In the answer, id is the item's path under the root, not the record's id that was sent.
  EXPECT_EQ(items[0]["id"], "Docs/Work/a.txt");
  EXPECT_EQ(items[0]["type"], "file");
  EXPECT_EQ(read("share/Docs/Work/a.txt"), "a");
  EXPECT_EQ(manifestFile(), "[]");
  EXPECT_FALSE(exists("share/.orvane-helper-recycle/" + id));

  EXPECT_EQ(message(restore({})), "Choose what to restore");
  EXPECT_EQ(message(send("POST", "/v1/recycle/restore", "[")), "Choose what to restore");

  // A file that took the folder's name stays, and so does the item in the bin.
  const std::string again = deleteOne("Docs/Work/a.txt");
  // With a file named Docs in place, the parent folder can't be made, which gives the 409 below.
  std::filesystem::remove_all(sys::ToPath(path("share/Docs")));
  write("share/Docs", "a file now");
  EXPECT_EQ(restore({again}).status, 409);
  EXPECT_EQ(read("share/Docs"), "a file now");
  EXPECT_EQ(manifest().size(), 1u);
}

TEST_F(Recycle, RestoreOntoATakenName) {
  struct Case {
    std::string conflict;
    int status;
    std::string restoredAs;  // "" when refused
  };
  // The choice is matched exactly: "Replace" is treated like no choice. With a.txt taken,
  // "keep_both" restores as "a (2).txt" and "replace" takes the name a.txt itself.
  const Case cases[] = {{"", 409, ""},
                        {"Replace", 409, ""},
                        {"keep_both", 200, "a (2).txt"},
                        {"replace", 200, "a.txt"}};
  for (const Case& c : cases) {
    // Each pass bins a file holding "old" and puts "new" under its name, so the content shows
    // which of the two ended up where.
    write("share/a.txt", "old");
    const std::string id = deleteOne("a.txt");
    write("share/a.txt", "new");
    Recorder w = restore({id}, c.conflict);
    EXPECT_EQ(w.status, c.status) << c.conflict << " " << w.body;
    if (c.restoredAs.empty()) {
      EXPECT_EQ(read("share/a.txt"), "new");
      EXPECT_EQ(listed(), std::vector<std::string>{"a.txt"});
    } else {
      EXPECT_EQ(json(w)["items"][0]["id"], c.restoredAs);
      EXPECT_EQ(read("share/" + c.restoredAs), "old");
      EXPECT_TRUE(listed().empty());
    }
    // Without ids the whole bin is purged. The refused cases leave their record behind, and
    // deleteOne would find that one first in the next pass.
    ASSERT_EQ(post("/v1/recycle/purge", {{"root", rootID_}}).status, 200);
    std::filesystem::remove(sys::ToPath(path("share/a (2).txt")));
  }
}

TEST_F(Recycle, ReplacingMergesFoldersAndNeverLosesAnItemOfTheOtherKind) {
  mkdir("share/F/Sub");
  write("share/F/x.txt", "old x");
  write("share/F/Sub/y.txt", "y");
  const std::string folder = deleteOne("F");
  mkdir("share/F");
  write("share/F/x.txt", "new x");
  write("share/F/z.txt", "z");
  // The binned F holds x.txt and Sub/y.txt, the new F holds x.txt and z.txt. Merging takes the
  // binned x.txt, adds Sub and leaves z.txt alone.
  Recorder merged = restore({folder}, "replace");
  ASSERT_EQ(merged.status, 200) << merged.body;
  EXPECT_EQ(json(merged)["items"][0]["type"], "folder");
  EXPECT_EQ(read("share/F/x.txt"), "old x");
  EXPECT_EQ(read("share/F/Sub/y.txt"), "y");
  EXPECT_EQ(read("share/F/z.txt"), "z");
  EXPECT_FALSE(exists("share/.orvane-helper-recycle/" + folder));

  // A file onto a folder and a folder onto a file are refused; both items stay where they are.
  write("share/n", "file n");
  const std::string file = deleteOne("n");
  mkdir("share/n");
  // Gives the folder content that would be lost if the restored file took its place.
  write("share/n/inside.txt", "inside");
  mkdir("share/m");
  const std::string dir = deleteOne("m");
  write("share/m", "file m");
  EXPECT_EQ(restore({file}, "replace").status, 409);
  EXPECT_EQ(restore({dir}, "replace").status, 409);
  EXPECT_EQ(read("share/n/inside.txt"), "inside");
  EXPECT_EQ(read("share/m"), "file m");
  EXPECT_EQ(listed().size(), 2u);
  EXPECT_EQ(read("share/.orvane-helper-recycle/" + file + "/n"), "file n");
}

TEST_F(Recycle, PurgeSomeThenAll) {
  // A root that never had a delete gets the recycle folder with an empty manifest.
  Recorder none = post("/v1/recycle/purge", {{"root", rootID_}, {"ids", {"0000000000000000"}}});
  // An unknown id is no error; it just adds nothing to the count.
  EXPECT_EQ(none.body, "{\"purged\":0}\n");
  EXPECT_EQ(manifestFile(), "[]");

  for (const char* f : {"a.txt", "b.txt", "c.txt"}) write(std::string("share/") + f, f);
  const std::string a = deleteOne("a.txt");
  deleteOne("b.txt");
  deleteOne("c.txt");
  Recorder some = post("/v1/recycle/purge", {{"root", rootID_}, {"ids", {a}}});
  EXPECT_EQ(some.body, "{\"purged\":1}\n");
  EXPECT_FALSE(exists("share/.orvane-helper-recycle/" + a));
  EXPECT_EQ(listed().size(), 2u);

  Recorder all =
      post("/v1/recycle/purge", {{"root", rootID_}, {"ids", util::json::Value::array()}});
  // An empty ids array purges everything, just as leaving ids out does, whereas restore refuses an
  // empty list. A caller with nothing selected must therefore not send this request.
  EXPECT_EQ(all.body, "{\"purged\":2}\n");
  EXPECT_EQ(manifestFile(), "[]");
  // The folders named by ids go with their records, so only the manifest remains.
  auto left = sys::ReadDir(path("share/.orvane-helper-recycle"));
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].name, "manifest.json");

  EXPECT_EQ(message(send("POST", "/v1/recycle/purge", "x")), "Send root and ids");
}

TEST_F(Recycle, AFailurePartWayLeavesATruthfulManifest) {
  write("share/a.txt", "a");
  write("share/c.txt", "c");
  // The first item is moved in before the second fails: it stays listed and restorable.
  Recorder w = remove({"a.txt", "missing.txt", "c.txt"});
  EXPECT_EQ(w.status, 404);
  EXPECT_EQ(listed(), std::vector<std::string>{"a.txt"});
  // Items are handled in the order sent and the work stops at the first failure, so c.txt is never
  // reached.
  EXPECT_TRUE(exists("share/c.txt"));

  // The first record is restored before the second fails: only the second stays listed.
  const std::string c = deleteOne("c.txt");
  // The manifest holds the older record first, so with c.txt deleted later, index 0 is still
  // a.txt.
  const std::string a = manifest()[0].id;
  // Takes the name c.txt, so the second restore meets a conflict and fails with 409.
  write("share/c.txt", "new c");
  Recorder r = restore({a, c});
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(read("share/a.txt"), "a");
  EXPECT_EQ(listed(), std::vector<std::string>{"c.txt"});
  EXPECT_EQ(manifest()[0].id, c);
}

// A bin change that takes long (a slow disk, a move across volumes) holds its own root's bin
// only: another root's bin changes meanwhile, and in its own root a delete for good and the
// listing, which change no bin, go through too.
TEST_F(Recycle, ASlowBinChangeHoldsUpNoOtherWork) {
  mkdir("other");
  auto other = store_->AddRoot(path("other"), "Other", "l_1");
  ASSERT_TRUE(other);
  write("share/slow.txt", "s");
  write("share/gone.txt", "g");
  write("other/a.txt", "a");
  // The hook sets inside once it holds up the bin change, and waits on release until the test lets
  // it go on.
  std::promise<void> inside, release;
  std::shared_future<void> released = release.get_future().share();
  // Atomic because the hook may run on the threads of both async tasks.
  std::atomic<bool> first = true;
  onBinChange_ = [&](const std::string& rootID) {
    // Another root returns before the flag is touched. The first change in rootID_ swaps true for
    // false and goes on to wait; later ones read false and return, which also keeps set_value from
    // being called twice, as that would throw.
    if (rootID != rootID_ || !first.exchange(false)) return;
    inside.set_value();
    released.wait();
  };
  auto slow = std::async(std::launch::async, [&] { return remove({"slow.txt"}).status; });
  // Bounded, so a hook that never runs fails the test instead of hanging it.
  const bool held =
      inside.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // The three requests run one after another while the slow delete is still held, so one that
  // needed the held bin would stall them until the wait below times out.
  auto others = std::async(std::launch::async, [&] {
    return std::vector<int>{
        post("/v1/delete", {{"root", other->ID}, {"path", "a.txt"}}).status,
        remove({"gone.txt"}, true).status,
        get("/v1/recycle?root=" + rootID_).status,
    };
  });
  const bool answered = others.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Must come before the ASSERT: a fatal failure returns from the test, and the future from
  // std::async blocks in its destructor until its task ends, which the held delete never would.
  release.set_value();
  EXPECT_TRUE(held);
  ASSERT_TRUE(answered);
  EXPECT_EQ(others.get(), (std::vector<int>{200, 200, 200}));
  EXPECT_EQ(slow.get(), 200);
  // The held delete finishes normally once released, and the permanent one left no record in the
  // bin.
  EXPECT_EQ(listed(), std::vector<std::string>{"slow.txt"});
  EXPECT_FALSE(exists("share/gone.txt"));
  EXPECT_EQ(server::readManifest(path("other")).value().size(), 1u);
}
