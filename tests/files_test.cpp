// Listing, describing and reading files of shared folders through the service's routes.
#include <gtest/gtest.h>

#include "devbackend/devbackend.h"
#include "file_service.h"
#include "link.h"
#include "paths/paths.h"
#include "server/items.h"
#include "server/server.h"
#include "sys/mime.h"

using testing_support::Recorder;

namespace {

// The service of one account, with the same folder shared with a second account as well.
class Files : public testing_support::FileService {
 protected:
  // The name has to be set in the constructor: the base SetUp passes shareName_ to AddRoot, so a
  // change made after it would leave the stored root named "Share".
  Files() { shareName_ = "My share"; }
  void SetUp() override {
    // The base goes first, because it opens store_ and makes the share folder that the lines below
    // add to.
    FileService::SetUp();
    config::Link theirs;
    theirs.ID = "l_2";
    theirs.OwnerID = "u2";
    ASSERT_TRUE(store_->AddLink(theirs));
    // The same directory gets a second root under link l_2. Its ID names a folder that exists but
    // belongs to u2, while send() carries a token for u1, so a 404 for it comes from ownership and
    // not from a missing folder.
    auto other = store_->AddRoot(path("share"), "", "l_2");
    ASSERT_TRUE(other);
    otherID_ = other->ID;
  }

  // Keeps the order of the response, so comparing with a vector checks the sorting too. List and
  // search answers both hold their entries in "items", so it serves either.
  std::vector<std::string> names(const Recorder& w) {
    std::vector<std::string> out;
    const util::json::Value doc = json(w);
    for (const auto& e : doc["items"]) out.push_back(e["name"].get<std::string>());
    return out;
  }

  std::string otherID_;
};

}  // namespace

TEST_F(Files, RootsListOnlyTheLinksOwnAndTellWhetherTheyAreThere) {
  mkdir("gone");
  auto gone = store_->AddRoot(dir_.Path("gone"), "Gone", "l_1");
  ASSERT_TRUE(gone);
  // The folder is registered while it exists and removed afterwards, which leaves an entry in the
  // settings whose directory is missing.
  std::filesystem::remove(sys::ToPath(dir_.Path("gone")));
  Recorder w = get("/v1/roots");
  ASSERT_EQ(w.status, 200);
  // The whole body is compared as text, which also pins the order of the roots, the final newline
  // and the absence of u2's root for the same directory. Paths pass through the JSON writer
  // because a Windows path holds backslashes that must be escaped.
  EXPECT_EQ(w.body, R"({"roots":[{"available":true,"id":")" + rootID_ +
                        R"(","name":"My share","path":)" +
                        util::json::Value(dir_.Path("share")).dump() +
                        R"(},{"available":false,"id":")" + gone->ID + R"(","name":"Gone","path":)" +
                        util::json::Value(dir_.Path("gone")).dump() + "}]}\n");
  EXPECT_EQ(get("/v1/list?root=" + gone->ID).status, 404);

  ASSERT_TRUE(store_->RemoveRoot(rootID_));
  ASSERT_TRUE(store_->RemoveRoot(gone->ID));
  // The root of l_2 is still in the store here, so the empty array shows filtering by link as well
  // as the form of an empty answer.
  EXPECT_EQ(get("/v1/roots").body, "{\"roots\":[]}\n");
}

