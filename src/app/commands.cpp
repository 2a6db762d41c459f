/*
 * Carries out the command line's one-shot changes to the settings store and prints the outcome.
 * RunCommand takes the first branch whose option is set, and its result tells the caller whether
 * the start is used up or the service is to run. A store error goes to sys::Fatal, which ends the
 * process, so a success line appears only after the change was accepted.
 */
#include "app/commands.h"

#include "app/installer.h"
#include "i18n/i18n.h"
#include "sys/log.h"
#include "util/text.h"

namespace app {
namespace {

void addRoot(config::Store& store, const Options& o) {
  std::string link = o.link;
  if (link.empty()) {
    config::Data d = store.Get();
    // Only a sole linked account can stand in for a missing -link; with none or several the id
    // stays empty and the store decides.
    if (d.Links.size() == 1) link = d.Links[0].ID;
  }
  auto root = store.AddRoot(o.addRoot, o.name, link, o.readOnly);
  if (!root) sys::Fatal("share " + o.addRoot + ": " + root.error().message());
  sys::Print("Shared " + root->Path + " as " + util::Quote(root->Name) + " (id " + root->ID +
             (root->ReadOnly ? ", view only" : "") + ")\n");
}

void listRoots(config::Store& store) {
  std::string out;
  for (const config::Root& r : store.Get().Roots) {
    std::string name = r.Name;
    // Pads by characters, not bytes, so accented names line up too; a name of 20 or more is kept
    // whole.
    for (size_t n = util::RuneCount(name); n < 20; ++n) name.push_back(' ');
    out += r.ID + "  " + name + " " + r.Path + (r.ReadOnly ? "  (view only)" : "") + "\n";
  }
  sys::Print(out);
}

void unlinkAll(config::Store& store) {
  for (const config::Link& l : store.Get().Links)
    if (auto r = store.RemoveLink(l.ID); !r) sys::Fatal(r.error().message());
  sys::Print("Every linked account is forgotten; Orvane hears of it when the helper runs next.\n");
}

}  // namespace

bool RunCommand(config::Store& store, const Options& o) {
  if (o.uninstall) {
    if (desktop::InstallSupported())
      removeInstalled(i18n::Choose(store.Get().Lang), DefaultInstaller(store));
    else
      sys::Print("Orvane Connect is not installed for this user; nothing was removed.\n");
  } else if (!o.addRoot.empty()) {
    addRoot(store, o);
  } else if (!o.removeRoot.empty()) {
    if (auto r = store.RemoveRoot(o.removeRoot); !r) sys::Fatal(r.error().message());
    sys::Print("Stopped sharing " + o.removeRoot + "\n");
  } else if (o.roots) {
    listRoots(store);
  } else if (o.unlink) {
    unlinkAll(store);
  } else {
    // Tells the caller to go on to the service run.
    return false;
  }
  return true;
}

std::string LinkCodeLine(const std::string& code, std::chrono::system_clock::time_point until) {
  std::tm t = sys::LocalTime(std::chrono::system_clock::to_time_t(until));
  char hhmm[8];
  // The remainders keep both numbers to two digits: "14:05" with its terminator takes 6 of the 8
  // bytes.
  std::snprintf(hhmm, sizeof hhmm, "%02d:%02d", t.tm_hour % 100, t.tm_min % 100);
  return "Link code: " + code + " (until " + hhmm +
         "). In Orvane: File Manager → Connect this PC.\n";
}

}  // namespace app
