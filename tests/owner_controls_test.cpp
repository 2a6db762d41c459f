// What the owner controls beyond sharing: shares the account may only read, a pause of every file
// route, and the record of what each account did here.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "file_service.h"
#include "owner.h"
#include "server/activity.h"

using testing_support::FileService;
using testing_support::Recorder;
using util::json::Value;

namespace {

// Compared word for word with the refused response and with the message kept in the activity
// record, so both have to change together with this text.
constexpr std::string_view kViewOnly = "This folder is shared view only";

// Gives account "l_1" a second share next to the base fixture's one. The first is view only and
// the second can be changed, so moves and copies can be tried in both directions across that
// border.
class OwnerControls : public FileService {
 protected:
  void SetUp() override {
    // Has to come first: the lines below already use store_, and rootID_ names the share that is
    // made view only at the end.
    FileService::SetUp();
    mkdir("other/o");
    auto other = store_->AddRoot(path("other"), "Other", "l_1");
    ASSERT_TRUE(other);
    otherID_ = other->ID;
    mkdir("share/d");
    write("share/a.txt", "a");
    write("other/b.txt", "b");
    ASSERT_TRUE(store_->SetReadOnly(rootID_, true));
  }
  // Everything under both shares, with contents, to see that nothing changed.
  std::string trees() {
    // Builds one line per entry, the full path and, for a file, "=" and its contents. read() takes
    // a path relative to the test's folder, hence the substr that cuts off the length of path("").
    std::string out;
    for (const char* top : {"share", "other"})
      for (const auto& e : std::filesystem::recursive_directory_iterator(sys::ToPath(path(top))))
        out += sys::FromPath(e.path()) +
               (e.is_regular_file() ? "=" + read(sys::FromPath(e.path()).substr(path("").size()))
                                    : "") +
               "\n";
    return out;
  }
  std::string otherID_;
};

}  // namespace