TEST_F(Files, ListsFoldersFirstAndHidesReservedNamesAtTheTop) {
  for (const char* d :
       {"share/B", "share/A", "share/Docs/Work", "share/Docs/$RECYCLE.BIN",
        "share/.orvane-helper-recycle", "share/System Volume Information", "share/Empty"})
    mkdir(d);
  // Names are ordered by their lower case beyond ASCII too ("\u1EA2" is the capital of "\u1EA3").
  for (const char* f :
       {"share/b.txt", "share/a.txt", "share/.orvane-recycle", "share/.orvane-disk.json",
        "share/Docs/Work/report.pdf", "share/\u1EA2nh 2.jpg", "share/\u1EA3nh 1.jpg"})
    write(f, "x");
  Recorder top = get("/v1/list?root=" + rootID_);
  ASSERT_EQ(top.status, 200) << top.body;
  // Lower-casing makes the first letters of the last two names equal, so "1" and "2" decide.
  // Ordered by raw code points, U+1EA2 would come before U+1EA3 and "nh 2.jpg" would be listed
  // first.
  EXPECT_EQ(names(top), (std::vector<std::string>{"A", "B", "Docs", "Empty", "a.txt", "b.txt",
                                                  "\u1EA3nh 1.jpg", "\u1EA2nh 2.jpg"}));
  EXPECT_EQ(json(top)["path"], "");

  // An encoded backslash, a trailing slash, and a leading "./" with a doubled slash must all
  // reduce to "Docs/Work", which the answer then reports as its path.
  for (const char* path : {"Docs%5CWork", "Docs/Work/", "./Docs//Work"}) {
    Recorder w = get(std::string("/v1/list?root=") + rootID_ + "&path=" + path);
    ASSERT_EQ(w.status, 200) << path;
    const util::json::Value doc = json(w);
    EXPECT_EQ(doc["path"], "Docs/Work");
    const auto& item = doc["items"][0];
    // An item's id is its path from the shared folder, not from the listed one, so it can be sent
    // back as the path of another request.
    EXPECT_EQ(item["id"], "Docs/Work/report.pdf");
    EXPECT_EQ(item["type"], "file");
    EXPECT_EQ(item["size"], 1);
    EXPECT_EQ(item["mimeType"], "application/pdf");
    EXPECT_EQ(item.begin().key(), "id");
  }
  // Reserved names are hidden at the top of the share alone; the same name one level down is an
  // ordinary folder.
  EXPECT_EQ(names(get("/v1/list?root=" + rootID_ + "&path=Docs")),
            (std::vector<std::string>{"$RECYCLE.BIN", "Work"}));
  // Where names ignore case, the system's own spelling of its bin is the reserved name too.
  if (paths::SamePath("a", "A")) {
    mkdir("share/$Recycle.Bin/deleted-zz");
    // "$" sorts before the letters, so a bin that was not hidden would take the front place from
    // "A". The search below checks that hidden folders are not descended into either.
    EXPECT_EQ(names(get("/v1/list?root=" + rootID_)).front(), "A");
    EXPECT_EQ(get("/v1/search?root=" + rootID_ + "&q=deleted-zz").body,
              "{\"items\":[],\"truncated\":false}\n");
  }
  EXPECT_EQ(get("/v1/list?root=" + rootID_ + "&path=Empty").body, R"({"items":[],"path":"Empty"})"
                                                                  "\n");
}

