#include "server/watched.h"

#include <algorithm>

#include "server/answers.h"
#include "server/messages.h"

namespace server {

namespace {

// The JSON bodies of the changing routes are small: this much is read ahead to learn their roots,
// the rest is left for the route, which refuses a longer body as it always did.
constexpr size_t kLookAhead = (1 << 20) + 1;
// The start of an error answer is kept for its message.
constexpr size_t kKeptAnswer = 4096;

// A body read ahead, given to the route again from its first byte.
class ReadAgain : public http::Body {
 public:
  ReadAgain(std::string head, http::Body& rest) : head_(std::move(head)), rest_(rest) {}
  util::Result<size_t> Read(char* buf, size_t n) override {
    if (at_ < head_.size()) {
      const size_t k = std::min(n, head_.size() - at_);
      std::copy_n(head_.data() + at_, k, buf);
      at_ += k;
      return k;
    }
    return rest_.Read(buf, n);
  }

 private:
  std::string head_;
  size_t at_ = 0;
  http::Body& rest_;
};

// Passes everything on and keeps the status and the start of an error answer.
class Watching : public http::ResponseWriter {
 public:
  explicit Watching(http::ResponseWriter& w) : w_(w) {}
  http::Headers& Header() override { return w_.Header(); }
  void WriteHeader(int status) override {
    if (status_ == 0) status_ = status;
    w_.WriteHeader(status);
  }
  bool Write(std::string_view data) override {
    if (status_ == 0) status_ = 200;
    if (status_ >= 400 && kept_.size() < kKeptAnswer)
      kept_.append(data.substr(0, kKeptAnswer - kept_.size()));
    return w_.Write(data);
  }
  bool HeaderWritten() const override { return w_.HeaderWritten(); }
  std::optional<bool> SendFile(sys::BorrowedHandle file, std::uint64_t offset,
                               std::uint64_t length) override {
    if (status_ == 0) status_ = 200;
    return w_.SendFile(file, offset, length);
  }

  int status() const { return status_; }
  std::string message() const {
    auto v = util::json::ParseDocument(kept_);
    if (!v || !v->is_object() || !(*v)["customMessage"].is_string()) return "";
    return (*v)["customMessage"].get<std::string>();
  }

 private:
  http::ResponseWriter& w_;
  int status_ = 0;
  std::string kept_;
};

// Reads ahead at most kLookAhead bytes of the body.
std::string readAhead(http::Body& body) {
  std::string head;
  char buf[16384];
  while (head.size() < kLookAhead) {
    auto n = body.Read(buf, std::min(sizeof buf, kLookAhead - head.size()));
    if (!n || *n == 0) break;
    head.append(buf, *n);
  }
  return head;
}

// Whether the caller's share `rootID` is view only; an unknown one is left for the route.
bool viewOnly(const Service& core, const Caller& caller, std::string_view rootID) {
  auto root = core.rootFor(caller, rootID);
  return root && root->ReadOnly;
}

// A read of a file that begins at its start: a player's later ranges are the same read going on.
bool wholeRead(const http::Request& r) {
  if (r.method != "GET") return false;
  const std::string range = r.header.Get("Range");
  return range.empty() || range.starts_with("bytes=0-");
}

}  // namespace

std::string_view OpName(Op op) {
  switch (op) {
    case Op::kUpload:
      return "upload";
    case Op::kFolder:
      return "folder";
    case Op::kRename:
      return "rename";
    case Op::kMove:
      return "move";
    case Op::kCopy:
      return "copy";
    case Op::kDelete:
      return "delete";
    case Op::kRestore:
      return "restore";
    case Op::kPurge:
      return "purge";
    case Op::kDownload:
      return "download";
  }
  return "";
}

Routes::TokenHandler watched(Service& core, Op op, Routes::TokenHandler handler) {
  return [&core, op, handler = std::move(handler)](http::ResponseWriter& w, http::Request& r,
                                                   const Caller& caller) {
    const bool recording = core.options().recordActivity;
    if (op == Op::kDownload && (!recording || !wholeRead(r))) return handler(w, r, caller);
    ActivityEntry e;
    e.op = OpName(op);
    // Where the items and the destination are named: the query of an upload or a download, the
    // JSON body of the rest, read ahead here and read again by the route.
    http::Body* const body = r.body;
    std::optional<ReadAgain> again;
    if (op == Op::kUpload || op == Op::kDownload) {
      e.root = r.Query("root");
      e.paths = {r.Query("path")};
      e.name = r.Query("name");
    } else {
      std::string head = readAhead(*body);
      ItemRequest req;
      if (auto v = util::json::ParseFirst(head); v) (void)decodeJSON(*v, req);
      again.emplace(std::move(head), *body);
      r.body = &*again;
      e.root = req.root;
      e.paths = op == Op::kRestore || op == Op::kPurge ? req.ids : req.items();
      e.name = req.name;
      if (op == Op::kMove || op == Op::kCopy) {
        e.toRoot = req.toRoot;
        e.toPath = req.toPath;
      }
    }
    Watching watching(w);
    const std::string dest = e.toRoot.empty() ? e.root : e.toRoot;
    const bool refused =
        (op != Op::kDownload && op != Op::kCopy && viewOnly(core, caller, e.root)) ||
        ((op == Op::kMove || op == Op::kCopy) && viewOnly(core, caller, dest));
    if (refused)
      writeError(watching, 403, msg::kViewOnly);
    else
      handler(watching, r, caller);
    r.body = body;
    if (!recording) return;
    e.at = util::Time::FromSys(core.now().wall);
    e.status = watching.status();
    if (e.status >= 300) e.message = watching.message();
    core.activity().Record(caller.link.ID, std::move(e));
  };
}

}  // namespace server
