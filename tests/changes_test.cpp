// Uploading, creating, renaming, moving and copying items through the service's routes.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <tuple>

#include "devbackend/devbackend.h"
#include "file_service.h"
#include "link.h"
#include "paths/paths.h"
#include "server/changes.h"
#include "server/server.h"
#include "server/tree.h"
#include "support.h"
#include "sys/dir.h"
#include "sys/fileops.h"
#include "sys/folder.h"
#include "sys/random.h"
#include "util/text.h"

#ifdef _WIN32
#include <windows.h>

#include "sys/utf16.h"
#endif

using testing_support::MakeRequest;
using testing_support::Recorder;
using testing_support::StringBody;
using testing_support::TempDir;

namespace {

namespace fs = std::filesystem;

// A body that hands out its data in pieces of `piece` bytes, runs `midway` once half of it was
// read, and fails instead of ending when `cut` is set, as a dropped connection does.
class ScriptedBody : public http::Body {
 public:
  // The data is moved in and owned here, so a temporary string may be passed. An empty `midway`
  // means no hook, and `piece` caps each read whatever buffer the reader offers.
  ScriptedBody(std::string data, size_t piece, bool cut, std::function<void()> midway = {})
      : data_(std::move(data)), piece_(piece), cut_(cut), midway_(std::move(midway)) {}
  util::Result<size_t> Read(char* buf, size_t n) override {
    // The hook is tested before the copy, so it runs at the start of the first read that finds
    // half of the data gone. For "mine" in pieces of 1, that is the third read, after "mi".
    // Exchanging the member for null before the call keeps it from running twice.
    if (midway_ && pos_ >= data_.size() / 2) std::exchange(midway_, nullptr)();
    // All data is handed out before the body ends or breaks: a reader of a cut body first gets
    // every byte and then the error, while an intact body reports its end as 0.
    if (pos_ == data_.size()) {
      if (cut_) return util::Fail("request body: unexpected end of the body");
      return 0;
    }
    // The smallest of the reader's buffer, the piece and the rest decides. With 17 bytes left,
    // pieces of 100003 and a 1 MiB buffer, k is 17. As long as n and piece_ are positive, k is
    // too, so 0 stays reserved for the end.
    size_t k = std::min({n, piece_, data_.size() - pos_});
    std::copy_n(data_.data() + pos_, k, buf);
    pos_ += k;
    return k;
  }

 private:
  std::string data_;
  size_t piece_;
  bool cut_;
  std::function<void()> midway_;
  size_t pos_ = 0;
};

// Something inside a folder that can be listed but not read: a file held open without sharing
// on Windows. POSIX has no such thing for the owner (and pipes and sockets are left out of copies),
// so natively it cannot be made.
class Unreadable {
 public:
  explicit Unreadable([[maybe_unused]] const std::string& path) {
#ifdef _WIN32
    // The blocker makes the file itself: CREATE_NEW fails if the name exists, and the folder
    // around it must already be there. A share mode of 0 makes every other attempt to open it for
    // reading or writing fail while the handle is held.
    h_ = CreateFileW(sys::Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
    ok_ = h_ != INVALID_HANDLE_VALUE;
#endif
  }
  ~Unreadable() {
#ifdef _WIN32
    // Closing the handle lifts the block. The tests declare the blocker as a local, so it is gone
    // before the fixture removes the temporary tree, which could not delete a file that is still
    // held.
    if (ok_) CloseHandle(h_);
#endif
  }
  // Has to be asked before relying on the block. Where it is false there is no file at all, so the
  // test skips or leaves out that part.
  bool ok() const {
    return ok_;
  }

 private:
#ifdef _WIN32
  HANDLE h_ = INVALID_HANDLE_VALUE;
#endif
  // Stays false off Windows, where the constructor does nothing.
  bool ok_ = false;
};

// The file service with a second shared folder of the same account.
class Changes : public testing_support::FileService {
 protected:
  void SetUp() override {
    // The base goes first, because the lines below already use its folder and its store. The
    // second root lies beside "share", not inside it, so listings of "share" do not show it.
    FileService::SetUp();
    mkdir("other");
    auto other = store_->AddRoot(dir_.Path("other"), "Other", "l_1");
    ASSERT_TRUE(other);
    otherID_ = other->ID;
  }

  // Lists every entry of a folder, hidden ones included, so a temporary file left behind makes a
  // comparison fail. Sorting is by bytes, as directory order is not defined: capitals come before
  // small letters and "report (2).pdf" before "report.pdf", since a blank sorts before a dot.
  std::vector<std::string> names(const std::string& rel) {
    std::vector<std::string> out;
    const std::vector<sys::FileInfo> entries = sys::ReadDir(path(rel)).value();
    for (const sys::FileInfo& fi : entries) out.push_back(fi.name);
    std::sort(out.begin(), out.end());
    return out;
  }

  using FileService::send;
  // Passes a caller's body object straight to the handler, which lets a test script how the bytes
  // arrive. The request holds a pointer to the body, so the body must outlive the call. The
  // using-declaration above keeps the base class's overloads visible next to this one.
  Recorder send(const std::string& method, const std::string& target, http::Body& body) {
    auto r = MakeRequest(method, target, &body,
                         {{"Host", "127.0.0.1:47613"}, {"Authorization", token_}});
    Recorder w;
    handler_(w, r);
    return w;
  }
  // Puts the query into the target as it is, so callers percent-encode what needs it. The root is
  // filled in here; a test of an unknown root has to go through send instead.
  Recorder upload(const std::string& query, const std::string& data) {
    StringBody body(data);
    return send("PUT", "/v1/file?root=" + rootID_ + "&" + query, body);
  }

