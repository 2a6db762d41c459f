// Searching by name and counting usage through the service's routes.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "file_service.h"
#include "sys/volume.h"

using testing_support::Recorder;

namespace {

// The query goes into the URL as it is, so callers must percent-encode it themselves. Ids come
// back in the order of the answer, which makes a comparison with a list check the order of the
// walk as well as what it found.
class Search : public testing_support::FileService {
 protected:
  Recorder search(const std::string& query) {
    return get("/v1/search?root=" + rootID_ + "&" + query);
  }
  std::vector<std::string> ids(const Recorder& w) {
    std::vector<std::string> out;
    // Held in a named value so that the document outlives the loop over its items.
    const util::json::Value doc = json(w);
    for (const auto& e : doc["items"]) out.push_back(e["id"]);
    return out;
  }
};

using Usage = Search;

}  // namespace

// 1005 files match "f1", five more than the highest limit accepted, so no row of the table can
// reach the end of the walk.
TEST_F(Search, LimitsAndTruncation) {
  mkdir("share/many");
  // Counting from 10000 gives every name five digits, so byte order and number order agree: f10000
  // to f11004.
  for (int i = 0; i < 1005; ++i) touch("share/many/f" + std::to_string(10000 + i));
  struct Case {
    std::string limit;
    size_t found;
  };
  // An empty, zero, negative or unreadable limit falls back to 200, and so does "5x", whose
  // leading digit is not taken alone. 1000 is the highest limit honoured; 1001 is not cut to 1000
  // but falls back to 200 too.
  const Case cases[] = {{"", 200},     {"0", 200},     {"-5", 200}, {"abc", 200},
                        {"1001", 200}, {"1000", 1000}, {"1", 1},    {"5x", 200}};
  for (const Case& c : cases) {
    Recorder w = search("q=f1&limit=" + c.limit);
    ASSERT_EQ(w.status, 200) << c.limit;
    const util::json::Value doc = json(w);
    EXPECT_EQ(doc["items"].size(), c.found) << c.limit;
    EXPECT_EQ(doc["truncated"], true) << c.limit;
  }
  // The walk meets names in byte order.
  EXPECT_EQ(ids(search("q=f1&limit=2")), (std::vector<std::string>{"many/f10000", "many/f10001"}));

  // Exactly as many matches as the limit is already truncated.
  write("share/x1.txt", "");
  write("share/x2.txt", "");
  EXPECT_EQ(json(search("q=x&limit=2"))["truncated"], true);
  // With a limit of three and two matches one place stays free, so the walk came to its end and
  // nothing was left out.
  EXPECT_EQ(json(search("q=x&limit=3"))["truncated"], false);
}

TEST_F(Search, MatchesNamesWithoutRegardToCase) {
  mkdir("share/Docs/PDFs");
  write("share/Docs/report.pdf", "");
  write("share/Docs/PDFs/scan.PDF", "");
  // The text holds the word but the name does not, so this file must stay out of the results: only
  // names are searched.
  write("share/Docs/notes.txt", "pdf pdf pdf");
  // The literal is split after \x9C because the b and e that follow are hexadecimal digits and
  // would be read as part of the escape.
  write(
      "share/Docs/\xC3\x9C"
      "ber.txt",
      "");
  // The query decodes to "PDF" with spaces around it. The spaces are cut off, and the capitals
  // match "report.pdf" as well as "scan.PDF".
  Recorder w = search("q=%20%20PDF%20");
  ASSERT_EQ(w.status, 200) << w.body;
  // A folder comes before what it holds.
  EXPECT_EQ(ids(w),
            (std::vector<std::string>{"Docs/PDFs", "Docs/PDFs/scan.PDF", "Docs/report.pdf"}));
  const util::json::Value doc = json(w);
  EXPECT_EQ(doc["items"][0]["type"], "folder");
  EXPECT_EQ(doc["items"][2]["mimeType"], "application/pdf");
  EXPECT_EQ(doc["truncated"], false);

  // Ids stay relative to the root when searching below it.
  EXPECT_EQ(ids(search("q=scan&path=Docs%2FPDFs")), std::vector<std::string>{"Docs/PDFs/scan.PDF"});
  // The query is a small u with two dots (U+00FC), which has to find the capital (U+00DC) in the
  // name. Folding ASCII letters alone would miss it.
  EXPECT_EQ(ids(search("q=%C3%BC")), std::vector<std::string>{"Docs/\xC3\x9C"
                                                              "ber.txt"});
  // Lower case reaches every script, and the dotted capital I of Turkish meets a plain i.
  write("share/Docs/\u1EA2NH.jpg", "");
  write("share/Docs/\u0130stanbul.txt", "");
  write("share/Docs/\u0531\u0532.txt", "");
  // U+1EA3 in the query is the small form of U+1EA2, the first letter of the name.
  EXPECT_EQ(ids(search("q=%E1%BA%A3nh")), std::vector<std::string>{"Docs/\u1EA2NH.jpg"});
  EXPECT_EQ(ids(search("q=istanbul")), std::vector<std::string>{"Docs/\u0130stanbul.txt"});
  // U+0562 is the small form of U+0532, the second letter of the name, so this is also a match
  // that starts inside a name.
  EXPECT_EQ(ids(search("q=%D5%A2")), std::vector<std::string>{"Docs/\u0531\u0532.txt"});
}