TEST_F(OwnerControls, EveryChangeOfAViewOnlyShareIsRefusedFirstAndReadsGoOn) {
  // Short names for the two shares: ro refuses changes, rw accepts them. A move or copy is refused
  // when ro is its target, and a move also when ro is its source, since moving takes the item away
  // from there.
  const std::string ro = rootID_, rw = otherID_;
  struct Case {
    std::string name, method, target;
    Value body;
    int status;
  };
  const Case cases[] = {
      {"upload into it", "PUT", "/v1/file?root=" + ro + "&path=&name=n.txt", nullptr, 403},
      {"a folder in it", "POST", "/v1/folder", {{"root", ro}, {"path", ""}, {"name", "n"}}, 403},
      {"a rename in it",
       "POST",
       "/v1/rename",
       {{"root", ro}, {"path", "a.txt"}, {"name", "z"}},
       403},
      // The refusal comes before the paths are looked at: it says why even for a path that is
      // outside or missing.
      {"a rename of a path outside",
       "POST",
       "/v1/rename",
       {{"root", ro}, {"path", "../../x"}, {"name", "z"}},
       403},
      {"a delete in it", "POST", "/v1/delete", {{"root", ro}, {"paths", {"a.txt"}}}, 403},
      {"a delete for good",
       "POST",
       "/v1/delete",
       {{"root", ro}, {"paths", {"missing"}}, {"permanent", true}},
       403},
      {"a move out of it",
       "POST",
       "/v1/move",
       {{"root", ro}, {"paths", {"a.txt"}}, {"toRoot", rw}, {"toPath", "o"}},
       403},
      {"a move within it",
       "POST",
       "/v1/move",
       {{"root", ro}, {"paths", {"a.txt"}}, {"toPath", "d"}},
       403},
      {"a move into it",
       "POST",
       "/v1/move",
       {{"root", rw}, {"paths", {"b.txt"}}, {"toRoot", ro}, {"toPath", "d"}},
       403},
      {"a copy into it",
       "POST",
       "/v1/copy",
       {{"root", rw}, {"paths", {"b.txt"}}, {"toRoot", ro}, {"toPath", ""}},
       403},
      {"a copy within it",
       "POST",
       "/v1/copy",
       {{"root", ro}, {"path", "a.txt"}, {"toPath", "d"}},
       403},
      {"a restore from its bin",
       "POST",
       "/v1/recycle/restore",
       {{"root", ro}, {"ids", {"x"}}},
       403},
      {"a purge of its bin", "POST", "/v1/recycle/purge", {{"root", ro}, {"ids", {"x"}}}, 403},
  };
  // Taken once before all the requests and compared once after them, so a refusal that still
  // changed something on disk shows up even though its status was right.
  const std::string before = trees();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A null body marks the upload row, which sends the raw bytes "new"; the other rows send their
    // body as JSON text.
    Recorder w = send(c.method, c.target, c.body.is_null() ? "new" : c.body.dump());
    EXPECT_EQ(w.status, c.status);
    // The status alone would not tell this refusal from another 403, so the sentence is checked
    // too. That is what proves the order for the rows with a missing or an outside path.
    EXPECT_EQ(message(w), kViewOnly);
  }
  EXPECT_EQ(trees(), before);

  // Reading works as before, and so does a copy out of it.
  for (const std::string& target :
       {"/v1/list?root=" + ro + "&path=", "/v1/stat?root=" + ro + "&path=a.txt",
        "/v1/file?root=" + ro + "&path=a.txt", "/v1/search?root=" + ro + "&q=a",
        "/v1/usage?root=" + ro, "/v1/recycle?root=" + ro}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(get(target).status, 200);
  }
  Recorder out =
      post("/v1/copy", {{"root", ro}, {"paths", {"a.txt"}}, {"toRoot", rw}, {"toPath", "o"}});
  EXPECT_EQ(out.status, 200) << out.body;
  // Read from disk rather than through the service, to see that the copy really arrived in the
  // writable share.
  EXPECT_EQ(read("other/o/a.txt"), "a");

  // Only the view-only share says so among the roots.
  Value roots = json(get("/v1/roots"))["roots"];
  // Asserted before the loop, which would otherwise pass on an empty list without checking a
  // single root.
  ASSERT_EQ(roots.size(), 2u);
  for (const Value& r : roots) {
    if (r["id"] == ro)
      EXPECT_EQ(r["readOnly"], true);
    else
      EXPECT_FALSE(r.contains("readOnly")) << r.dump();
  }
  // Changing files again once the owner allows it.
  ASSERT_TRUE(store_->SetReadOnly(ro, false));
  // The same request as the table's "a folder in it" row, which got 403 while the share was view
  // only.
  EXPECT_EQ(post("/v1/folder", {{"root", ro}, {"path", ""}, {"name", "n"}}).status, 201);
}

// The file routes are asked about otherID_, the share that is not view only, so the 503 can come
// from the pause alone. Status has to keep answering, because it is where the pause is reported.
TEST_F(OwnerControls, PausedSharingAnswersNoFileRouteButStatusAndLinking) {
  ASSERT_TRUE(store_->SetPaused(true));
  for (const std::string& target :
       {std::string("/v1/roots"),
        "/v1/list?root=" + otherID_ + "&path=", "/v1/file?root=" + otherID_ + "&path=b.txt"}) {
    SCOPED_TRACE(target);
    Recorder w = get(target);
    EXPECT_EQ(w.status, 503);
    EXPECT_EQ(message(w), "Sharing is paused on this PC");
  }
  EXPECT_EQ(json(get("/v1/status"))["paused"], true);
  // Linking is answered as ever: a bad token is refused for what it is.
  Recorder linking = post("/v1/link", {{"token", "x"}});
  // The token "x" is refused anyway; what counts is that the answer is not the pause's 503.
  EXPECT_NE(linking.status, 503);

  ASSERT_TRUE(store_->SetPaused(false));
  EXPECT_EQ(get("/v1/roots").status, 200);
  // Like readOnly among the roots, the field is left out when it does not apply rather than sent
  // as false.
  EXPECT_FALSE(json(get("/v1/status")).contains("paused"));
}