  // Id of the second root, filled in SetUp and used as the source or target of transfers between
  // roots.
  std::string otherID_;
};

}  // namespace

TEST(ChangeNames, ValidNamePolicyAndNumbering) {
  // Near misses that must pass: outer blanks are trimmed before the check, a device name takes a
  // single digit from 1 to 9 ("COM10" and "com0" are free), and it counts just before the first
  // dot, so "a.con" is fine where "nul.txt" below is not. 255 is the longest length accepted.
  for (const std::string& name :
       std::vector<std::string>{"  notes.txt\u00A0", "CONSOLE.txt", "COM10", "com0", "lpt", ".nul",
                                "a.con", std::string(255, 'n'), "caf\u00e9"})
    EXPECT_TRUE(server::validName(name)) << name;
  EXPECT_EQ(util::TrimSpace("\u3000 notes.txt \u2003"), "notes.txt");
  const std::string badName = R"(A name cannot be empty or contain / \ : * ? " < > |)";
  // Pins the literal itself, in which the backslash and the quote stand unescaped, before it is
  // compared with each refusal below.
  EXPECT_EQ(badName.size(), 51u);
  for (const std::string& name : std::vector<std::string>{"",
                                                          "  ",
                                                          ".",
                                                          "..",
                                                          "a/b",
                                                          "a\\b",
                                                          "x:y",
                                                          "a*",
                                                          "a?",
                                                          "a\"b",
                                                          "<a",
                                                          "a>",
                                                          "a|b",
                                                          std::string("a\0b", 3),
                                                          "report.txt.",
                                                          "CON",
                                                          "nul.txt",
                                                          "Com1",
                                                          "lpt9.tar.gz",
                                                          "aux .txt",
                                                          "COM\u00B9",
                                                          "prn.",
                                                          std::string(256, 'n'),
                                                          "\xff\xfe"}) {
    auto v = server::validName(name);
    ASSERT_FALSE(v) << name;
    EXPECT_EQ(v.error().message(), "bad request: " + badName) << name;
  }
  // The reserved name is recognised after trimming and without regard to case, and it has a
  // message of its own instead of the general one.
  for (const char* name : {".orvane-helper-recycle ", ".Orvane-Helper-RECYCLE"}) {
    auto v = server::validName(name);
    ASSERT_FALSE(v) << name;
    EXPECT_EQ(v.error().message(), "bad request: That name is kept by Orvane");
  }
  // Policies are matched exactly, including case. Whatever is not recognised, the empty string
  // too, becomes "fail", the choice that leaves an existing item alone.
  EXPECT_EQ(server::conflictPolicy("replace"), "replace");
  EXPECT_EQ(server::conflictPolicy("keep_both"), "keep_both");
  for (const char* p : {"", "REPLACE", "overwrite", "Keep_Both"})
    EXPECT_EQ(server::conflictPolicy(p), "fail") << p;

  TempDir dir;
  // The number goes before the last extension: "archive.tar.gz" gives "archive.tar (2).gz". In
  // ".env" the whole name counts as extension, hence " (2).env". The folder is empty here, so
  // numbering starts at 2 without looking whether the plain name is free.
  const struct {
    const char* name;
    const char* unique;
  } cases[] = {{"report.pdf", "report (2).pdf"},
               {"Photos", "Photos (2)"},
               {"archive.tar.gz", "archive.tar (2).gz"},
               {".env", " (2).env"}};
  for (const auto& c : cases)
    EXPECT_EQ(server::uniqueName(dir.Path(), c.name), dir.Path(c.unique)) << c.name;
}

