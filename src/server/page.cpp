#include "server/page.h"

#include "i18n/i18n.h"
#include "server/answers.h"
#include "server/messages.h"
#include "server/page_template.h"
#include "sys/log.h"
#include "sys/random.h"
#include "util/text.h"

namespace server {

// The page's files, compiled into the program.
namespace web {
std::span<const embedded::File> files();
}  // namespace web

namespace {

// What every page shares, made once: the template, the favicon, and the parts of the boot record
// that no request changes. The built-in template always parses, so a failure is a broken build
// and stops the program as its service is made.
struct Assets {
  page::Template layout;
  std::string favicon;
  util::json::Value locales;
  // The service's messages in English, so the page can tell which one came and show its own
  // language's text for it.
  util::json::Value srvEn;
};

const Assets& assets() {
  static const Assets loaded = [] {
    auto file = [](std::string_view name) -> std::optional<std::string_view> {
      const embedded::File* f = embedded::find(web::files(), name);
      if (!f) return std::nullopt;
      return f->data;
    };
    auto layout = page::Template::Parse(file("page.html").value_or(""), file);
    if (!layout) sys::Fatal(layout.error().message());
    util::json::Value locales = util::json::Value::array();
    for (const i18n::Locale& l : i18n::Locales())
      locales.push_back(
          {{"code", l.code}, {"english", l.english}, {"native", l.native}, {"dir", l.dir}});
    util::json::Value srvEn = util::json::Value::object();
    for (const auto& [key, text] : i18n::Words("en-GB"))
      if (key.starts_with("srv.") && !key.ends_with(".phone")) srvEn[key] = text;
    return Assets{std::move(*layout),
                  "data:image/png;base64," + util::Base64(file("favicon.png").value_or("")),
                  std::move(locales), std::move(srvEn)};
  }();
  return loaded;
}

std::string nonce() {
  unsigned char bytes[16];
  sys::RandomBytes(bytes, sizeof bytes);
  return util::Base64(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// The boot record the page's script starts from.
std::string bootRecord(const std::string& lang, const std::string& chosen,
                       const i18n::Texts& words) {
  util::json::Value boot = util::json::Value::object();
  boot["lang"] = lang;
  boot["chosen"] = chosen;
  boot["font"] = i18n::Find(lang).font;
  boot["words"] = words;
  boot["srvEn"] = assets().srvEn;
  boot["locales"] = assets().locales;
  return util::json::Compact(boot);
}

// What the language button shows: the code's language part in capitals ("EN" for "en-GB").
std::string languageMark(std::string_view code) {
  std::string mark(code.substr(0, code.find('-')));
  for (char& c : mark)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return mark;
}

}  // namespace

void PageModule::Register(Routes& routes) {
  assets();
  routes.Open("GET /{$}", this, &PageModule::page);
  routes.Open("GET /page/", this, &PageModule::script);
}

bool PageModule::foreign(const http::Request& r) const {
  return r.header.Has("Origin") && !core_.isOwnOrigin(r.header.Get("Origin"));
}

void PageModule::page(http::ResponseWriter& w, http::Request& r) const {
  // Another page (the web application's too) may not load this one, even where the guard let it
  // through for the file routes.
  if (foreign(r)) return writeError(w, 403, msg::kOpenOnPC);

  const std::string n = nonce();
  const auto settings = core_.store().Snapshot();
  const auto& languages = core_.options().languages;
  const std::string lang =
      languages ? i18n::Choose(settings->Lang, languages) : i18n::Choose(settings->Lang);
  const i18n::Locale& locale = i18n::Find(lang);
  i18n::Texts words = i18n::Words(lang);
  const std::string& device = core_.options().device;
  if (device == "phone") {
    for (const auto& [key, text] : i18n::Texts(words)) {
      constexpr std::string_view kPhone = ".phone";
      if (key.ends_with(kPhone)) words[key.substr(0, key.size() - kPhone.size())] = text;
    }
  }

  page::Data data;
  data.values = {{"Version", core_.version()},
                 {"HelperID", settings->HelperID},
                 {"Nonce", n},
                 {"Favicon", assets().favicon},
                 {"Lang", lang},
                 {"Dir", std::string(locale.dir)},
                 {"Device", device},
                 {"Code", languageMark(lang)}};
  data.flags = {{"Linked", !settings->Links.empty()}, {"Admin", admin_.isAdmin(r)}};
  data.words = &words;
  data.boot = bootRecord(lang, settings->Lang, words);

  w.Header().Set("Content-Type", "text/html; charset=utf-8");
  w.Header().Set("Cache-Control", "no-store");
  w.Header().Set("X-Frame-Options", "DENY");
  w.Header().Set("Referrer-Policy", "no-referrer");
  w.Header().Set("Content-Security-Policy",
                 "default-src 'none'; style-src 'unsafe-inline'; img-src data:; connect-src "
                 "'self'; script-src 'nonce-" +
                     n + "'; frame-ancestors 'none'");
  w.WriteHeader(200);
  // A client that went away is no failure of the page.
  w.Write(assets().layout.Render(data));
}

void PageModule::script(http::ResponseWriter& w, http::Request& r) const {
  if (foreign(r)) return writeError(w, 403, msg::kOpenOnPC);
  // The name is looked up as it stands among the compiled-in modules, never as a path, so
  // "/page/../page.html" or "/page/sub/x.js" name nothing.
  constexpr std::string_view kPrefix = "/page/";
  const std::string_view name = std::string_view(r.path).substr(kPrefix.size());
  const embedded::File* file = nullptr;
  if (name.ends_with(".js") && name.find('/') == std::string_view::npos)
    file = embedded::find(web::files(), "page/" + std::string(name));
  if (!file) return http::NotFound(w);

  // The same code for every caller and no data of the owner's, yet fetched fresh so a page and
  // its modules always come from one program; read by other origins not at all.
  w.Header().Set("Content-Type", "text/javascript; charset=utf-8");
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.Header().Set("Cache-Control", "no-store");
  w.Header().Set("Cross-Origin-Resource-Policy", "same-origin");
  w.Header().Set("X-Frame-Options", "DENY");
  w.Header().Set("Referrer-Policy", "no-referrer");
  w.Header().Set("Content-Security-Policy", "default-src 'none'; frame-ancestors 'none'");
  w.WriteHeader(200);
  w.Write(file->data);
}

}  // namespace server