TEST_F(Files, RefusesWhatItCannotList) {
  write("share/a.txt", "x");
  struct Case {
    std::string target;
    int status;
    std::string message;
  };
  // "a/../.." climbs one level more than it went down, and gets 403 although no folder "a" exists.
  // Another link's root and an unknown root get the same answer, so a caller cannot tell that the
  // first one exists. %E9 alone is not valid UTF-8 and counts as not found, while "." is the
  // shared folder itself and so is no file to read.
  const Case cases[] = {
      {"/v1/list?root=" + rootID_ + "&path=..", 403, "That path is outside the shared folder"},
      {"/v1/list?root=" + rootID_ + "&path=a/../..", 403, "That path is outside the shared folder"},
      {"/v1/stat?root=" + rootID_ + "&path=C:x", 403, "That path is outside the shared folder"},
      {"/v1/list?root=" + otherID_, 404, "That shared folder is not on this device"},
      {"/v1/list?root=r_nothing", 404, "That shared folder is not on this device"},
      {"/v1/list?root=" + rootID_ + "&path=missing", 404, "The file or folder was not found"},
      {"/v1/stat?root=" + rootID_ + "&path=caf%E9", 404, "The file or folder was not found"},
      {"/v1/list?root=" + rootID_ + "&path=a.txt", 500, "Orvane Connect could not do that"},
      {"/v1/file?root=" + rootID_, 400, "Choose a file"},
      {"/v1/file?root=" + rootID_ + "&path=.", 400, "Choose a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Recorder w = get(c.target);
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(json(w)["customMessage"], c.message);
  }
}

TEST_F(Files, StatDescribesItemsAndTheRoot) {
  mkdir("share/Docs");
  write("share/Docs/archive.tar.gz", "12345");
  write("share/README", "x");
  write("share/Photo.JPG", "x");
  // Without a path the answer describes the shared folder: its id is empty and its name is the one
  // from the settings, not the directory's name "share".
  auto root = json(get("/v1/stat?root=" + rootID_));
  EXPECT_EQ(root["id"], "");
  EXPECT_EQ(root["name"], "My share");
  EXPECT_EQ(root["type"], "folder");
  EXPECT_EQ(root["size"], 0);
  EXPECT_FALSE(root.contains("mimeType"));
  auto gz = json(get("/v1/stat?root=" + rootID_ + "&path=Docs/archive.tar.gz"));
  EXPECT_EQ(gz["id"], "Docs/archive.tar.gz");
  EXPECT_EQ(gz["size"], 5);
  // The last extension decides, so "archive.tar.gz" has the type of ".gz". The expected value is
  // looked up instead of being written out here.
  EXPECT_EQ(gz["mimeType"], sys::MimeType(".gz"));
  EXPECT_TRUE(std::string(gz["modifiedAt"]).ends_with("Z"));
  // A name without an extension has no known type, and the field is then left out instead of being
  // sent empty.
  EXPECT_FALSE(json(get("/v1/stat?root=" + rootID_ + "&path=README")).contains("mimeType"));
  EXPECT_EQ(json(get("/v1/stat?root=" + rootID_ + "&path=Photo.JPG"))["mimeType"], "image/jpeg");
}

TEST_F(Files, ReadsFilesInlineAsDownloadsAndInRanges) {
  std::string data(1000, '\0');
  // The repeating alphabet makes a range read from a shifted offset differ from the expected
  // bytes, unless the shift is a multiple of 26.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  write("share/Quarterly report (final).pdf", data);
  mkdir("share/Folder");
  const std::string base =
      "/v1/file?root=" + rootID_ + "&path=Quarterly%20report%20%28final%29.pdf";

  // "download=true" does not ask for a download: the file still comes inline, without a
  // Content-Disposition. The value "1" below does ask for one.
  Recorder inline_ = get(base + "&download=true");
  EXPECT_EQ(inline_.status, 200);
  EXPECT_EQ(inline_.body, data);
  EXPECT_FALSE(inline_.header.Has("Content-Disposition"));
  EXPECT_EQ(inline_.header.Get("Cache-Control"), "no-store");
  EXPECT_EQ(inline_.header.Get("Content-Type"), "application/pdf");
  EXPECT_EQ(inline_.header.Get("Accept-Ranges"), "bytes");

  Recorder download = get(base + "&download=1");
  EXPECT_EQ(download.header.Get("Content-Disposition"),
            "attachment; filename*=UTF-8''Quarterly%20report%20%28final%29.pdf");
  // "é" is encoded as its two UTF-8 bytes, C3 and A9, and the space as %20, while the punctuation
  // after it passes unchanged.
  EXPECT_EQ(server::contentDisposition("é $&+-.:=@_~"),
            "attachment; filename*=UTF-8''%C3%A9%20$&+-.:=@_~");

  // Both ends of a range are included, so 0-99 is 100 bytes; the number after the slash is the
  // size of the whole file.
  Recorder range = get(base, {{"Range", "bytes=0-99"}});
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.body, data.substr(0, 100));
  EXPECT_EQ(range.header.Get("Content-Range"), "bytes 0-99/1000");

  Recorder folder = get("/v1/file?root=" + rootID_ + "&path=Folder");
  EXPECT_EQ(folder.status, 400);
  EXPECT_EQ(json(folder)["customMessage"], "Choose a file, not a folder");
}