TEST_F(Search, HidesReservedNamesOnlyAtTheTopAndNeverFollowsLinks) {
  // The two reserved names lie at the top of the share here, where both the folders and what they
  // hold are hidden. The same $RECYCLE.BIN below Docs is an ordinary folder and is found.
  mkdir("share/.orvane-helper-recycle/0123456789abcdef");
  write("share/.orvane-helper-recycle/0123456789abcdef/bin.txt", "");
  mkdir("share/$RECYCLE.BIN");
  write("share/$RECYCLE.BIN/bin.txt", "");
  mkdir("share/Docs/$RECYCLE.BIN");
  write("share/Docs/$RECYCLE.BIN/bin.txt", "");
  mkdir("outside");
  write("outside/bin.txt", "");
  if (!testing_support::MakeFolderLink(path("outside"), path("share/Docs/binlink")))
    GTEST_SKIP() << "no links here";
  // "binlink" holds the searched word too, yet the link is missing from the results, as is the
  // file behind it.
  EXPECT_EQ(ids(search("q=bin")),
            (std::vector<std::string>{"Docs/$RECYCLE.BIN", "Docs/$RECYCLE.BIN/bin.txt"}));
  // Naming the link as the place to start does not open it either: the answer is an empty list.
  EXPECT_EQ(json(search("q=bin&path=Docs%2Fbinlink"))["items"].size(), 0u);

  // The count leaves out the same entries as the search: what remains is one file,
  // Docs/$RECYCLE.BIN/bin.txt, and two folders, Docs and the $RECYCLE.BIN in it. The link counts
  // as neither.
  auto c = srv_->count(path("share"), std::chrono::seconds(15));
  EXPECT_EQ(c.files, 1);
  EXPECT_EQ(c.folders, 2);
}

TEST_F(Search, Refusals) {
  struct Case {
    std::string query;
    int status;
    std::string body;
  };
  // The second row is a space and a tab, which leave nothing once trimmed and so count as no
  // query. In the third, "..%2Fx" decodes to "../x", which would climb out of the share.
  const Case cases[] = {
      {"root=" + rootID_, 400, "Type what to look for"},
      {"root=" + rootID_ + "&q=%20%09", 400, "Type what to look for"},
      {"root=" + rootID_ + "&q=a&path=..%2Fx", 403, "That path is outside the shared folder"},
      {"root=r_nothere&q=a", 404, "That shared folder is not on this device"},
  };
  for (const Case& c : cases) {
    Recorder w = get("/v1/search?" + c.query);
    EXPECT_EQ(w.status, c.status) << c.query;
    EXPECT_EQ(message(w), c.body) << c.query;
  }
  // A folder missing below a known root is no refusal: the answer is an empty list that was not
  // cut short.
  EXPECT_EQ(search("q=a&path=missing").body, "{\"items\":[],\"truncated\":false}\n");
}

