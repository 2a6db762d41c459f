// The settings page's reads and changes of the settings.
#include "i18n/i18n.h"
#include "server/admin.h"
#include "server/answers.h"
#include "server/messages.h"
#include "sys/volume.h"
#include "util/text.h"

namespace server {

namespace {

using util::json::Value;

// How long the size of a shared folder may count before it answers with what it has.
constexpr std::chrono::seconds kSizeBudget{10};

// Only the wall-clock part of the instant goes to the page, written as RFC 3339 text.
Value timeValue(const util::Instant& t) {
  return util::FormatRFC3339(util::Time::FromSys(t.wall));
}

}  // namespace

// Links, roots and the pause flag all come from one snapshot, so they agree with each other even
// if a setting changes meanwhile. The link code, online state, update and places are asked for
// separately and may be a moment newer.
void AdminModule::adminState(http::ResponseWriter& w, http::Request&) {
  const auto d = core_.store().Snapshot();
  Value links = Value::array();
  for (const config::Link& l : d->Links)
    links.push_back({{"id", l.ID},
                     {"accountName", l.AccountName},
                     {"email", l.Email},
                     {"workspaceName", l.WorkspaceName},
                     {"linkedAt", util::FormatRFC3339(l.LinkedAt)}});
  Value roots = Value::array();
  for (const config::Root& root : d->Roots) roots.push_back(config::EncodeRoot(root));
  const auto [code, expires] = core_.store().LinkCode(core_.now());

  // Stays null, neither true nor false, when there is no autostart control or when Enabled gives
  // no answer, so the page can tell "unknown" from "off".
  Value autostart = nullptr;
  if (const auto& a = core_.options().autostart)
    if (auto on = a->Enabled()) autostart = *on;
  // Null with an empty connection text remains the answer for a state other than 0, 1 or 2. States
  // 0 and 2 both give online false; only the connection text tells them apart.
  Value online = nullptr;
  std::string connection;
  switch (core_.online()) {
    case 0:
      online = false, connection = "offline";
      break;
    case 1:
      online = true, connection = "online";
      break;
    case 2:
      online = false, connection = "server-down";
      break;
  }
  Value update = nullptr;
  if (auto release = core_.update())
    update = {{"url", release->url}, {"version", release->version}};

  Value out = Value::object();
  out["apiBase"] = d->APIBase;
  out["autostart"] = std::move(autostart);
  out["code"] = code;
  out["codeExpires"] = timeValue(expires);
  out["connection"] = connection;
  out["helperId"] = d->HelperID;
  out["keys"] = !core_.publicKeys()->empty();
  out["linked"] = !d->Links.empty();
  out["links"] = std::move(links);
  out["online"] = std::move(online);
  out["paused"] = d->Paused;
  out["places"] = placePaths();
  out["roots"] = std::move(roots);
  out["update"] = std::move(update);
  out["version"] = core_.version();
  writeJSON(w, 200, out);
}

// The folder comes from the query's id and must be a known share, else the answer is a 404. The
// reply has the same three members for a drive and a folder, and "drive" says which way the figure
// was found.
void AdminModule::adminSize(http::ResponseWriter& w, http::Request& r) {
  auto root = core_.store().Root(r.Query("id"));
  if (!root) return writeErrorFor(w, errNoSharedFolder);
  Value out = Value::object();
  if (sys::IsDriveRoot(root->Path)) {
    // A whole drive is never walked: the volume's figures say how full it is.
    const sys::Space space = core_.options().driveSpace(root->Path);
    // Guards the subtraction: a total of 500 with 200 free gives 300 used, but a total of 100 with
    // 120 free gives 0 instead of a wrong figure. A total of 0 also gives 0 bytes, and complete is
    // then false because the volume told nothing.
    out["bytes"] = space.total >= space.free ? space.total - space.free : 0;
    out["complete"] = space.total > 0;
    out["drive"] = true;
  } else {
    // The count gets a deadline, not a duration: a request at 12:00:00 may count until 12:00:10.
    // Past that the bytes are a partial sum and complete tells the page so.
    const Counted c = core_.usage().count(root->Path, core_.now() + kSizeBudget);
    out["bytes"] = c.bytes;
    out["complete"] = c.complete;
    out["drive"] = false;
  }
  writeJSON(w, 200, out);
}

// Trimming serves only to refuse a path of nothing but blanks; the path goes to AddRoot exactly as
// it was sent. Members left out keep the values set here, so without readOnly the share is one its
// account can change.
void AdminModule::adminAddRoot(http::ResponseWriter& w, http::Request& r) {
  std::string path, name, linkID;
  bool readOnly = false;
  if (!readMembers(
          r, {{"path", &path}, {"name", &name}, {"linkId", &linkID}, {"readOnly", &readOnly}}) ||
      util::TrimSpace(path).empty())
    return writeError(w, 400, msg::kChooseFolder);
  auto root = core_.store().AddRoot(path, name, linkID, readOnly);
  if (!root) {
    // A folder that is not there gets the usual 404. Other refusals go out as 400 with the store's
    // own text, because writeErrorFor would answer 500 and hide the reason for those it does not
    // know.
    if (sys::IsNotExist(root.error())) return writeErrorFor(w, root.error());
    return writeError(w, 400, root.error().message());
  }
  // Answers with the root as AddRoot returned it, not with the members of the request.
  writeJSON(w, 200, config::EncodeRoot(*root));
}

// A body without an id reads without error and leaves the string empty, so emptiness is checked as
// well as the reading. The same check stands in the other handlers here that take an id from the
// body.
void AdminModule::adminRemoveRoot(http::ResponseWriter& w, http::Request& r) {
  std::string id;
  if (!readMembers(r, {{"id", &id}}) || id.empty()) return writeError(w, 400, msg::kChooseShared);
  if (auto removed = core_.store().RemoveRoot(id); !removed)
    return writeErrorFor(w, removed.error());
  // Reached only once the root is gone from the store; a failed removal returns before this and
  // wakes nothing.
  core_.wakeNotices();
  writeJSON(w, 200, Value{{"removed", id}});
}

void AdminModule::adminRootAccess(http::ResponseWriter& w, http::Request& r) {
  std::string id;
  bool readOnly = false;
  if (!readMembers(r, {{"id", &id}, {"readOnly", &readOnly}}) || id.empty())
    return writeError(w, 400, msg::kChooseShared);
  // The store's own error for an unknown root is exchanged for errNoSharedFolder, which
  // writeErrorFor turns into a 404; it has no case for the config error itself.
  if (auto set = core_.store().SetReadOnly(id, readOnly); !set) {
    if (set.error().Is(config::ErrUnknownRoot)) return writeErrorFor(w, errNoSharedFolder);
    return writeErrorFor(w, set.error());
  }
  writeJSON(w, 200, config::EncodeRoot(*core_.store().Root(id)));
}

void AdminModule::adminPause(http::ResponseWriter& w, http::Request& r) {
  bool paused = false;
  if (!readMembers(r, {{"paused", &paused}})) return writeError(w, 400, "Send paused");
  // Goes through the core rather than straight to the store as the other settings do. The new
  // state is echoed only after SetPaused succeeded.
  if (auto set = core_.SetPaused(paused); !set) return writeErrorFor(w, set.error());
  writeJSON(w, 200, Value{{"paused", paused}});
}

void AdminModule::adminActivity(http::ResponseWriter& w, http::Request& r) {
  const std::string id = r.Query("id");
  // An account that is not linked answers 404, so an empty list of entries means a linked account
  // that has nothing recorded.
  if (!core_.store().Link(id)) return writeError(w, 404, msg::kNotLinked);
  Value entries = Value::array();
  for (const ActivityEntry& e : core_.activity().Recent(id)) entries.push_back(EncodeActivity(e));
  writeJSON(w, 200, Value{{"entries", std::move(entries)}});
}

void AdminModule::adminClearActivity(http::ResponseWriter& w, http::Request& r) {
  std::string id;
  if (!readMembers(r, {{"id", &id}}) || id.empty()) return writeError(w, 400, msg::kChooseLink);
  // The link is not looked up first, so an id that names no account also answers 204.
  core_.activity().Clear(id);
  w.WriteHeader(204);
}

void AdminModule::adminUnlink(http::ResponseWriter& w, http::Request& r) {
  std::string id;
  if (!readMembers(r, {{"id", &id}}) || id.empty()) return writeError(w, 400, msg::kChooseLink);
  if (!core_.store().Link(id)) return writeError(w, 404, msg::kNotLinked);
  // The link goes first and its activity after: if the removal fails, the account stays linked and
  // its record is still there to read. Waking the notices comes last, when both are done.
  if (auto removed = core_.store().RemoveLink(id); !removed)
    return writeErrorFor(w, removed.error());
  core_.activity().Clear(id);
  core_.wakeNotices();
  writeJSON(w, 200, Value{{"unlinked", id}});
}

void AdminModule::adminNewCode(http::ResponseWriter& w, http::Request&) {
  // The answer uses the same member names as adminState, code and codeExpires, so the page can put
  // the new pair in place of the old one.
  const auto [code, expires] = core_.store().NewLinkCode(core_.now());
  writeJSON(w, 200, Value{{"code", code}, {"codeExpires", timeValue(expires)}});
}

void AdminModule::adminLang(http::ResponseWriter& w, http::Request& r) {
  std::string lang;
  // Known is asked only about a language that was actually given, since an empty one is a valid
  // choice and must not be refused.
  if (!readMembers(r, {{"lang", &lang}}) || (!lang.empty() && !i18n::Known(lang)))
    return writeError(w, 400, msg::kBadLang);
  // An empty choice is kept as none: the page and the messages follow the system's languages.
  auto stored = core_.store().Update([&](config::Data& d) -> util::Result<> {
    d.Lang = lang;
    return {};
  });
  if (!stored) return writeErrorFor(w, stored.error());
  w.WriteHeader(204);
}

void AdminModule::adminAutostart(http::ResponseWriter& w, http::Request& r) {
  // Checked before the body is read: without an autostart control the answer is 501 whatever was
  // sent.
  const auto& autostart = core_.options().autostart;
  if (!autostart) return writeError(w, 501, msg::kNoAutostart);
  bool enabled = false;
  if (!readMembers(r, {{"enabled", &enabled}})) return writeError(w, 400, "Send enabled");
  // One error path serves both directions, and the system's own text is appended to the message
  // for the owner. The answer repeats the requested state and does not ask Enabled again.
  auto switched = enabled ? autostart->Enable() : autostart->Disable();
  if (!switched)
    return writeError(w, 500, std::string(msg::kSettingFailed) + switched.error().message());
  writeJSON(w, 200, Value{{"autostart", enabled}});
}

}  // namespace server