// Entries are written as text directly; it must read exactly as the JSON library writes the same
// value, whatever bytes a name holds.
TEST(Entries, TextMatchesTheValueForAnyName) {
  // The list mixes characters that JSON must escape, valid sequences of two to four bytes, and
  // malformed UTF-8: a stray byte, a cut sequence, an overlong form and a surrogate. The test does
  // not say how bad bytes are written, just that both writers agree.
  const std::string names[] = {"a.txt",
                               "\u1EA2nh 1.JPG",
                               "quote\"back\\slash.pdf",
                               "tab\tnew\nline\x01\x1f.txt",
                               "del\x7f",
                               "bad \xff byte.txt",
                               "cut \xe1\xba",
                               "overlong \xc0\xaf",
                               "surrogate \xed\xa0\x80",
                               "emoji \xf0\x9f\x98\x80.png",
                               "separator\u2028.md",
                               "no extension"};
  for (const std::string& name : names) {
    for (bool dir : {false, true}) {
      sys::FileInfo fi;
      fi.name = name;
      fi.isDir = dir;
      // The size does not fit in 32 bits, and it is set for folders too, whose entries must still
      // say 0.
      fi.size = 1234567890123;
      fi.modified =
          std::chrono::system_clock::time_point(std::chrono::microseconds(1765000000123456));
      util::json::Value value = util::json::Value::object();
      value["id"] = "Docs/" + name;
      value["name"] = name;
      value["type"] = dir ? "folder" : "file";
      value["size"] = dir ? 0 : fi.size;
      // A folder called "a.txt" has a type by its name alone, so the folder flag has to suppress
      // the field.
      if (const std::string mime = server::mimeFor(name); !dir && !mime.empty())
        value["mimeType"] = mime;
      // The time above is 1765000000 seconds and 123456 microseconds. The seconds leave 20800
      // after the last midnight, which is 5 hours, 46 minutes and 40 seconds, and the six digits
      // of the fraction are kept.
      value["modifiedAt"] = "2025-12-06T05:46:40.123456Z";
      std::string text;
      server::appendEntry(text, "Docs/" + name, fi);
      EXPECT_EQ(text, util::json::Compact(value)) << name;
    }
  }
}

TEST(FileIds, ChildPathAndRelInside) {
  EXPECT_EQ(server::childPath("", "a.txt"), "a.txt");
  EXPECT_EQ(server::childPath("Docs/Work", "a.txt"), "Docs/Work/a.txt");
  const std::string sep(1, paths::kSeparator);
  // relInside takes paths in the platform's own spelling and returns one separated by "/", hence a
  // root for either platform.
  const std::string root = paths::kSeparator == '\\' ? "D:\\Share" : "/srv/share";
  EXPECT_EQ(server::relInside(root, root), "");
  EXPECT_EQ(server::relInside(root, root + sep + "Docs" + sep + "a.txt"), "Docs/a.txt");
  EXPECT_TRUE(server::isHiddenTop(".orvane-helper-recycle"));
  // Another letter case is the same folder exactly where the file system ignores case.
  EXPECT_EQ(server::isHiddenTop(".Orvane-Helper-Recycle"), paths::SamePath("a", "A"));
  EXPECT_FALSE(server::isHiddenTop("Docs/.orvane-helper-recycle"));
}