TEST_F(Search, StopsAtTheDeadline) {
  for (const char* f : {"a1", "a2", "a3", "a4"}) write(std::string("share/") + f, "");
  onClock_ = [this] { advance(std::chrono::seconds(3)); };
  // Every reading moves the clock 3 s on, so the 8 s run out at the third entry.
  const util::json::Value doc = json(search("q=a"));
  // After the deadline is set the readings stand at 3, 6 and 9 s. The third is past 8 s and ends
  // the walk, but the entry it belongs to has already been taken.
  EXPECT_EQ(doc["items"].size(), 3u);
  EXPECT_EQ(doc["truncated"], true);
}

// Nested folders whose names sort in tricky byte order, read ahead by several threads while the
// walk visits them: every name holds a "k", so a search for it shows the whole walk.
TEST_F(Search, WalksInOneOrderUpToTheLimitOrTheDeadline) {
  // Reserved at the top of the share, so neither this folder nor the two names with a "k" inside
  // it may show up in the walk.
  mkdir("share/.orvane-helper-recycle/k");
  write("share/.orvane-helper-recycle/k/k.txt", "");
  write("share/Zk", "");
  mkdir("share/k/_k");
  write("share/k/Kz", "");
  write("share/k/_k/k1", "");
  write("share/k/_k/k0", "");
  write("share/k/k~", "");
  mkdir("share/k b");
  write("share/k b/kk", "");
  write("share/k-b", "12345");
  mkdir("share/k.b/k/k");
  write("share/k.b/k/k/k.txt", "123");
  write("share/k10", "");
  write("share/k9", "");
  write("share/\xC3\xA9k", "");
  mkdir("outside");
  write("outside/k-out", "");
  // The result is not checked: a link is left out of the walk, so the expected list is the same
  // where links cannot be made.
  testing_support::MakeFolderLink(path("outside"), path("share/kl"));
  // Names are sorted within their folder, and a folder's contents follow it at once. Sorting whole
  // paths would differ: space, "-" and "." are all below "/" in byte order, so "k b", "k-b" and
  // "k.b" would come before "k/Kz".
  const std::vector<std::string> walked = {
      "Zk",  "k",   "k/Kz",  "k/_k",    "k/_k/k0",       "k/_k/k1", "k/k~", "k b",      "k b/kk",
      "k-b", "k.b", "k.b/k", "k.b/k/k", "k.b/k/k/k.txt", "k10",     "k9",   "\xC3\xA9k"};

  struct Case {
    std::string limit;
    int secondsPerReading;  // how far each reading of the clock moves it
    size_t first;           // the walk's first matches that are found
    bool truncated;
  };
  // The tree has 17 entries, so a limit of 17 already reports truncation while 1000 does not. With
  // 1 s a reading the 8 s are passed at the ninth entry, since standing at exactly 8 s does not
  // yet end the walk; with 3 s a reading they are passed at the third.
  const Case cases[] = {
      {"1000", 0, 17, false}, {"1", 0, 1, true},    {"5", 0, 5, true},    {"16", 0, 16, true},
      {"17", 0, 17, true},    {"1000", 1, 9, true}, {"1000", 3, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("limit " + c.limit + ", " + std::to_string(c.secondsPerReading) + " s a reading");
    onClock_ = [this, c] { advance(std::chrono::seconds(c.secondsPerReading)); };
    Recorder w = search("q=k&limit=" + c.limit);
    // Cleared so that the clock stands still for the full count after the loop.
    onClock_ = nullptr;
    ASSERT_EQ(w.status, 200) << w.body;
    // Every entry matches, so a search cut short must give exactly the beginning of the full walk,
    // with no gap left by folders read ahead.
    EXPECT_EQ(ids(w), std::vector<std::string>(walked.begin(), walked.begin() + c.first));
    EXPECT_EQ(json(w)["truncated"], c.truncated);
  }

  // The count walks the same tree; its 15 s run out at the 16th of 17 entries.
  const server::Counted all = srv_->count(path("share"), std::chrono::seconds(15));
  // The 11 files and 6 folders are the 17 entries listed above; the bytes are the 5 of "k-b" and
  // the 3 of "k.txt".
  EXPECT_EQ(all.files, 11);
  EXPECT_EQ(all.folders, 6);
  EXPECT_EQ(all.bytes, 8);
  EXPECT_TRUE(all.complete);
  onClock_ = [this] { advance(std::chrono::seconds(1)); };
  const server::Counted part = srv_->count(path("share"), std::chrono::seconds(15));
  onClock_ = nullptr;
  EXPECT_EQ(part.files + part.folders, 16);
  EXPECT_FALSE(part.complete);
}

// Runs unprivileged too (see tests/CMakeLists.txt): a privileged user reads every folder.
TEST_F(Search, PassesOverAnUnreadableFolder) {
  mkdir("share/ka");
  write("share/ka/kk", "1");
  mkdir("share/kb");
  write("share/kb/kx", "1");
  mkdir("share/kc");
  write("share/kc/kz", "1");
  const std::filesystem::path locked = sys::ToPath(path("share/kb"));
  std::filesystem::permissions(locked, std::filesystem::perms::none);
  std::error_code ec;
  // Removing the rights does not lock out every user or work on every system, so opening the
  // folder here shows whether the test means anything. If it opens, the rights are put back before
  // the skip.
  std::filesystem::directory_iterator probe(locked, ec);
  if (!ec) {
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
    GTEST_SKIP() << "this user reads every folder";
  }
  // Search and count both run while the folder is locked; the rights return before the results are
  // compared.
  const std::vector<std::string> found = ids(search("q=k"));
  const server::Counted c = srv_->count(path("share"), std::chrono::seconds(15));
  std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
  // The locked folder is listed itself, only "kx" inside it is missing, and the walk goes on to
  // "kc".
  EXPECT_EQ(found, (std::vector<std::string>{"ka", "ka/kk", "kb", "kc", "kc/kz"}));
  EXPECT_EQ(c.files, 2);
  EXPECT_EQ(c.folders, 3);
  // A folder that could not be read does not make the count incomplete; in these tests only the
  // deadline does.
  EXPECT_TRUE(c.complete);
}

TEST_F(Usage, CountsOnceAndIsDroppedByAChange) {
  mkdir("share/Docs/Deep");
  write("share/Docs/a.txt", "12345");
  write("share/Docs/Deep/b.txt", "123");
  mkdir("share/.orvane-helper-recycle");
  write("share/.orvane-helper-recycle/manifest.json", "[]");
  Recorder w = get("/v1/usage?root=" + rootID_);
  ASSERT_EQ(w.status, 200) << w.body;
  const util::json::Value first = json(w);
  EXPECT_EQ(first["files"], 2);
  EXPECT_EQ(first["folders"], 2);
  // 5 bytes of a.txt and 3 of b.txt; the 2 bytes in the recycle folder stay out.
  EXPECT_EQ(first["usedBytes"], 8);
  EXPECT_EQ(first["complete"], true);
  EXPECT_FALSE(first.contains("drive"));
  // Position 0 means that the body begins with this text. The comparison stops at the free space,
  // whose value depends on the disk.
  EXPECT_EQ(w.body.find("{\"complete\":true,\"files\":2,\"folders\":2,\"freeBytes\":"), 0u);

  EXPECT_EQ(get("/v1/usage?root=r_nothere").status, 404);

  // Written straight to the disk, so the service does not hear of it and goes on giving the kept
  // count of 2.
  write("share/c.txt", "1");
  EXPECT_EQ(json(get("/v1/usage?root=" + rootID_))["files"], 2);
  advance(std::chrono::seconds(299));
  EXPECT_EQ(json(get("/v1/usage?root=" + rootID_))["files"], 2);
  // Any change through the service forgets the count.
  EXPECT_EQ(post("/v1/folder", {{"root", rootID_}, {"name", "New"}}).status, 201);
  const util::json::Value after = json(get("/v1/usage?root=" + rootID_));
  // The new walk also picks up c.txt, which the kept count had missed.
  EXPECT_EQ(after["files"], 3);
  EXPECT_EQ(after["folders"], 3);

  write("share/d.txt", "1");
  // A kept count is reused at an age of 299 s, as above, and walked again at 300 s.
  advance(std::chrono::seconds(300));
  EXPECT_EQ(srv_->countCached(rootID_, path("share")).files, 4);
}

TEST_F(Usage, ALargeFolderIsCountedWhole) {
  // Enough entries that their status queries are shared out, with sizes 0, 1 and 2 in turn.
  mkdir("share/big");
  for (int i = 0; i < 5000; ++i)
    write("share/big/f" + std::to_string(i), std::string(static_cast<size_t>(i % 3), 'x'));
  mkdir("share/big/sub");
  write("share/big/sub/s.txt", "12345");
  mkdir("outside");
  write("outside/o.txt", "123456789");
  const bool linked = testing_support::MakeFolderLink(path("outside"), path("share/big/zlink"));
  const server::Counted c = srv_->count(path("share"), std::chrono::seconds(15));
  EXPECT_EQ(c.files, 5001);
  EXPECT_EQ(c.folders, 2);
  // The sizes 0, 1, 2 add up to 3 in each of 1666 full turns, 4998 bytes for 4998 files; the last
  // two files add 0 and 1, and s.txt adds 5. Following the link would add 9 more.
  EXPECT_EQ(c.bytes, 5004);
  EXPECT_TRUE(c.complete);
  // Skipped only at the end, so the numbers are checked even where no link could be made.
  if (!linked) GTEST_SKIP() << "no links here";
}

TEST_F(Usage, AnIncompleteCountIsNotReused) {
  for (const char* f : {"a", "b", "c", "d"}) write(std::string("share/") + f, "");
  // The readings after the deadline is set stand at 6, 12 and 18 s, so the 15 s run out at the
  // third of four files.
  onClock_ = [this] { advance(std::chrono::seconds(6)); };
  const server::Counted partial = srv_->countCached(rootID_, path("share"));
  EXPECT_FALSE(partial.complete);
  EXPECT_EQ(partial.files, 3);
  // The clock now stands still, so a kept count would still be young enough to reuse; finding the
  // fourth file shows that the folder was walked again.
  onClock_ = nullptr;
  const server::Counted next = srv_->countCached(rootID_, path("share"));
  EXPECT_TRUE(next.complete);
  EXPECT_EQ(next.files, 4);
}

TEST_F(Usage, RequestsDuringACountWaitForIt) {
  for (const char* f : {"a", "b"}) write(std::string("share/") + f, "x");
  std::mutex mu;
  std::condition_variable cv;
  bool counting = false, release = false;
  std::atomic<int> reads{0};
  // The first reading, made by the first count, stops here until the test releases it. Later
  // readings from either thread pass straight through.
  onClock_ = [&] {
    ++reads;
    std::unique_lock lock(mu);
    if (!counting) {
      counting = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    }
  };
  std::promise<void> waiting;
  onCountWait_ = [&](const std::string&) { waiting.set_value(); };
  server::Counted first, second;
  std::thread a([&] { first = srv_->countCached(rootID_, path("share")); });
  {
    std::unique_lock lock(mu);
    // The second request may start only once the first is known to be inside its count; otherwise
    // either could be the one that walks.
    cv.wait(lock, [&] { return counting; });
  }
  std::thread b([&] { second = srv_->countCached(rootID_, path("share")); });
  // b arrives while the count runs and waits for it rather than walking again.
  EXPECT_EQ(waiting.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  {
    // Reached even if the second request never reported waiting, because the check above does not
    // leave the test: both threads have to be released and joined first.
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  a.join();
  b.join();
  EXPECT_EQ(first.files, 2);
  EXPECT_EQ(second.files, 2);
  EXPECT_EQ(second.bytes, 2);
  // One count: the deadline, one read per entry and the finishing time, plus at most one check of
  // the cached entry's age.
  EXPECT_LE(reads.load(), 5);
}

TEST_F(Usage, ACountThatRanDuringAChangeIsNotKept) {
  write("share/a", "x");
  std::mutex mu;
  std::condition_variable cv;
  bool counting = false, release = false;
  // The count reads the clock for its deadline and after each entry: after the only entry, the
  // folder has been read and the count waits until the change is done.
  static thread_local int countReads = -1;
  onClock_ = [&] {
    if (countReads < 0 || ++countReads != 2) return;
    std::unique_lock lock(mu);
    counting = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  server::Counted during;
  std::thread a([&] {
    countReads = 0;
    during = srv_->countCached(rootID_, path("share"));
  });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return counting; });
  }
  ASSERT_EQ(post("/v1/folder", {{"root", rootID_}, {"name", "New"}}).status, 201);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  a.join();
  EXPECT_EQ(during.folders, 0);
  // The clock has not moved, so a kept result would be reused and give 0 folders. Getting 1 shows
  // that the count overtaken by the change was thrown away.
  EXPECT_EQ(srv_->countCached(rootID_, path("share")).folders, 1);
}

TEST_F(Usage, EmptyForARootThatIsALinkOrGone) {
  mkdir("outside/Deep");
  write("outside/a.txt", "a");
  const bool linked = testing_support::MakeFolderLink(path("outside"), path("linked"));
  mkdir("gone");
  // The folder exists while it is registered and is deleted afterwards, so the store still knows a
  // root that the disk no longer has.
  auto gone = store_->AddRoot(path("gone"), "Gone", "l_1");
  ASSERT_TRUE(gone);
  std::filesystem::remove(sys::ToPath(path("gone")));
  for (const std::string& p : {std::string("linked"), std::string("gone")}) {
    if (p == "linked" && !linked) continue;
    const server::Counted c = srv_->count(path(p), std::chrono::seconds(15));
    EXPECT_EQ(c.files, 0) << p;
    EXPECT_EQ(c.folders, 0) << p;
    EXPECT_TRUE(c.complete) << p;
  }
  // The route answers for the vanished root with zeros too, and does not treat it as an error.
  const util::json::Value doc = json(get("/v1/usage?root=" + gone->ID));
  EXPECT_EQ(doc["usedBytes"], 0);
  EXPECT_EQ(doc["files"], 0);
  EXPECT_EQ(doc["complete"], true);
}

TEST_F(Usage, ADriveRootIsNeverWalked) {
#ifdef _WIN32
  const std::string drive = "C:\\";
  // The third form is a root only once its ".." is resolved, and a network share counts as a root
  // with or without the closing backslash.
  for (const char* p : {"C:\\", "c:/", "D:\\x\\..", "\\\\server\\share", "\\\\server\\share\\"})
    EXPECT_TRUE(sys::IsDriveRoot(p)) << p;
  // "C:" without a slash means the current folder of that drive, not its root.
  for (const char* p : {"C:\\x", "\\\\server\\share\\x", "C:"})
    EXPECT_FALSE(sys::IsDriveRoot(p)) << p;
#else
  const std::string drive = "/";
  EXPECT_TRUE(sys::IsDriveRoot("/tmp/.."));
  EXPECT_FALSE(sys::IsDriveRoot("/tmp"));
  EXPECT_FALSE(sys::IsDriveRoot(path("share")));
#endif
  EXPECT_TRUE(sys::IsDriveRoot(drive));
  auto root = store_->AddRoot(drive, "Drive", "l_1");
  ASSERT_TRUE(root) << root.error().message();
  std::atomic<int> reads{0};
  // A walk reads the clock for its deadline and after each entry, so the number of readings shows
  // whether one took place.
  onClock_ = [&] { ++reads; };
  Recorder w = get("/v1/usage?root=" + root->ID);
  ASSERT_EQ(w.status, 200);
  const util::json::Value doc = json(w);
  EXPECT_EQ(doc["drive"], true);
  EXPECT_EQ(doc["files"], 0);
  EXPECT_EQ(doc["folders"], 0);
  EXPECT_GT(doc["totalBytes"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(doc["complete"], true);
  // For a drive the used space is worked out from the disk's totals, not added up from files,
  // which is why files and folders stay 0.
  EXPECT_EQ(doc["usedBytes"].get<std::uint64_t>(),
            doc["totalBytes"].get<std::uint64_t>() - doc["freeBytes"].get<std::uint64_t>());
  // Only the token check reads the clock.
  EXPECT_LE(reads.load(), 1);
}