TEST_F(Changes, UploadFollowsTheConflictPolicy) {
  mkdir("share/Docs");
  write("share/Docs/report.pdf", "old");
  write("share/Docs/report (2).pdf", "two");
  // The rows share one folder, so their order matters: the refusals come first and expect "old" in
  // report.pdf, and "replace" comes last because it changes that content. keep_both arrives at 3
  // since "report (2).pdf" was written above.
  const struct {
    std::string conflict;
    int status;
    std::string id;
  } cases[] = {
      {"", 409, ""},
      {"REPLACE", 409, ""},
      {"overwrite", 409, ""},
      {"keep_both", 201, "Docs/report (3).pdf"},
      {"replace", 201, "Docs/report.pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.conflict);
    Recorder w = upload("path=Docs&name=report.pdf&conflict=" + c.conflict, "new " + c.conflict);
    ASSERT_EQ(w.status, c.status) << w.body;
    if (c.status == 409) {
      EXPECT_EQ(message(w), "A file or folder with that name already exists");
      EXPECT_EQ(read("share/Docs/report.pdf"), "old");
      continue;
    }
    const util::json::Value e = json(w);
    EXPECT_EQ(e["id"], c.id);
    EXPECT_EQ(e["name"], c.id.substr(c.id.rfind('/') + 1));
    EXPECT_EQ(e["type"], "file");
    // Each row uploads "new " plus its policy, so the size is 4 plus the policy's length: "new
    // keep_both" has 4 + 9 = 13 bytes.
    EXPECT_EQ(e["size"], 4 + c.conflict.size());
    EXPECT_EQ(read("share/" + c.id), "new " + c.conflict);
  }
  // The full listing also shows that neither the refused uploads nor the finished ones left a
  // temporary file in the folder.
  EXPECT_EQ(names("share/Docs"),
            (std::vector<std::string>{"report (2).pdf", "report (3).pdf", "report.pdf"}));

  // Without a path the upload lands at the top of the root. The name is trimmed after decoding,
  // and the answer carries the trimmed form.
  Recorder trimmed = upload("name=%20%20notes.txt%20%20", "x");
  EXPECT_EQ(trimmed.status, 201);
  EXPECT_EQ(json(trimmed)["id"], "notes.txt");
  EXPECT_EQ(read("share/notes.txt"), "x");
}

TEST_F(Changes, UploadRefusesBadNamesAndPlaces) {
  write("share/file.txt", "x");
  // The encoded slash of "a%2Fb" is decoded before the name check, so it cannot pass as part of a
  // name. A file given as the folder gets the same answer as a missing folder, and the reserved
  // name is caught with a closing blank or dot as well.
  const struct {
    std::string query;
    int status;
    std::string message;
  } cases[] = {
      {"name=a%2Fb", 400, R"(A name cannot be empty or contain / \ : * ? " < > |)"},
      {"name=%20%20", 400, R"(A name cannot be empty or contain / \ : * ? " < > |)"},
      {"name=.orvane-helper-recycle%20", 400, "That name is kept by Orvane"},
      {"name=.orvane-helper-recycle.", 400, "That name is kept by Orvane"},
      {"path=missing&name=a.txt", 404, "The file or folder was not found"},
      {"path=file.txt&name=a.txt", 404, "The file or folder was not found"},
      {"path=..&name=a.txt", 403, "That path is outside the shared folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Recorder w = upload(c.query, "data");
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(message(w), c.message);
  }
  StringBody body("data");
  Recorder w = send("PUT", "/v1/file?root=r_nothing&name=a.txt", body);
  EXPECT_EQ(w.status, 404);
  EXPECT_EQ(message(w), "That shared folder is not on this device");
  // Checked once for all refusals together: none of them left anything beside the file that was
  // there.
  EXPECT_EQ(names("share"), std::vector<std::string>{"file.txt"});
}

TEST_F(Changes, UploadStreamsInWholeBuffersWhateverThePieces) {
  std::string data(3 * 1024 * 1024 + 17, '\0');
  // The pattern repeats every 251 bytes, which does not divide a mebibyte: the second mebibyte
  // starts 149 bytes into the pattern. A buffer lost, repeated or swapped would therefore change
  // the content and not go unnoticed.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 % 251);
  // Pieces of 100003 bytes do not add up to a mebibyte: ten make 1000030, so the eleventh read has
  // to be cut short at the buffer's end for a full buffer to come out.
  ScriptedBody body(data, 100003, false);
  Recorder w = send("PUT", "/v1/file?root=" + rootID_ + "&name=big.bin", body);
  ASSERT_EQ(w.status, 201) << w.body;
  EXPECT_EQ(json(w)["size"], data.size());
  // Compared as a plain truth value, so that a mismatch does not print two strings of 3 MiB each.
  EXPECT_TRUE(read("share/big.bin") == data);

  // What the upload writes: whole mebibytes from the same pieces, only the last write shorter.
  ScriptedBody pieces(data, 100003, false);
  std::vector<size_t> writes;
  std::string written;
  // Calls the gathering step directly with a callback that notes the size of each write, because
  // the finished file cannot show how it was written. The callback returns success each time, so
  // gathering runs to the end.
  auto gathered = server::gatherBody(pieces, 1 << 20, [&](const char* p, size_t n) {
    writes.push_back(n);
    written.append(p, n);
    return util::Result<>{};
  });
  ASSERT_TRUE(gathered) << gathered.error().message();
  EXPECT_EQ(writes, (std::vector<size_t>{1 << 20, 1 << 20, 1 << 20, 17}));
  EXPECT_TRUE(written == data);
}

TEST_F(Changes, UploadCutShortLeavesTheFolderAsItWas) {
  write("share/report.pdf", "old");
  // 3 MiB in pieces of 64 KiB are 48 good reads before the error, so the failure comes when much
  // of the data has already been taken in and not at the first read.
  ScriptedBody body(std::string(3 * 1024 * 1024, 'x'), 65536, true);
  Recorder w = send("PUT", "/v1/file?root=" + rootID_ + "&name=report.pdf&conflict=replace", body);
  EXPECT_EQ(w.status, 400);
  EXPECT_EQ(w.body, "{\"customMessage\":\"The upload did not finish\",\"statusCode\":400}\n");
  // Shows both halves of the rule: no partial file remains under any name, and despite "replace"
  // the old item was not touched before the new one was complete.
  EXPECT_EQ(names("share"), std::vector<std::string>{"report.pdf"});
  EXPECT_EQ(read("share/report.pdf"), "old");
}

TEST_F(Changes, UploadNeverOverwritesAnItemThatAppearedMeanwhile) {
  // Another upload takes the name while this one is still receiving.
  ScriptedBody failBody("mine", 1, false, [&] { write("share/a.txt", "theirs"); });
  // The name is free when the request starts and taken after two of the four bytes. The 409
  // therefore has to come from the moment the file is put in place, not from a check made at the
  // start.
  Recorder failed = send("PUT", "/v1/file?root=" + rootID_ + "&name=a.txt", failBody);
  EXPECT_EQ(failed.status, 409);
  EXPECT_EQ(read("share/a.txt"), "theirs");
  EXPECT_EQ(names("share"), std::vector<std::string>{"a.txt"});

  // Builds on the first half, which left "a.txt" taken. The number 2 is still free at the start
  // and gets taken halfway, so the upload has to move on to 3 when it finishes.
  ScriptedBody keepBody("mine", 1, false, [&] { write("share/a (2).txt", "theirs"); });
  Recorder kept =
      send("PUT", "/v1/file?root=" + rootID_ + "&name=a.txt&conflict=keep_both", keepBody);
  ASSERT_EQ(kept.status, 201) << kept.body;
  EXPECT_EQ(json(kept)["id"], "a (3).txt");
  EXPECT_EQ(read("share/a (2).txt"), "theirs");
  EXPECT_EQ(read("share/a (3).txt"), "mine");
}

TEST_F(Changes, UploadReplacesAnEmptyFolderButNotOneWithContent) {
  mkdir("share/Empty");
  mkdir("share/Full");
  write("share/Full/keep.txt", "k");
  // Upload is stricter here than move and copy, which do replace a folder with content and send it
  // to the bin. An upload takes the place of an empty folder and answers 409 for a full one.
  Recorder empty = upload("name=Empty&conflict=replace", "file");
  ASSERT_EQ(empty.status, 201) << empty.body;
  EXPECT_EQ(json(empty)["type"], "file");
  EXPECT_EQ(read("share/Empty"), "file");
  Recorder full = upload("name=Full&conflict=replace", "file");
  EXPECT_EQ(full.status, 409);
  EXPECT_EQ(read("share/Full/keep.txt"), "k");
  // No bin folder appears in the listing, so the empty folder was not kept there.
  EXPECT_EQ(names("share"), (std::vector<std::string>{"Empty", "Full"}));
}

TEST_F(Changes, CreateFolder) {
  mkdir("share/Docs/Existing");
  write("share/Docs/Existing/inside.txt", "i");
  // The rows run in order on one tree. "replace" on an existing folder answers 201 with that same
  // folder and leaves its content in place, which the read of inside.txt after the loop confirms.
  // A missing conflict field acts as "fail".
  const struct {
    util::json::Value body;
    int status;
    std::string result;  // id on success, message otherwise
  } cases[] = {
      {{{"root", rootID_}, {"path", "Docs"}, {"name", " New "}}, 201, "Docs/New"},
      {{{"root", rootID_}, {"path", "Docs"}, {"name", "Existing"}},
       409,
       "A file or folder with that name already exists"},
      {{{"root", rootID_}, {"path", "Docs"}, {"name", "Existing"}, {"conflict", "replace"}},
       201,
       "Docs/Existing"},
      {{{"root", rootID_}, {"path", "Docs"}, {"name", "Existing"}, {"conflict", "keep_both"}},
       201,
       "Docs/Existing (2)"},
      {{{"root", rootID_}, {"path", "Docs"}, {"name", "a/b"}},
       400,
       R"(A name cannot be empty or contain / \ : * ? " < > |)"},
      {{{"root", rootID_}, {"path", "Nowhere"}, {"name", "x"}},
       404,
       "The file or folder was not found"},
      {{{"root", rootID_}, {"path", "../x"}, {"name", "x"}},
       403,
       "That path is outside the shared folder"},
      {"not an object", 400, "Send root, path and name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    Recorder w = post("/v1/folder", c.body);
    ASSERT_EQ(w.status, c.status) << w.body;
    if (c.status != 201) {
      EXPECT_EQ(message(w), c.result);
      continue;
    }
    EXPECT_EQ(json(w)["id"], c.result);
    EXPECT_EQ(json(w)["type"], "folder");
  }
  EXPECT_EQ(read("share/Docs/Existing/inside.txt"), "i");
  EXPECT_EQ(names("share/Docs"), (std::vector<std::string>{"Existing", "Existing (2)", "New"}));
}

TEST_F(Changes, Rename) {
  mkdir("share/Docs");
  write("share/Docs/notes.txt", "n");
  write("share/Docs/a.txt", "a");
  write("share/Docs/b.txt", "b");
  auto rename = [&](const std::string& p, const std::string& name) {
    return post("/v1/rename", {{"root", rootID_}, {"path", p}, {"name", name}});
  };

  // A change of case alone: where the file system folds case, the new name already leads to the
  // item itself, and that must not count as a conflict.
  Recorder cased = rename("Docs/notes.txt", "NOTES.txt");
  ASSERT_EQ(cased.status, 200) << cased.body;
  EXPECT_EQ(json(cased)["id"], "Docs/NOTES.txt");
  EXPECT_EQ(json(cased)["name"], "NOTES.txt");
  EXPECT_EQ(names("share/Docs"), (std::vector<std::string>{"NOTES.txt", "a.txt", "b.txt"}));

  Recorder taken = rename("Docs/a.txt", "b.txt");
  EXPECT_EQ(taken.status, 409);
  EXPECT_EQ(read("share/Docs/a.txt"), "a");
  EXPECT_EQ(read("share/Docs/b.txt"), "b");

  // Renaming an item to the name it has is a success without effect, not a 409 against itself.
  EXPECT_EQ(rename("Docs/a.txt", "a.txt").status, 200);
  EXPECT_EQ(read("share/Docs/a.txt"), "a");

  // The empty path and "/" mean the root itself, which cannot be renamed. A path with ".." gets
  // the same 400 here, whereas upload, folder and transfer requests answer 403 when ".." leads out
  // of the root.
  const struct {
    std::string path, name;
    int status;
    std::string message;
  } refused[] = {
      {"", "x", 400, "Choose a file or folder"},
      {"/", "x", 400, "Choose a file or folder"},
      {"Docs/../x", "x", 400, "Choose a file or folder"},
      {"Docs/missing.txt", "x.txt", 404, "The file or folder was not found"},
      {"Docs/a.txt", ".orvane-helper-recycle", 400, "That name is kept by Orvane"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.path);
    Recorder w = rename(c.path, c.name);
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(message(w), c.message);
  }
  EXPECT_EQ(post("/v1/rename", "x").status, 400);
}

TEST_F(Changes, TransferWithinAndBetweenRoots) {
  mkdir("share/Docs/Sub");
  write("share/Docs/a.txt", "a");
  write("share/Docs/Sub/deep.txt", "d");
  mkdir("other/In");

  // With neither toRoot nor toPath, the item goes to the top of its own root. One item may be
  // given as "path", several as "paths".
  Recorder up = post("/v1/move", {{"root", rootID_}, {"path", "Docs/a.txt"}});
  ASSERT_EQ(up.status, 200) << up.body;
  EXPECT_EQ(json(up)["items"][0]["id"], "a.txt");
  EXPECT_FALSE(exists("share/Docs/a.txt"));

  // a.txt is named without a folder because the move above has just brought it to the top. The
  // answer lists the items in the order of the request, each with its id in the target root.
  Recorder across = post(
      "/v1/copy",
      {{"root", rootID_}, {"paths", {"Docs", "a.txt"}}, {"toRoot", otherID_}, {"toPath", "In"}});
  ASSERT_EQ(across.status, 200) << across.body;
  const util::json::Value items = json(across)["items"];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["id"], "In/Docs");
  EXPECT_EQ(items[0]["type"], "folder");
  EXPECT_EQ(items[1]["id"], "In/a.txt");
  EXPECT_EQ(read("other/In/Docs/Sub/deep.txt"), "d");
  EXPECT_EQ(read("share/Docs/Sub/deep.txt"), "d");

  // The way back: "root" is now the second folder, and toRoot names the first. The new name is
  // trimmed as in the other routes, and the whole tree must be gone from its old place.
  Recorder renamed = post("/v1/move", {{"root", otherID_},
                                       {"path", "In/Docs"},
                                       {"toRoot", rootID_},
                                       {"toPath", "Docs"},
                                       {"name", " Moved "}});
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  EXPECT_EQ(json(renamed)["items"][0]["id"], "Docs/Moved");
  EXPECT_EQ(read("share/Docs/Moved/Sub/deep.txt"), "d");
  EXPECT_FALSE(exists("other/In/Docs"));
}

TEST_F(Changes, TransferOntoItselfAndTheConflictPolicies) {
  mkdir("share/Docs");
  write("share/Docs/a.txt", "a");
  // The target folder is the one that already holds a.txt, so source and destination are the same
  // item. The policies tell the cases apart.
  auto body = [&](const char* conflict) {
    return util::json::Value{
        {"root", rootID_}, {"path", "Docs/a.txt"}, {"toPath", "Docs"}, {"conflict", conflict}};
  };
  for (const char* route : {"/v1/move", "/v1/copy"}) {
    Recorder same = post(route, body("replace"));
    // Replacing an item by itself does nothing and answers an empty list. Handled as a usual
    // replacement, the item would first be put away to make room for itself.
    EXPECT_EQ(same.body, "{\"items\":[]}\n") << route;
    EXPECT_EQ(read("share/Docs/a.txt"), "a");
  }
  EXPECT_EQ(post("/v1/move", body("fail")).status, 409);
  // A move onto itself with keep_both takes the next free name, so the result is a renamed file
  // and not a second one.
  Recorder both = post("/v1/move", body("keep_both"));
  ASSERT_EQ(both.status, 200) << both.body;
  EXPECT_EQ(json(both)["items"][0]["id"], "Docs/a (2).txt");
  EXPECT_EQ(names("share/Docs"), std::vector<std::string>{"a (2).txt"});

  // The folder that would be replaced holds the source: refused, nothing lost.
  Recorder holder = post(
      "/v1/move",
      {{"root", rootID_}, {"path", "Docs/a (2).txt"}, {"name", "Docs"}, {"conflict", "replace"}});
  // Without toPath the destination is "Docs" at the top, the very folder the source is in. Putting
  // that folder away would take the source along.
  EXPECT_EQ(holder.status, 400);
  EXPECT_EQ(message(holder), "An item cannot replace a folder that holds it");
  EXPECT_EQ(read("share/Docs/a (2).txt"), "a");

  write("share/b.txt", "b");
  Recorder replaced = post("/v1/copy", {{"root", rootID_},
                                        {"path", "b.txt"},
                                        {"toPath", "Docs"},
                                        {"name", "a (2).txt"},
                                        {"conflict", "replace"}});
  ASSERT_EQ(replaced.status, 200) << replaced.body;
  EXPECT_EQ(read("share/Docs/a (2).txt"), "b");
}

TEST_F(Changes, TransferRefusals) {
  mkdir("share/Docs/Sub");
  write("share/a.txt", "a");
  write("share/b.txt", "b");
  // Decides what "docs" means for the second row: where paths fold case it is Docs itself, so the
  // copy would go into its own source (400); elsewhere there is no such folder (404).
  const bool foldsCase = paths::SamePath("docs", "Docs");
  const struct {
    util::json::Value body;
    int status;
    std::string message;
  } cases[] = {
      {{{"root", rootID_}, {"path", "Docs"}, {"toPath", "Docs/Sub"}},
       400,
       "A folder cannot go inside itself"},
      {{{"root", rootID_}, {"path", "Docs"}, {"toPath", "docs"}},
       foldsCase ? 400 : 404,
       foldsCase ? "A folder cannot go inside itself" : "The file or folder was not found"},
      {{{"root", rootID_}, {"paths", {"a.txt", "b.txt"}}, {"toPath", "Docs"}, {"name", "x"}},
       400,
       "A new name goes with one item only"},
      {{{"root", rootID_}, {"toPath", "Docs"}}, 400, "Choose what to move or copy"},
      {{{"root", rootID_}, {"path", "/"}, {"toPath", "Docs"}},
       400,
       "A shared folder itself cannot be moved or copied"},
      {{{"root", rootID_}, {"path", "a.txt"}, {"toPath", "a.txt"}},
       404,
       "The file or folder was not found"},
      {{{"root", rootID_}, {"path", "a.txt"}, {"toPath", ".."}},
       403,
       "That path is outside the shared folder"},
      {{{"root", rootID_}, {"path", "a.txt"}, {"toRoot", "r_nothing"}},
       404,
       "That shared folder is not on this device"},
      {{{"root", rootID_}, {"path", "a.txt"}, {"name", "a|b"}},
       400,
       R"(A name cannot be empty or contain / \ : * ? " < > |)"},
      {{{"root", rootID_}, {"paths", 5}}, 400, "Send root, paths and toPath"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    Recorder w = post("/v1/copy", c.body);
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(message(w), c.message);
  }
  // Checked after all rows: no refusal created anything, not even the first of the two items sent
  // with one new name.
  EXPECT_EQ(names("share"), (std::vector<std::string>{"Docs", "a.txt", "b.txt"}));
  EXPECT_EQ(names("share/Docs"), std::vector<std::string>{"Sub"});
}

TEST_F(Changes, TransferStopsAtTheFirstMissingItem) {
  mkdir("share/To");
  write("share/one.txt", "1");
  write("share/three.txt", "3");
  // Items are moved one after the other and there is no way back: one.txt stays in its new place
  // although the request fails, and three.txt, which comes after the missing one, is not touched.
  Recorder w =
      post("/v1/move",
           {{"root", rootID_}, {"paths", {"one.txt", "two.txt", "three.txt"}}, {"toPath", "To"}});
  EXPECT_EQ(w.status, 404);
  EXPECT_EQ(message(w), "The file or folder was not found");
  EXPECT_EQ(names("share/To"), std::vector<std::string>{"one.txt"});
  EXPECT_EQ(read("share/three.txt"), "3");
}

TEST_F(Changes, CopiesLeaveLinksOutAndAreNeverReadOnly) {
  mkdir("share/Docs");
  mkdir("share/Target");
  write("share/Target/t.txt", "t");
  write("share/Docs/locked.txt", "l");
  if (!testing_support::MakeFolderLink(path("share/Target"), path("share/Docs/link")))
    GTEST_SKIP() << "no folder links here";
  // A fixed time well in the past, so that a copy stamped with the current time cannot match by
  // chance.
  const auto old = std::chrono::system_clock::time_point(std::chrono::seconds(1500000000));
  fs::last_write_time(sys::ToPath(path("share/Docs/locked.txt")),
                      fs::file_time_type::clock::from_sys(old));
  fs::permissions(sys::ToPath(path("share/Docs/locked.txt")),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

  Recorder w = post("/v1/copy", {{"root", rootID_}, {"path", "Docs"}, {"name", "Copy"}});
  ASSERT_EQ(w.status, 200) << w.body;
  EXPECT_EQ(names("share/Copy"), std::vector<std::string>{"locked.txt"});
  const std::string copy = path("share/Copy/locked.txt");
  EXPECT_EQ(sys::Stat(copy)->modified, old);
  // The source is read-only for everyone, yet its copy can be written by the owner. Time and
  // content carry over; the write protection does not.
  EXPECT_NE(fs::status(sys::ToPath(copy)).permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_EQ(read("share/Copy/locked.txt"), "l");
  EXPECT_EQ(read("share/Target/t.txt"), "t");

  // A link named directly is not followed either: it is answered like a missing item, and nothing
  // is made at the destination.
  Recorder link = post("/v1/copy", {{"root", rootID_}, {"path", "Docs/link"}, {"name", "L"}});
  EXPECT_EQ(link.status, 404);
  EXPECT_FALSE(exists("share/L"));
  // Gives back the owner's write permission, since Windows does not delete a read-only file and
  // the temporary tree has to be removed.
  fs::permissions(sys::ToPath(path("share/Docs/locked.txt")), fs::perms::owner_write,
                  fs::perm_options::add);
}

// A named pipe would hold a reading request until some writer came: it is refused at once and
// left out of copies, like a link.
TEST_F(Changes, NamedPipesAreNeverOpened) {
  mkdir("share/Docs");
  write("share/Docs/a.txt", "a");
  if (!testing_support::MakeNamedPipe(path("share/Docs/pipe")))
    GTEST_SKIP() << "no named pipes here";
  // Nobody writes to the pipe, so a handler that opened it for reading in the usual blocking way
  // would hang the test here and not merely fail it.
  Recorder read = get("/v1/file?root=" + rootID_ + "&path=Docs/pipe");
  EXPECT_EQ(read.status, 403);
  EXPECT_EQ(message(read), "This PC does not allow that for this file or folder");

  Recorder copy = post("/v1/copy", {{"root", rootID_}, {"path", "Docs"}, {"name", "Copy"}});
  ASSERT_EQ(copy.status, 200) << copy.body;
  EXPECT_EQ(names("share/Copy"), std::vector<std::string>{"a.txt"});
}

TEST(TreeOperations, NeverReplaceWhatTookTheDestination) {
  TempDir dir;
  ASSERT_TRUE(sys::WriteFileAtomic(dir.Path("a.txt"), "a"));
  ASSERT_TRUE(sys::WriteFileAtomic(dir.Path("b.txt"), "b"));
  fs::create_directories(sys::ToPath(dir.Path("F/x")));
  fs::create_directories(sys::ToPath(dir.Path("G")));
  // Both operations run on the same items, which works because neither may change anything. G is
  // left empty on purpose for the check: a plain POSIX rename replaces a file, and also an empty
  // folder, without an error.
  for (auto op : {server::moveTree, server::copyTree}) {
    auto file = op(dir.Path("a.txt"), dir.Path("b.txt"));
    ASSERT_FALSE(file);
    EXPECT_TRUE(sys::IsExist(file.error()));
    auto folder = op(dir.Path("F"), dir.Path("G"));
    ASSERT_FALSE(folder);
    EXPECT_TRUE(sys::IsExist(folder.error()));
  }
  EXPECT_EQ(sys::ReadFile(dir.Path("a.txt")).value(), "a");
  EXPECT_EQ(sys::ReadFile(dir.Path("b.txt")).value(), "b");
  EXPECT_TRUE(sys::ReadDir(dir.Path("G")).value().empty());
  EXPECT_EQ(sys::ReadDir(dir.Path("F")).value().size(), 1u);
}

// A folder of a temporary test tree and one on another volume (the memory file system), with a
// tree "Tree" (Sub/a.txt, b.txt) to move between them; skipped where there is no second volume.
class AnotherVolume : public testing::Test {
 protected:
  void SetUp() override {
    const std::string shm = paths::kSeparator == '\\' ? "Z:\\dev\\shm" : "/dev/shm";
    // The random part keeps parallel runs apart, as this folder lies outside the temporary tree
    // and is shared by the whole machine.
    there = paths::Join(shm, {"orvane-test-" + sys::RandomHex(8)});
    std::error_code failed;
    if (!fs::create_directory(sys::ToPath(there), failed)) GTEST_SKIP() << "no second volume";
    // Set as soon as the folder exists and before the skip below. GoogleTest runs TearDown after a
    // skipped SetUp too, so the folder is removed in that case as well.
    made_ = true;
    fs::create_directories(sys::ToPath(here.Path("Tree/Sub")));
    ASSERT_TRUE(sys::WriteFileAtomic(here.Path("Tree/Sub/a.txt"), "a"));
    ASSERT_TRUE(sys::WriteFileAtomic(here.Path("Tree/b.txt"), "b"));
    ASSERT_TRUE(sys::WriteFileAtomic(here.Path("probe"), ""));
    // Tries out whether the two folders are on one volume: a rename that succeeds is taken as
    // proof that they are, and then a move would not need to copy. The probe, wherever it ends up,
    // goes with its folder.
    fs::rename(sys::ToPath(here.Path("probe")), sys::ToPath(paths::Join(there, {"probe"})), failed);
    if (!failed) GTEST_SKIP() << "same volume";
  }
  void TearDown() override {
    if (made_) {
      testing_support::RemoveTree(there);
    }
  }

  TempDir here;
  std::string there;

 private:
  bool made_ = false;
};

// Moves to another volume copy and remove; a copy that fails is removed and the source stays.
TEST_F(AnotherVolume, MoveCopiesAndRemoves) {
  auto moved = server::moveTree(here.Path("Tree"), paths::Join(there, {"Tree"}));
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_FALSE(sys::StatNoFollow(here.Path("Tree")));
  EXPECT_EQ(sys::ReadFile(paths::Join(there, {"Tree", "Sub", "a.txt"})).value(), "a");

  fs::create_directories(sys::ToPath(here.Path("Broken")));
  ASSERT_TRUE(sys::WriteFileAtomic(here.Path("Broken/a.txt"), "a"));
  {
    // Makes an entry that can be listed but not opened, so that the copy fails inside the folder.
    // Off Windows ok() is false and this half is left out.
    Unreadable blocker(here.Path("Broken/z"));
    if (blocker.ok()) {
      auto failed = server::moveTree(here.Path("Broken"), paths::Join(there, {"Broken"}));
      EXPECT_FALSE(failed);
      // The incomplete copy must not stay behind as if it were a finished move, and the source
      // must still have everything.
      EXPECT_FALSE(sys::StatNoFollow(paths::Join(there, {"Broken"})));
      EXPECT_EQ(sys::ReadFile(here.Path("Broken/a.txt")).value(), "a");
    }
  }
}

// A local program swaps a link inside the share between a folder inside and one outside while
// requests go through it: whatever it hits, nothing outside is read, written or removed.
TEST_F(Changes, ALinkSwappedDuringRequestsNeverLeadsOutside) {
#ifdef _WIN32
  GTEST_SKIP() << "links are made by host programs under Wine, too slowly to race";
#endif
  mkdir("share/in");
  mkdir("outside");
  write("outside/f.txt", "secret");
  if (!testing_support::MakeFolderLink(path("share/in"), path("share/sw")))
    GTEST_SKIP() << "no links here";
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    for (int i = 0; !stop; ++i) {
      // The new link is made under a spare name and then renamed over "sw". The rename swaps it in
      // one step, so requests find one link or the other and hardly ever a gap. Even rounds point
      // outside, odd ones inside.
      const std::string next = path("share/.next");
      // Errors are dropped: in the first round, for example, there is no spare link to remove yet.
      std::error_code ec;
      fs::remove(sys::ToPath(next), ec);
      if (!testing_support::MakeFolderLink(path(i % 2 ? "share/in" : "outside"), next)) return;
      fs::rename(sys::ToPath(next), sys::ToPath(path("share/sw")), ec);
    }
  });
  for (int i = 0; i < 300; ++i) {
    // Written anew in each round, because the permanent delete below may have removed it through
    // the link.
    write("share/in/f.txt", "inside");
    Recorder read = get("/v1/file?root=" + rootID_ + "&path=sw/f.txt");
    // The status is left open, since it depends on where the link points at that moment. What
    // counts is that the outside file's content is never returned.
    EXPECT_NE(read.body, "secret");
    Recorder up = upload("path=sw&name=up.txt&conflict=replace", "x");
    EXPECT_TRUE(up.status == 201 || up.status == 403 || up.status == 404) << up.body;
    // The answers to the delete and the rename are ignored, as they vary with the race. Their
    // effect is judged after the loop by what lies in "outside".
    post("/v1/delete", {{"root", rootID_}, {"path", "sw/f.txt"}, {"permanent", true}});
    post("/v1/rename", {{"root", rootID_}, {"path", "sw/up.txt"}, {"name", "up2.txt"}});
  }
  stop = true;
  // The thread uses this function's locals by reference and must end before they do. That is why
  // the loop above holds EXPECT checks alone: an ASSERT would return early and destroy a thread
  // that is still joinable, which ends the program.
  swapper.join();
  // One listing covers upload, rename and delete: up.txt or up2.txt would show here, and a removed
  // f.txt would be missing.
  EXPECT_EQ(names("outside"), std::vector<std::string>{"f.txt"});
  EXPECT_EQ(read("outside/f.txt"), "secret");
  for (const std::string& n : names("share/in"))
    EXPECT_FALSE(n.starts_with(".orvane-upload-")) << n;
}

// "replace" never destroys what it replaces: the new item is made whole first and the old one goes
// to the bin, from where it comes back.
TEST_F(Changes, ReplacingKeepsTheOldItemRestorable) {
  mkdir("share/Docs/Inner");
  write("share/Docs/Inner/kept.txt", "kept");
  write("share/a.txt", "new");
  write("share/b.txt", "old");
  // The copy has to come first, as the move takes a.txt away. The second round puts a file in the
  // place of a folder with content. Inside the loop `path` is the row's text and hides the
  // fixture's method of that name.
  for (const auto& [route, path, onto] :
       {std::tuple{"/v1/copy", "a.txt", "b.txt"}, std::tuple{"/v1/move", "a.txt", "Docs"}}) {
    Recorder w =
        post(route, {{"root", rootID_}, {"path", path}, {"name", onto}, {"conflict", "replace"}});
    ASSERT_EQ(w.status, 200) << route << w.body;
  }
  EXPECT_EQ(read("share/b.txt"), "new");
  EXPECT_EQ(read("share/Docs"), "new");
  EXPECT_FALSE(exists("share/a.txt"));
  Recorder bin = get("/v1/recycle?root=" + rootID_);
  const util::json::Value items = json(bin)["items"];
  // Both replaced items are in the bin, the file and the folder as one entry each. Their ids are
  // needed for the restore below.
  ASSERT_EQ(items.size(), 2u) << bin.body;
  std::vector<std::string> ids;
  for (const auto& it : items) ids.push_back(it["id"]);
  // The replacements are removed directly on disk, so the old names are free again and the restore
  // brings the items back without a conflict.
  fs::remove(sys::ToPath(path("share/b.txt")));
  fs::remove(sys::ToPath(path("share/Docs")));
  Recorder back = post("/v1/recycle/restore", {{"root", rootID_}, {"ids", ids}});
  ASSERT_EQ(back.status, 200) << back.body;
  EXPECT_EQ(read("share/b.txt"), "old");
  EXPECT_EQ(read("share/Docs/Inner/kept.txt"), "kept");
  for (const std::string& n : names("share")) EXPECT_FALSE(n.starts_with(".orvane-replace-")) << n;

  // A copy that fails part-way leaves the item it would have replaced exactly as it was.
  mkdir("share/Broken");
  write("share/Broken/a.txt", "a");
  Unreadable blocker(path("share/Broken/z"));
  // Returns without a skip, because the first part of the test has already run and counts.
  if (!blocker.ok()) return;
  Recorder failed =
      post("/v1/copy",
           {{"root", rootID_}, {"path", "Broken"}, {"name", "b.txt"}, {"conflict", "replace"}});
  EXPECT_EQ(failed.status, 500) << failed.body;
  EXPECT_EQ(read("share/b.txt"), "old");
  // The bin is still there from the first part, and no item with a temporary name is left from the
  // failed copy.
  EXPECT_EQ(names("share"),
            (std::vector<std::string>{".orvane-helper-recycle", "Broken", "Docs", "b.txt"}));
}

// Names that no file system takes, or that are not text, are refused as names; paths that are
// longer than the system takes name nothing.
TEST_F(Changes, OverlongAndMalformedNames) {
  const std::string badName = R"(A name cannot be empty or contain / \ : * ? " < > |)";
  // The names go into the query as they stand. "%FF%FE" decodes to bytes that are not UTF-8, and
  // "%C0%AF" is an overlong form of the slash, which a lenient decoder could turn into a
  // separator.
  for (const std::string& name :
       {std::string(256, 'n'), std::string("%FF%FE"), std::string("a%C0%AF")}) {
    Recorder up = upload("name=" + name, "x");
    EXPECT_EQ(up.status, 400) << name;
    EXPECT_EQ(message(up), badName) << name;
    Recorder folder = post("/v1/folder", {{"root", rootID_}, {"name", std::string(300, 'f')}});
    EXPECT_EQ(folder.status, 400);
  }
  std::string deep;
  // 40 parts of 201 characters make 8040. Each part alone is within the 255 allowed for a name, so
  // it is the total length that is too much.
  for (int i = 0; i < 40; ++i) deep += std::string(200, 'd') + "/";
  for (const std::string& target : {"/v1/list?root=" + rootID_ + "&path=" + deep,
                                    "/v1/stat?root=" + rootID_ + "&path=" + deep + "x"}) {
    Recorder w = get(target);
    EXPECT_EQ(w.status, 404) << w.body;
  }
  EXPECT_EQ(names("share"), std::vector<std::string>{});
}

// A move to another volume removes exactly what it copied: whatever clients made in the source
// while the copy ran stays there, with the folders that hold it.
TEST_F(AnotherVolume, AMoveKeepsWhatAppearedDuringTheCopy) {
  ASSERT_TRUE(sys::WriteFileAtomic(here.Path("Tree/c.txt"), "c"));
  // moveEntry works on opened folders plus a name in each, not on paths, and takes a hook that
  // lets the test act in the middle of the copy.
  auto from = sys::Folder::Open(here.Path());
  auto to = sys::Folder::Open(there);
  ASSERT_TRUE(from && to);
  // Once c.txt is copied, a new folder appears in Sub and c.txt is written again.
  auto during = [&](const sys::Folder&, const std::string& name) {
    if (name != "c.txt") return;
    fs::create_directories(sys::ToPath(here.Path("Tree/Sub/New/deeper")));
    // The new text differs in length from the copied "c", so the file in the source is no longer
    // the one that was copied and must not be removed.
    ASSERT_TRUE(sys::WriteFileAtomic(here.Path("Tree/c.txt"), "c, changed"));
  };
  auto moved = server::moveEntry(*from, "Tree", *to, "Tree", during);
  // The move reports a failure although the copy was made, because part of the source had to stay.
  EXPECT_FALSE(moved);
  EXPECT_EQ(sys::ReadFile(paths::Join(there, {"Tree", "Sub", "a.txt"})).value(), "a");
  EXPECT_EQ(sys::ReadFile(paths::Join(there, {"Tree", "b.txt"})).value(), "b");
  EXPECT_TRUE(sys::StatNoFollow(here.Path("Tree/Sub/New/deeper")));
  EXPECT_EQ(sys::ReadFile(here.Path("Tree/c.txt")).value(), "c, changed");
  // What was copied and not changed since is removed, even from Sub, which itself stays because
  // New now lies in it.
  EXPECT_FALSE(sys::StatNoFollow(here.Path("Tree/Sub/a.txt")));
  EXPECT_FALSE(sys::StatNoFollow(here.Path("Tree/b.txt")));
  { sys::Folder letGo = std::move(*to); }  // a held folder cannot be removed on Windows
}

// A rename refused for any reason but another volume is answered as it is: nothing is copied in
// its place, so a file another program holds open is neither duplicated nor half moved.
TEST_F(Changes, AnItemHeldOpenIsNeverCopiedInsteadOfMoved) {
  mkdir("share/Docs");
  // The blocker creates the file as well as holding it, so there is no separate write.
  Unreadable held(path("share/Docs/held.txt"));
  if (!held.ok()) GTEST_SKIP() << "no way to hold a file open against others here";
  Recorder moved =
      post("/v1/move", {{"root", rootID_}, {"path", "Docs/held.txt"}, {"toRoot", otherID_}});
  EXPECT_NE(moved.status, 200) << moved.body;
  // An empty target shows that the refused rename was not followed by an attempt to copy, not even
  // one that left an empty file.
  EXPECT_EQ(names("other"), std::vector<std::string>{});
  // A folder with an open file in it: Windows refuses to move it, and then nothing is copied to
  // the bin; where the system lets it move (Wine), it goes whole and is listed.
  Recorder deleted = post("/v1/delete", {{"root", rootID_}, {"path", "Docs"}});
  const util::json::Value bin = json(get("/v1/recycle?root=" + rootID_))["items"];
  // Both outcomes are accepted, but no mixture: either the folder is gone and listed once in the
  // bin, or the bin lists nothing and the folder still has its file.
  if (deleted.status == 200) {
    ASSERT_EQ(bin.size(), 1u);
    EXPECT_FALSE(exists("share/Docs"));
  } else {
    EXPECT_EQ(bin.size(), 0u);
    EXPECT_EQ(names("share/Docs"), std::vector<std::string>{"held.txt"});
    // A refused delete may already have set up the bin's folder. It may then contain its manifest,
    // but no part of the item.
    if (exists("share/.orvane-helper-recycle")) {
      for (const std::string& n : names("share/.orvane-helper-recycle"))
        EXPECT_EQ(n, "manifest.json");
    }
  }
}

#ifdef _WIN32
// A folder named by its short name is the same folder: it cannot be copied into itself that way.
TEST_F(Changes, AShortNameCannotCopyAFolderIntoItself) {
  mkdir("share/Documents Long Name/Sub");
  std::wstring shortName(MAX_PATH, L'\0');
  // On success the call returns the length without the closing zero, and the resize below cuts the
  // buffer to it. 0 means failure.
  const DWORD n = GetShortPathNameW(sys::Widen(path("share/Documents Long Name")).c_str(),
                                    shortName.data(), MAX_PATH);
  shortName.resize(n);
  const std::string alias = paths::Base(sys::Narrow(shortName));
  // A volume may keep no short names. The call then gives back the long name, and the test would
  // prove nothing.
  if (n == 0 || alias == "Documents Long Name") GTEST_SKIP() << "no short names here";
  // Source and target name one folder by two different texts, so comparing the paths as strings
  // would not notice that the target lies inside the source.
  Recorder w =
      post("/v1/copy", {{"root", rootID_}, {"path", alias}, {"toPath", "Documents Long Name/Sub"}});
  EXPECT_EQ(w.status, 400) << w.body;
  EXPECT_EQ(message(w), "A folder cannot go inside itself");
}
#endif
