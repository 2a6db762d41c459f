#include "config/config.h"

#include <variant>

#include "sys/fs.h"
#include "sys/random.h"
#include "util/text.h"

namespace config {
namespace {

using util::json::Value;

const std::vector<std::string> kDefaultOrigins = {"http://localhost:3013", "http://127.0.0.1:3013",
                                                  "http://localhost:3000", "http://127.0.0.1:3000"};

// A member of a record as the file names it. Encoding and decoding both read these tables, so a
// name is spelled once.
template <class R>
struct Field {
  using Member =
      std::variant<std::string R::*, std::int64_t R::*, bool R::*, util::Time R::*,
                   List<std::string> R::*, List<Root> R::*, List<Link> R::*, List<Notice> R::*>;
  std::string_view name;
  Member member;
  bool omitEmpty = false;  // left out of the file while empty
};

template <class R>
struct Record;

template <>
struct Record<Root> {
  static constexpr std::string_view kName = "root";
  static constexpr Field<Root> kFields[] = {{"id", &Root::ID},
                                            {"name", &Root::Name},
                                            {"path", &Root::Path},
                                            {"linkId", &Root::LinkID, true},
                                            {"readOnly", &Root::ReadOnly, true}};
};

template <>
struct Record<Link> {
  static constexpr std::string_view kName = "link";
  static constexpr Field<Link> kFields[] = {
      {"id", &Link::ID},
      {"ownerId", &Link::OwnerID},
      {"workspace", &Link::Workspace, true},
      {"accountName", &Link::AccountName, true},
      {"email", &Link::Email, true},
      {"workspaceName", &Link::WorkspaceName, true},
      {"secret", &Link::Secret, true},
      {"linkedAt", &Link::LinkedAt},
  };
};

template <>
struct Record<Notice> {
  static constexpr std::string_view kName = "notice";
  static constexpr Field<Notice> kFields[] = {{"kind", &Notice::Kind},
                                              {"linkId", &Notice::LinkID},
                                              {"secret", &Notice::Secret},
                                              {"rootId", &Notice::RootID, true}};
};

// The settings themselves; their errors name the member alone. The older layout's single "link"
// is read (see Decode) but never written.
template <>
struct Record<Data> {
  static constexpr std::string_view kName = "";
  static constexpr Field<Data> kFields[] = {
      {"helperId", &Data::HelperID},
      {"port", &Data::Port},
      {"apiBase", &Data::APIBase},
      {"allowedOrigins", &Data::AllowedOrigins},
      {"publicKeys", &Data::PublicKeys},
      {"roots", &Data::Roots},
      {"links", &Data::Links},
      {"pending", &Data::Pending, true},
      {"adminSecret", &Data::AdminSecret},
      {"lang", &Data::Lang, true},
      {"paused", &Data::Paused, true},
  };
};

bool isEmpty(const std::string& s) {
  return s.empty();
}
// A switch that is off is left out, so files without it read the same in older versions.
bool isEmpty(bool on) {
  return !on;
}
template <class T>
bool isEmpty(const List<T>& l) {
  return l.empty();
}
template <class T>
bool isEmpty(const T&) {
  return false;
}

template <class R>
Value encodeRecord(const R& r);

Value encodeValue(const std::string& s) {
  return Value(s);
}
Value encodeValue(std::int64_t n) {
  return Value(n);
}
Value encodeValue(bool b) {
  return Value(b);
}
Value encodeValue(const util::Time& t) {
  return Value(util::FormatRFC3339(t));
}
template <class R>
Value encodeValue(const R& r) {
  return encodeRecord(r);
}
template <class T>
Value encodeValue(const List<T>& l) {
  if (l.IsNull()) return Value(nullptr);
  Value a = Value::array();
  for (const T& item : l) a.push_back(encodeValue(item));
  return a;
}

template <class R>
Value encodeRecord(const R& r) {
  Value o = Value::object();
  for (const Field<R>& f : Record<R>::kFields) {
    std::visit(
        [&](auto member) {
          const auto& value = r.*member;
          if (!(f.omitEmpty && isEmpty(value))) o[std::string(f.name)] = encodeValue(value);
        },
        f.member);
  }
  return o;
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

template <class R>
util::Result<> decodeRecord(const Value& v, R& r);

util::Result<> decodeValue(const Value& v, std::string& out, std::string_view field) {
  return util::json::Decode(v, out, field);
}
util::Result<> decodeValue(const Value& v, std::int64_t& out, std::string_view field) {
  return util::json::Decode(v, out, field);
}
util::Result<> decodeValue(const Value& v, bool& out, std::string_view field) {
  return util::json::Decode(v, out, field);
}
util::Result<> decodeValue(const Value& v, util::Time& out, std::string_view field) {
  if (v.is_null()) return {};
  if (!v.is_string()) return std::unexpected(util::json::TypeError(v, field, "time"));
  auto t = util::ParseRFC3339(v.get<std::string>());
  if (!t) return util::Fail("cannot read " + v.dump() + " as a time for " + std::string(field));
  out = *t;
  return {};
}
template <class R>
util::Result<> decodeValue(const Value& v, R& out, std::string_view) {
  return decodeRecord(v, out);
}
template <class T>
util::Result<> decodeValue(const Value& v, List<T>& out, std::string_view field) {
  if (v.is_null()) {
    out = List<T>::Null();
    return {};
  }
  if (!v.is_array()) return std::unexpected(util::json::TypeError(v, field, "list"));
  std::vector<T> items;
  for (const Value& e : v) {
    T item{};  // a null stays the empty text or record
    if (auto r = decodeValue(e, item, field); !r) return r;
    items.push_back(std::move(item));
  }
  out.assign(std::move(items));
  return {};
}

template <class R>
util::Result<> decodeRecord(const Value& v, R& r) {
  constexpr std::string_view record = Record<R>::kName;
  return members(v, record.empty() ? "settings" : record,
                 [&](const std::string& k, const Value& m) -> util::Result<> {
                   for (const Field<R>& f : Record<R>::kFields) {
                     if (util::FoldName(f.name) != k) continue;
                     const std::string label =
                         record.empty() ? std::string(f.name)
                                        : std::string(record) + " " + std::string(f.name);
                     return std::visit(
                         [&](auto member) { return decodeValue(m, r.*member, label); }, f.member);
                   }
                   return {};
                 });
}

}  // namespace

util::Result<std::string> Encode(const Data& d) {
  try {
    return encodeRecord(d).dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::type_error&) {
    return util::Fail("the settings hold a name that is not UTF-8 text");
  }
}

util::json::Value EncodeRoot(const Root& r) {
  return encodeRecord(r);
}

util::Result<Data> Decode(std::string_view text) {
  auto doc = util::json::ParseDocument(text);
  if (!doc) return std::unexpected(doc.error());
  Data d;
  if (auto r = decodeRecord(*doc, d); !r) return std::unexpected(r.error());
  // The older layout's single link, carried over when the store opens.
  if (doc->is_object())
    for (auto it = doc->begin(); it != doc->end(); ++it) {
      if (util::FoldName(it.key()) != "link") continue;
      if (it.value().is_null()) {
        d.OldLink.reset();
        continue;
      }
      Link l = d.OldLink.value_or(Link{});
      if (auto r = decodeRecord(it.value(), l); !r) return std::unexpected(r.error());
      d.OldLink = std::move(l);
    }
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
    s->data_ = std::make_shared<const Data>(std::move(found->data));
    s->text_ = std::move(found->text);
    return s;
  }
  if (!held) return std::unexpected(held.error());
  if (auto r = s->save(std::move(filled)); !r) return std::unexpected(r.error());
  return s;
}

std::shared_ptr<const Data> Store::Snapshot() const {
  std::lock_guard lock(snapshotMu_);
  return data_;
}

util::Result<> Store::Update(const Change& change) {
  std::lock_guard turn(updateMu_);
  auto held = lock();
  if (!held) return std::unexpected(held.error());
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
    if (sys::IsNotExist(text.error())) return *data_;
    return std::unexpected(text.error());
  }
  if (text_ && *text == *text_) return *data_;
  auto d = Decode(*text);
  if (!d)
    return std::unexpected(
        util::Error::Wrap("read " + path_ + ": " + d.error().message(), d.error()));
  complete(*d, *data_);
  return d;
}

util::Result<> Store::save(Data d) {
  auto text = Encode(d);
  if (!text) return std::unexpected(text.error());
  // Every save runs under the lock, so a temporary file found now is one a killed process left.
  sys::RemoveLeftSaves(path_);
  if (auto r = writer_(path_, *text); !r) return r;
  auto next = std::make_shared<const Data>(std::move(d));
  {
    std::lock_guard lock(snapshotMu_);
    data_.swap(next);
  }
  text_ = std::move(*text);
  return {};
}

}  // namespace config
