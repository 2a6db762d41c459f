#include "app/handoff.h"

#include <build_config.h>

#include "desktop/browser.h"
#include "i18n/i18n.h"
#include "server/running.h"
#include "server/update.h"
#include "sys/console.h"
#include "sys/log.h"
#include "sys/message_box.h"

namespace app {
namespace {

constexpr std::chrono::milliseconds kLockInterval{100};

// The lock, or the copy that holds it once it answers. A holder that ends before it answers
// leaves the lock to this process. Copies of older versions take no lock: with the lock held, the
// ports are still looked at, which costs nothing where nothing listens.
struct Found {
  std::optional<sys::InstanceLock> lock;
  std::optional<server::RunningCopy> running;
};
Found lockOrRunning(config::Store& store, const HandOffSystem& system) {
  auto taken = sys::InstanceLock::Take(store.path(), std::chrono::milliseconds(0));
  // Without a lock from the system, the ports alone decide, as they did before there was one.
  if (!taken) return {sys::InstanceLock(), server::Running(store, system.probe)};
  if (*taken) return {std::move(*taken), server::Running(store, system.probe)};
  const auto deadline = std::chrono::steady_clock::now() + system.startWait;
  for (;;) {
    if (auto running = server::Running(store, system.probe)) return {std::nullopt, running};
    taken = sys::InstanceLock::Take(store.path(), kLockInterval);
    if (!taken) return {sys::InstanceLock(), std::nullopt};
    if (*taken) return {std::move(*taken), server::Running(store, system.probe)};
    if (std::chrono::steady_clock::now() >= deadline) return {};
  }
}

}  // namespace

bool showRunning(config::Store& store, int port) {
  return server::PostAdmin(store, port, "/admin/show");
}

std::optional<sys::InstanceLock> HandOff(config::Store& store, const Options& o,
                                         const std::function<std::string()>& language,
                                         const HandOffSystem& system) {
  Found found = lockOrRunning(store, system);
  if (!found.lock && !found.running) {
    // A first copy holds the lock and still does not answer: it asks the person something, or
    // hangs. Either way this one has nothing to hand over to.
    sys::Print("Orvane Connect is already starting.\n");
    return std::nullopt;
  }
  const auto& running = found.running;
  if (!running) return std::move(found.lock);
  const int port = running->port;
  // A newer copy stays: an older download started by mistake shows it instead of replacing it.
  const bool newer = server::newerVersion(running->version, build::kVersion);
  if (running->version == build::kVersion || newer) {
    if (!o.background) {
      // Windows lets a window come to the front only with the leave of the program the person
      // started: this one hands it on.
      if (running->pid) system.allowForeground(*running->pid);
      if (!showRunning(store, port)) {
        // The running copy could not open its settings: this one opens a one-time address that
        // copy made, asked only of a copy of this user.
        if (auto url = server::EntryURL(store, port)) {
          if (auto opened = desktop::OpenAppOutside(*url); !opened)
            sys::Fatal(opened.error().message());
        }
      }
    }
    if (newer)
      sys::Print("A newer Orvane Connect (" + running->version + ") is already running on port " +
                 std::to_string(port) + ".\n");
    else
      sys::Print("Orvane Connect is already running on port " + std::to_string(port) + ".\n");
    return std::nullopt;
  }
  // An older version gives way to this one. Once its process has ended, its lock is free.
  if (server::QuitRunning(store, port)) {
    if (found.lock) return std::move(found.lock);
    auto taken = sys::InstanceLock::Take(store.path(), std::chrono::seconds(1));
    if (!taken) return sys::InstanceLock();
    if (*taken) return std::move(*taken);
  }
  if (!o.background) {
    const std::string lang = language();
    sys::ShowMessageBox(
        "Orvane Connect", i18n::T(lang, "update.oldRunning", {"name", "Orvane Connect"}),
        sys::box::kOK | sys::box::kError | (i18n::RightToLeft(lang) ? sys::box::kRightToLeft : 0));
  }
  sys::Print("An older Orvane Connect (" + running->version + ") is running on port " +
             std::to_string(port) + ": quit it first.\n");
  return std::nullopt;
}

}  // namespace app
