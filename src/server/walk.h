// Walking a folder tree by name, for searches and counts: bounded by the visitor, never entering
// a link. The visitor runs on the caller's thread in a fixed order, while a few threads read the
// folders it is about to reach.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/items.h"
#include "sys/stop.h"
#include "sys/walk_dir.h"

namespace server {

enum class Step { kEnter, kSkip, kStop };

namespace detail {

// Listings of folders read ahead of a walk. Each listing read adds its subfolders to the folders
// waiting to be read, first in line, so the threads follow the walk's own order. What they read
// ahead is capped; a folder the walk needs before any thread took it up is read by the walk
// itself, so it never waits on the cap. The threads start once there is a subfolder to read (a
// flat folder starts none) and end with this object. A folder waiting to be read keeps its
// parent open until then, so open descriptors stay within the cap and the walk's depth.
class ReadAhead {
 public:
  struct Node;

  // A folder's listing, sorted by name, handed to the walk: `dir` is empty when the folder could
  // not be read; `subs` has one node per entry that is a folder and no link, in listing order.
  struct Listing {
    std::shared_ptr<const sys::WalkDir> dir;
    std::vector<sys::FileInfo> entries;
    std::vector<std::shared_ptr<Node>> subs;
  };

  // With `sizes`, listings carry the size of every entry that is neither folder nor link.
  ReadAhead(sys::WalkDir start, bool sizes);
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  // Stops the threads, even in the middle of a listing, and waits for them.
  ~ReadAhead();

  Node& start() { return *start_; }
  // The folder's listing, read here unless a thread has it or is reading it; what failed in a
  // thread (other than the folder's own refusal) is thrown here.
  Listing take(Node& node);
  // The walk will not enter the folder: what was read of it and below it is let go.
  void drop(Node& node);
  // The walk is done with a folder: the threads close it and free its entries, off its way.
  void release(Listing listing);

 private:
  void work();
  void startWorkers();
  Listing read(Node& node, std::shared_ptr<const sys::WalkDir> parent);
  void queueSubs(const Listing& listing);
  void settle(Node& node, Listing& listing, std::exception_ptr error);
  void dropLocked(Node& node);
  bool roomAhead() const;
  void wakeWorkers();

  const bool sizes_;
  std::shared_ptr<Node> start_;
  std::mutex mu_;
  std::condition_variable workCv_;             // for the threads: work, room ahead, or the end
  std::condition_variable takeCv_;             // for the walk: a folder it waits for is read
  std::deque<std::shared_ptr<Node>> waiting_;  // under mu_
  std::vector<Listing> spent_;                 // under mu_
  unsigned idle_ = 0;                          // threads waiting on workCv_, under mu_
  bool walkWaits_ = false;                     // under mu_
  size_t heldFolders_ = 0;                     // being read or read and not yet taken, under mu_
  size_t heldEntries_ = 0;                     // in those listings, under mu_
  bool stopping_ = false;                      // under mu_
  sys::StopContext stop_;  // asked when this object ends: a listing under way stops early
  bool started_ = false;   // the threads, started by the walk once there is something to read
  // Last, so the threads end before anything they use goes.
  std::vector<std::jthread> workers_;
};

// Depth first, names in byte order, a folder before its content; link-like entries are shown to
// `visit` but never entered. Unreadable folders are passed over. False once `visit` stopped.
template <class Visit>
bool walkFolder(ReadAhead& tree, ReadAhead::Node& node, const std::string& id, Visit& visit) {
  ReadAhead::Listing listing = tree.take(node);
  if (!listing.dir) return true;
  auto sub = listing.subs.begin();
  for (const sys::FileInfo& e : listing.entries) {
    const std::string child = childPath(id, e.name);
    const Step step = visit(child, e, *listing.dir);
    if (step == Step::kStop) return false;
    if (!e.isDir || e.isLink) continue;
    ReadAhead::Node& next = **sub++;
    if (step != Step::kEnter)
      tree.drop(next);
    else if (!walkFolder(tree, next, child, visit))
      return false;
  }
  tree.release(std::move(listing));
  return true;
}

}  // namespace detail

// Walks below `start`, whose id is `id`, calling `visit(id, entry, folder)` for each entry of
// each folder; a start that is missing, not a folder or a link gives nothing. Entries carry what
// the listing itself tells (name and kind); with `sizes`, files carry their size and time too.
template <class Visit>
void walk(const std::string& start, const std::string& id, Visit visit, bool sizes) {
  auto dir = sys::WalkDir::Open(start);
  if (!dir) return;
  detail::ReadAhead tree(std::move(*dir), sizes);
  detail::walkFolder(tree, tree.start(), id, visit);
}

}  // namespace server
