#include "server/walk.h"

#include <algorithm>
#include <exception>
#include <new>
#include <utility>

#include "sys/log.h"

namespace server::detail {

namespace {

// What may be read ahead of the walk at once, in folders and in their entries together: enough
// to keep the threads busy while the walk looks at names, little enough for any tree.
constexpr size_t kAheadFolders = 256;
constexpr size_t kAheadEntries = 64 * 1024;
// Threads that read ahead. Most of their time goes to the system's calls, which wait on the disk
// or on other programs' turns at the processors, so a few more than there are cores still help.
constexpr unsigned kWorkers = 4;
// Folders the walk is done with that wait for a thread to close them: one wake-up for many.
constexpr size_t kSpentBatch = 32;

}  // namespace

struct ReadAhead::Node {
  enum class State { kWaiting, kReading, kRead, kTaken };

  // Where the folder is opened from: its parent and its name there. The start has no name: its
  // parent is the folder itself, already open. Kept only until the folder is read.
  std::shared_ptr<const sys::WalkDir> parent;  // under mu_
  std::string name;
  State state = State::kWaiting;  // under mu_
  bool dropped = false;           // under mu_
  Listing listing;                // under mu_ until taken
  std::exception_ptr error;       // under mu_
};

ReadAhead::ReadAhead(sys::WalkDir start, bool sizes)
    : sizes_(sizes), start_(std::make_shared<Node>()) {
  start_->parent = std::make_shared<const sys::WalkDir>(std::move(start));
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  stop_.Stop();
  workCv_.notify_all();
  workers_.clear();
}

ReadAhead::Listing ReadAhead::read(Node& node, std::shared_ptr<const sys::WalkDir> parent) {
  Listing out;
  std::shared_ptr<const sys::WalkDir> dir = std::move(parent);
  if (!node.name.empty()) {
    auto child = dir->Child(node.name);
    if (!child) return out;
    dir = std::make_shared<const sys::WalkDir>(std::move(*child));
  }
  auto entries = dir->List(sizes_, &stop_);
  if (!entries) return out;
  std::sort(entries->begin(), entries->end(),
            [](const sys::FileInfo& a, const sys::FileInfo& b) { return a.name < b.name; });
  for (const sys::FileInfo& e : *entries) {
    if (!e.isDir || e.isLink) continue;
    auto sub = std::make_shared<Node>();
    sub->parent = dir;
    sub->name = e.name;
    out.subs.push_back(std::move(sub));
  }
  out.entries = std::move(*entries);
  out.dir = std::move(dir);
  return out;
}

bool ReadAhead::roomAhead() const {
  return heldFolders_ < kAheadFolders && heldEntries_ < kAheadEntries;
}

void ReadAhead::queueSubs(const Listing& listing) {
  // First in line: they come next in the walk's order, before anything queued earlier. Without
  // room to queue them, the walk reads them itself when it gets there.
  try {
    waiting_.insert(waiting_.begin(), listing.subs.begin(), listing.subs.end());
  } catch (const std::bad_alloc&) {
  }
}

void ReadAhead::wakeWorkers() {
  if (idle_ > 0) workCv_.notify_all();
}

void ReadAhead::settle(Node& node, Listing& listing, std::exception_ptr error) {
  node.parent.reset();
  if (walkWaits_) takeCv_.notify_one();
  if (node.dropped) {
    // Dropped while being read: held until now, and `listing` goes with the caller.
    --heldFolders_;
    node.state = Node::State::kTaken;
    return;
  }
  heldEntries_ += listing.entries.size();
  queueSubs(listing);
  node.listing = std::move(listing);
  node.error = std::move(error);
  node.state = Node::State::kRead;
}

void ReadAhead::work() {
  for (;;) {
    std::shared_ptr<Node> node;
    std::shared_ptr<const sys::WalkDir> parent;
    std::vector<Listing> spent;
    {
      std::unique_lock lock(mu_);
      ++idle_;
      workCv_.wait(lock, [&] {
        return stopping_ || spent_.size() >= kSpentBatch || (!waiting_.empty() && roomAhead());
      });
      --idle_;
      if (stopping_) return;
      if (spent_.size() >= kSpentBatch) {
        spent.swap(spent_);
        lock.unlock();
        continue;
      }
      node = std::move(waiting_.front());
      waiting_.pop_front();
      if (node->state != Node::State::kWaiting || node->dropped) continue;
      node->state = Node::State::kReading;
      ++heldFolders_;
      parent = node->parent;
    }
    Listing listing;
    std::exception_ptr error;
    try {
      listing = read(*node, std::move(parent));
    } catch (...) {
      // The walk meets it where it takes this folder.
      error = std::current_exception();
    }
    std::lock_guard lock(mu_);
    settle(*node, listing, std::move(error));
    wakeWorkers();
  }
}

void ReadAhead::startWorkers() {
  started_ = true;
  const unsigned n = kWorkers;
  try {
    workers_.reserve(n);
    for (unsigned i = 0; i < n; ++i) workers_.emplace_back([this] { work(); });
  } catch (const std::exception& e) {
    // Fewer threads, or none: the walk reads what they leave.
    sys::Log(std::string("walk: reading ahead with fewer threads: ") + e.what());
  }
}

ReadAhead::Listing ReadAhead::take(Node& node) {
  std::unique_lock lock(mu_);
  Listing out;
  if (node.state == Node::State::kWaiting) {
    node.state = Node::State::kTaken;
    std::shared_ptr<const sys::WalkDir> parent = std::move(node.parent);
    lock.unlock();
    out = read(node, std::move(parent));
    lock.lock();
    queueSubs(out);
  } else {
    walkWaits_ = true;
    takeCv_.wait(lock, [&] { return node.state != Node::State::kReading; });
    walkWaits_ = false;
    node.state = Node::State::kTaken;
    --heldFolders_;
    heldEntries_ -= node.listing.entries.size();
    if (node.error) std::rethrow_exception(std::exchange(node.error, nullptr));
    out = std::move(node.listing);
  }
  wakeWorkers();
  const bool start = !started_ && !waiting_.empty();
  lock.unlock();
  if (start) startWorkers();
  return out;
}

void ReadAhead::dropLocked(Node& node) {
  node.dropped = true;
  node.parent.reset();
  if (node.state == Node::State::kRead) {
    node.state = Node::State::kTaken;
    --heldFolders_;
    heldEntries_ -= node.listing.entries.size();
  }
  for (const std::shared_ptr<Node>& sub : node.listing.subs) dropLocked(*sub);
  node.listing = {};
}

void ReadAhead::drop(Node& node) {
  std::lock_guard lock(mu_);
  dropLocked(node);
  wakeWorkers();
}

void ReadAhead::release(Listing listing) {
  // Without threads, or without room to keep it, it goes here and now.
  if (workers_.empty()) return;
  std::lock_guard lock(mu_);
  try {
    spent_.push_back(std::move(listing));
  } catch (const std::bad_alloc&) {
    return;
  }
  if (spent_.size() >= kSpentBatch) wakeWorkers();
}

}  // namespace server::detail