// The recycle folder is reachable only through the recycle routes: every other route answers for
// it, for anything in it and for any other way to it as for something that is not there.
TEST_F(Files, TheRecycleFolderIsNotFoundOutsideTheRecycleRoutes) {
  write("share/a.txt", "a");
  // The deletion creates the recycle folder and its manifest, so the 404s below are given for
  // something that is really there.
  ASSERT_EQ(post("/v1/delete", {{"root", rootID_}, {"path", "a.txt"}}).status, 200);
  const std::string manifest = read("share/.orvane-helper-recycle/manifest.json");
  mkdir("share/Docs");
  std::vector<std::string> spellings = {".orvane-helper-recycle"};
  // The link reaches the folder under an unreserved name, which a check of the name alone would
  // let through.
  if (testing_support::MakeFolderLink(path("share/.orvane-helper-recycle"), path("share/bin")))
    spellings.push_back("bin");
  if (paths::SamePath("A", "a")) spellings.push_back(".Orvane-Helper-RECYCLE");
  for (const std::string& bin : spellings) {
    SCOPED_TRACE(bin);
    const std::string q = "?root=" + rootID_ + "&path=";
    for (const std::string& target :
         {"/v1/list" + q + bin, "/v1/stat" + q + bin, "/v1/stat" + q + bin + "/manifest.json",
          "/v1/file" + q + bin + "/manifest.json"}) {
      Recorder w = get(target);
      EXPECT_EQ(w.status, 404) << target << " " << w.body;
    }
    // With conflict=replace an accepted upload would overwrite the manifest, which is compared
    // with its earlier text at the end.
    Recorder up = send("PUT", "/v1/file" + q + bin + "&name=manifest.json&conflict=replace", "[]");
    EXPECT_EQ(up.status, 404) << up.body;
    // Each body belongs to the route at the same index below: make a folder in the bin, rename the
    // bin, move Docs into it, and copy it into Docs.
    const util::json::Value bodies[] = {
        {{"root", rootID_}, {"path", bin}, {"name", "New"}},
        {{"root", rootID_}, {"path", bin}, {"name", "elsewhere"}},
        {{"root", rootID_}, {"path", "Docs"}, {"toPath", bin}},
        {{"root", rootID_}, {"path", bin}, {"toPath", "Docs"}},
    };
    const char* routes[] = {"/v1/folder", "/v1/rename", "/v1/move", "/v1/copy"};
    for (size_t i = 0; i < std::size(routes); ++i) {
      Recorder w = post(routes[i], bodies[i]);
      EXPECT_EQ(w.status, 404) << routes[i] << " " << w.body;
    }
    // Search differs from the other routes: it answers with no hits instead of a 404.
    Recorder found = get("/v1/search?root=" + rootID_ + "&q=manifest&path=" + bin);
    EXPECT_EQ(found.body, "{\"items\":[],\"truncated\":false}\n");
  }
  EXPECT_EQ(read("share/.orvane-helper-recycle/manifest.json"), manifest);
  EXPECT_EQ(names(get("/v1/list?root=" + rootID_ + "&path=Docs")), std::vector<std::string>{});
  // The recycle route still works, so the refusals above do not come from a damaged bin.
  EXPECT_EQ(get("/v1/recycle?root=" + rootID_).status, 200);
}

// Names on the disk that are not UTF-8 cannot be named by any request: they are left out of
// listings and searches, and asking for one finds nothing.
TEST_F(Files, NamesThatAreNotTextAreLeftOut) {
  if (paths::kSeparator == '\\') GTEST_SKIP() << "names on Windows are always UTF-16";
  write("share/s\xff.txt", "odd");
  write("share/s.txt", "plain");
  EXPECT_EQ(names(get("/v1/list?root=" + rootID_)), std::vector<std::string>{"s.txt"});
  Recorder found = get("/v1/search?root=" + rootID_ + "&q=s");
  EXPECT_EQ(names(found), std::vector<std::string>{"s.txt"});
  // %FF decodes to the very byte the name has on the disk, and the answer is still 404.
  EXPECT_EQ(get("/v1/stat?root=" + rootID_ + "&path=s%FF.txt").status, 404);
  EXPECT_EQ(get("/v1/file?root=" + rootID_ + "&path=s%FF.txt").status, 404);
}