TEST_F(OwnerControls, TheOwnerReadsWhatAnAccountDidNewestFirst) {
  // Turns the fixture's setting round: the first share now takes the rename, and the second gives
  // the refused delete that the record must hold as well.
  ASSERT_TRUE(store_->SetReadOnly(rootID_, false));
  ASSERT_TRUE(store_->SetReadOnly(otherID_, true));
  EXPECT_EQ(get("/v1/file?root=" + rootID_ + "&path=a.txt&download=1").status, 200);
  EXPECT_EQ(post("/v1/rename", {{"root", rootID_}, {"path", "a.txt"}, {"name", "c.txt"}}).status,
            200);
  EXPECT_EQ(post("/v1/delete", {{"root", otherID_}, {"paths", {"b.txt"}}}).status, 403);
  // Browsing and ranges further into a file are not recorded.
  get("/v1/list?root=" + rootID_ + "&path=");
  get("/v1/file?root=" + rootID_ + "&path=c.txt", {{"Range", "bytes=1-"}});

  // Entered after the file requests. The admin calls below send the session's key in a header
  // together with the service's own origin, and not the cookie value.
  const server::Session owner = testing_support::EnterAsOwner(*srv_);
  auto admin = [&](const std::string& method, const std::string& target, const std::string& body) {
    return send(method, target, body,
                {{"X-Orvane-Session", owner.key}, {"Origin", "http://127.0.0.1:47613"}});
  };
  Recorder w = admin("GET", "/admin/activity?id=l_1", "");
  ASSERT_EQ(w.status, 200);
  const Value entries = json(w)["entries"];
  // Five requests were made, but the listing and the range starting at byte 1 leave no entry, so
  // three remain. The newest is entry 0, the delete.
  ASSERT_EQ(entries.size(), 3u) << entries.dump();
  EXPECT_EQ(entries[0]["op"], "delete");
  EXPECT_EQ(entries[0]["root"], otherID_);
  EXPECT_EQ(entries[0]["paths"], Value({"b.txt"}));
  EXPECT_EQ(entries[0]["status"], 403);
  // A refused request is recorded with its status and the sentence the client got; the successful
  // rename below has no message field at all.
  EXPECT_EQ(entries[0]["message"], kViewOnly);
  EXPECT_EQ(entries[1]["op"], "rename");
  EXPECT_EQ(entries[1]["paths"], Value({"a.txt"}));
  EXPECT_EQ(entries[1]["name"], "c.txt");
  EXPECT_EQ(entries[1]["status"], 200);
  EXPECT_FALSE(entries[1].contains("message"));
  EXPECT_EQ(entries[2]["op"], "download");
  EXPECT_EQ(entries[2]["paths"], Value({"a.txt"}));
  EXPECT_EQ(entries[2]["at"], util::FormatRFC3339(util::Time::FromSys(start_)));

  // The cookie alone reads nothing; clearing empties it; an unknown account is said to be one.
  EXPECT_EQ(send("GET", "/admin/activity?id=l_1", "", {{"Cookie", "ovc_admin=" + owner.id}}).status,
            403);
  EXPECT_EQ(admin("GET", "/admin/activity?id=l_9", "").status, 404);
  EXPECT_EQ(admin("POST", "/admin/activity/clear", R"({"id":"l_1"})").status, 204);
  // Clearing leaves the account known, with an empty list, unlike the 404 for l_9.
  EXPECT_EQ(json(admin("GET", "/admin/activity?id=l_1", ""))["entries"], Value::array());
}

