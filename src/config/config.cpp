#include "config/config.h"

#include "sys/fs.h"
#include "sys/random.h"
#include "util/text.h"

namespace config {
namespace {

using util::json::Value;

const std::vector<std::string> kDefaultOrigins = {"http://localhost:3013", "http://127.0.0.1:3013",
                                                  "http://localhost:3000", "http://127.0.0.1:3000"};

template <class T, class F>
Value list(const List<T>& l, F each) {
  if (l.IsNull()) return Value(nullptr);
  Value a = Value::array();
  for (const T& item : l) a.push_back(each(item));
  return a;
}

Value encodeLink(const Link& l) {
  Value v = Value::object();
  v["id"] = l.ID;
  v["ownerId"] = l.OwnerID;
  if (!l.Workspace.empty()) v["workspace"] = l.Workspace;
  if (!l.AccountName.empty()) v["accountName"] = l.AccountName;
  if (!l.Email.empty()) v["email"] = l.Email;
  if (!l.WorkspaceName.empty()) v["workspaceName"] = l.WorkspaceName;
  if (!l.Secret.empty()) v["secret"] = l.Secret;
  v["linkedAt"] = util::FormatRFC3339(l.LinkedAt);
  return v;
}

// Walks an object's members in order, giving each with its folded name.
template <class F>
util::Result<> members(const Value& v, std::string_view record, F each) {
  if (auto r = util::json::ExpectObject(v, record); !r) return r;
  if (v.is_null()) return {};
  for (auto it = v.begin(); it != v.end(); ++it)
    if (auto r = each(util::FoldName(it.key()), it.value()); !r) return r;
  return {};
}

template <class T, class F>
util::Result<> decodeList(const Value& v, List<T>& out, std::string_view field, F decodeItem) {
  if (v.is_null()) {
    out = List<T>::Null();
    return {};
  }
  if (!v.is_array()) return std::unexpected(util::json::TypeError(v, field, "list"));
  std::vector<T> items;
  for (const Value& e : v) {
    T item{};
    if (auto r = decodeItem(e, item); !r) return r;
    items.push_back(std::move(item));
  }
  out.assign(std::move(items));
  return {};
}

util::Result<> decodeStrings(const Value& v, List<std::string>& out, std::string_view field) {
  return decodeList(v, out, field, [&](const Value& e, std::string& s) {
    return e.is_null() ? util::Result<>{} : util::json::Decode(e, s, field);
  });
}

util::Result<> decodeTime(const Value& v, util::Time& out, std::string_view field) {
  if (v.is_null()) return {};
  if (!v.is_string()) return std::unexpected(util::json::TypeError(v, field, "time"));
  auto t = util::ParseRFC3339(v.get<std::string>());
  if (!t) return util::Fail("cannot read " + v.dump() + " as a time for " + std::string(field));
  out = *t;
  return {};
}

util::Result<> decodeRoot(const Value& v, Root& r) {
  using util::json::Decode;
  return members(v, "root", [&](const std::string& k, const Value& m) -> util::Result<> {
    if (k == "id") return Decode(m, r.ID, "root id");
    if (k == "name") return Decode(m, r.Name, "root name");
    if (k == "path") return Decode(m, r.Path, "root path");
    if (k == "linkid") return Decode(m, r.LinkID, "root linkId");
    return {};
  });
}

util::Result<> decodeLink(const Value& v, Link& l) {
  using util::json::Decode;
  return members(v, "link", [&](const std::string& k, const Value& m) -> util::Result<> {
    if (k == "id") return Decode(m, l.ID, "link id");
    if (k == "ownerid") return Decode(m, l.OwnerID, "link ownerId");
    if (k == "workspace") return Decode(m, l.Workspace, "link workspace");
    if (k == "accountname") return Decode(m, l.AccountName, "link accountName");
    if (k == "email") return Decode(m, l.Email, "link email");
    if (k == "workspacename") return Decode(m, l.WorkspaceName, "link workspaceName");
    if (k == "secret") return Decode(m, l.Secret, "link secret");
    if (k == "linkedat") return decodeTime(m, l.LinkedAt, "link linkedAt");
    return {};
  });
}

util::Result<> decodeNotice(const Value& v, Notice& n) {
  using util::json::Decode;
  return members(v, "notice", [&](const std::string& k, const Value& m) -> util::Result<> {
    if (k == "kind") return Decode(m, n.Kind, "notice kind");
    if (k == "linkid") return Decode(m, n.LinkID, "notice linkId");
    if (k == "secret") return Decode(m, n.Secret, "notice secret");
    if (k == "rootid") return Decode(m, n.RootID, "notice rootId");
    return {};
  });
}

}  // namespace

util::Result<std::string> Encode(const Data& d) {
  Value v = Value::object();
  v["helperId"] = d.HelperID;
  v["port"] = d.Port;
  v["apiBase"] = d.APIBase;
  v["allowedOrigins"] = list(d.AllowedOrigins, [](const std::string& s) { return Value(s); });
  v["publicKeys"] = list(d.PublicKeys, [](const std::string& s) { return Value(s); });
  v["roots"] = list(d.Roots, [](const Root& r) {
    Value o = Value::object();
    o["id"] = r.ID;
    o["name"] = r.Name;
    o["path"] = r.Path;
    if (!r.LinkID.empty()) o["linkId"] = r.LinkID;
    return o;
  });
  v["links"] = list(d.Links, encodeLink);
  if (!d.Pending.empty()) {
    v["pending"] = list(d.Pending, [](const Notice& n) {
      Value o = Value::object();
      o["kind"] = n.Kind;
      o["linkId"] = n.LinkID;
      o["secret"] = n.Secret;
      if (!n.RootID.empty()) o["rootId"] = n.RootID;
      return o;
    });
  }
  v["adminSecret"] = d.AdminSecret;
  if (!d.Lang.empty()) v["lang"] = d.Lang;
  try {
    return v.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::type_error&) {
    return util::Fail("the settings hold a name that is not UTF-8 text");
  }
}

util::Result<Data> Decode(std::string_view text) {
  auto doc = util::json::ParseDocument(text);
  if (!doc) return std::unexpected(doc.error());
  Data d;
  using util::json::Decode;
  auto r = members(*doc, "settings", [&](const std::string& k, const Value& m) -> util::Result<> {
    if (k == "helperid") return Decode(m, d.HelperID, "helperId");
    if (k == "port") return Decode(m, d.Port, "port");
    if (k == "apibase") return Decode(m, d.APIBase, "apiBase");
    if (k == "allowedorigins") return decodeStrings(m, d.AllowedOrigins, "allowedOrigins");
    if (k == "publickeys") return decodeStrings(m, d.PublicKeys, "publicKeys");
    if (k == "roots") return decodeList(m, d.Roots, "roots", decodeRoot);
    if (k == "links") return decodeList(m, d.Links, "links", decodeLink);
    if (k == "pending") return decodeList(m, d.Pending, "pending", decodeNotice);
    if (k == "adminsecret") return Decode(m, d.AdminSecret, "adminSecret");
    if (k == "lang") return Decode(m, d.Lang, "lang");
    if (k == "link") {
      if (m.is_null()) {
        d.OldLink.reset();
        return {};
      }
      Link l = d.OldLink.value_or(Link{});
      if (auto r = decodeLink(m, l); !r) return r;
      d.OldLink = std::move(l);
      return {};
    }
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return d;
}

Store::Store(std::string path) : path_(std::move(path)), writer_(sys::WriteFileAtomic) {}

namespace {

// Fills what the settings cannot do without and carries the older single-link layout over; true
// when anything changed. Values come from `kept`, the record a store already serves from, where
// it has them, so a file that lost one does not change what the store's readers rely on; else
// they are new or the defaults.
bool complete(Data& d, const Data& kept) {
  bool changed = false;
  if (d.HelperID.empty()) {
    d.HelperID = kept.HelperID.empty() ? "h_" + sys::RandomHex(8) : kept.HelperID;
    changed = true;
  }
  if (d.AdminSecret.empty()) {
    d.AdminSecret = kept.AdminSecret.empty() ? sys::RandomHex(24) : kept.AdminSecret;
    changed = true;
  }
  if (d.Port == 0) {
    d.Port = kept.Port == 0 ? kDefaultPort : kept.Port;
    changed = true;
  }
  if (d.AllowedOrigins.empty()) {
    if (kept.AllowedOrigins.empty())
      d.AllowedOrigins.assign(kDefaultOrigins);
    else
      d.AllowedOrigins = kept.AllowedOrigins;
    changed = true;
  }
  if (d.OldLink) {
    config::Link l = *d.OldLink;
    l.ID = "l_" + sys::RandomHex(6);
    d.Links.push_back(l);
    for (config::Root& r : d.Roots)
      if (r.LinkID.empty()) r.LinkID = l.ID;
    d.OldLink.reset();
    changed = true;
  }
  return changed;
}

// The file's text and record; neither when there is no file.
struct Found {
  std::optional<std::string> text;
  Data data;
};

util::Result<Found> readSettings(const std::string& path) {
  auto text = sys::ReadFile(path);
  if (!text) {
    if (sys::IsNotExist(text.error())) return Found{};
    return std::unexpected(text.error());
  }
  auto d = Decode(*text);
  if (!d) return std::unexpected(d.error());
  return Found{std::move(*text), std::move(*d)};
}

}  // namespace

util::Result<std::unique_ptr<Store>> Store::Open(const std::string& path) {
  std::unique_ptr<Store> s(new Store(path));
  // Read under the lock too, and not only because another program may be creating or filling the
  // file at the same time: Windows refuses to replace a file while anyone has it open, so a read
  // beside another program's save would make that save fail. Where there can be no lock (a
  // folder that may not be written to), nothing can be saved either, and a complete file is read
  // without it.
  auto held = s->lock();
  auto found = readSettings(path);
  if (!found) return std::unexpected(found.error());
  Data filled = found->data;
  if (!complete(filled, Data{}) && found->text) {
    s->data_ = std::move(found->data);
    s->text_ = std::move(found->text);
    return s;
  }
  if (!held) return std::unexpected(held.error());
  if (auto r = s->save(std::move(filled)); !r) return std::unexpected(r.error());
  return s;
}

Data Store::Get() const {
  std::shared_lock lock(mu_);
  return data_;
}

util::Result<> Store::Update(const Change& change) {
  auto held = lock();
  if (!held) return std::unexpected(held.error());
  std::unique_lock guard(mu_);
  auto next = latest();
  if (!next) return std::unexpected(next.error());
  if (auto r = change(*next); !r) return r;
  return save(std::move(*next));
}

util::Result<sys::FileLock> Store::lock() const {
  // The folder may have been removed since the start.
  std::string dir = sys::FromPath(sys::ToPath(path_).parent_path());
  if (!dir.empty()) {
    if (auto r = sys::MakeDirs(dir); !r) return std::unexpected(r.error());
  }
  return sys::FileLock::Acquire(path_ + ".lock");
}

util::Result<Data> Store::latest() const {
  auto text = sys::ReadFile(path_);
  if (!text) {
    // A file removed meanwhile is written again from this store's record.
    if (sys::IsNotExist(text.error())) return data_;
    return std::unexpected(text.error());
  }
  if (text_ && *text == *text_) return data_;
  auto d = Decode(*text);
  if (!d)
    return std::unexpected(
        util::Error::Wrap("read " + path_ + ": " + d.error().message(), d.error()));
  complete(*d, data_);
  return d;
}

util::Result<> Store::save(Data d) {
  auto text = Encode(d);
  if (!text) return std::unexpected(text.error());
  if (auto r = writer_(path_, *text); !r) return r;
  data_ = std::move(d);
  text_ = std::move(*text);
  return {};
}

}  // namespace config