TEST(Activity, KeepsTheNewestThousandAndReadsBackWhatItWrote) {
  testing_support::TempDir dir;
  const std::string file = dir.Path("activity.json");
  server::Activity a(file);
  ASSERT_TRUE(a.Load()) << "no file yet is an empty record";
  auto at = [](int s) {
    return util::Time::FromSys(
        std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000 + s)));
  };
  // Records p0 to p1004, five more than the limit of 1000. The oldest five, p0 to p4, are dropped,
  // so the newest left is p1004 and the oldest p5.
  for (int i = 0; i < 1005; ++i) {
    server::ActivityEntry e;
    e.at = at(i);
    e.op = "upload";
    e.root = "r_1";
    e.paths = {"p" + std::to_string(i)};
    e.status = 200;
    a.Record("l_1", e);
  }
  // Fills what the uploads leave empty, a second path, a target root and a message, so that the
  // round trip through the file covers them. It belongs to another account, whose single entry
  // must survive the clearing of l_1.
  server::ActivityEntry moved;
  moved.at = at(0);
  moved.op = "move";
  moved.root = "r_2";
  moved.paths = {"x", "y"};
  moved.toRoot = "r_3";
  moved.status = 409;
  moved.message = "A file or folder with that name already exists";
  a.Record("l_2", moved);
  const auto recent = a.Recent("l_1");
  ASSERT_EQ(recent.size(), 1000u);
  EXPECT_EQ(recent.front().paths, std::vector<std::string>{"p1004"});
  EXPECT_EQ(recent.back().paths, std::vector<std::string>{"p5"});
  // The next Activity knows nothing but the file, so everything has to be written before it loads.
  ASSERT_TRUE(a.Flush());

  server::Activity again(file);
  ASSERT_TRUE(again.Load());
  EXPECT_EQ(again.Recent("l_1"), recent);
  EXPECT_EQ(again.Recent("l_2"), a.Recent("l_2"));
  again.Clear("l_1");
  ASSERT_TRUE(again.Flush());
  server::Activity third(file);
  ASSERT_TRUE(third.Load());
  EXPECT_TRUE(third.Recent("l_1").empty());
  EXPECT_EQ(third.Recent("l_2").size(), 1u);

  // A file that does not read is said to be so, not taken for an empty record.
  ASSERT_TRUE(sys::WriteFileAtomic(file, "{\"l_1\": [{\"op\": 1}]}"));
  EXPECT_FALSE(server::Activity(file).Load());
}

// Requests record while the writer writes: nothing recorded meanwhile is lost, and the accounts
// whose entries did not change stay in the file although only the others are encoded again.
TEST(Activity, RecordsWhileItWritesAndKeepsTheAccountsThatDidNotChange) {
  testing_support::TempDir dir;
  const std::string file = dir.Path("activity.json");
  server::Activity a(file);
  ASSERT_TRUE(a.Load());
  const auto entry = [](int i) {
    server::ActivityEntry e;
    e.at = util::Time::FromSys(
        std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000 + i)));
    e.op = "download";
    e.root = "r_1";
    e.paths = {"f" + std::to_string(i)};
    e.status = 200;
    return e;
  };
  // Written out before the threads start and not touched again, so the later flushes have to carry
  // l_2 along unchanged.
  a.Record("l_2", entry(0));
  ASSERT_TRUE(a.Flush());

  // Counts the threads still recording. Each one lowers it after its last Record, and the main
  // thread keeps flushing until it reaches zero, which makes writing and recording overlap.
  std::atomic<int> running = 4;
  std::vector<std::thread> requests;
  for (int t = 0; t < 4; ++t)
    requests.emplace_back([&, t] {
      // The factor keeps the names apart: thread 2 records f2000 to f2199, so no two entries are
      // alike.
      for (int i = 0; i < 200; ++i) a.Record("l_1", entry(t * 1000 + i));
      --running;
    });
  while (running > 0) EXPECT_TRUE(a.Flush());
  for (auto& r : requests) r.join();
  // Entries may arrive while the loop's last flush is already running, so one more is needed after
  // the join to get them into the file.
  ASSERT_TRUE(a.Flush());

  server::Activity again(file);
  ASSERT_TRUE(again.Load());
  // Four threads with 200 entries each make 800, below the limit of 1000, so a smaller number
  // means a lost entry and not a trimmed one.
  EXPECT_EQ(again.Recent("l_1").size(), 800u);
  EXPECT_EQ(again.Recent("l_2"), a.Recent("l_2"));
}
