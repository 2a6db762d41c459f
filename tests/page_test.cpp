// The settings page as the service renders it: the template's escaping, the two variants, the
// nonce and the headers, the script's modules, and the language it is shown in.
#include <gtest/gtest.h>

#include <regex>

#include "owner.h"
#include "server/page_template.h"
#include "server/server.h"
#include "support.h"

using server::page::Template;
using testing_support::MakeRequest;
using testing_support::OpenStore;
using testing_support::Recorder;
using testing_support::StringBody;
using testing_support::TempDir;

namespace {

// Stands in for the lookup that Parse uses to resolve an include. The text of bad.js holds a
// closing script tag in capitals, which HTML accepts as the end of the element just like the
// lower-case one.
std::optional<std::string_view> noFiles(std::string_view name) {
  if (name == "a.js") return std::string_view("let a = 1 < 2;");
  if (name == "bad.js") return std::string_view("x = '</SCRIPT>';");
  return std::nullopt;
}

}  // namespace

// Mistakes must show when a template is parsed, not when it is rendered. A value is refused inside
// script or style, in an unquoted or single-quoted attribute, and in a style or event attribute.
// Boot must be the whole content of a JSON script, and an include needs a script around it. The
// last rows are unbalanced blocks, an unknown word, a name without its value and an unclosed
// placeholder.
TEST(PageTemplate, RefusesValuesWhereItCannotEscapeThem) {
  const char* bad[] = {
      "<script>{{.X}}</script>",
      "<style>a{{.X}}</style>",
      "<div {{.X}}>",
      "<a href={{.X}}>",
      "<a title='{{.X}}'>",
      "<button onclick=\"{{.X}}\">",
      "<p style=\"{{.X}}\">",
      "<p>{{.Boot}}</p>",
      "<script>{{.Boot}}</script>",
      "<script type=\"application/json\">x{{.Boot}}</script>",
      "<script type=\"application/json\">{{.Boot}}x</script>",
      "<p>{{include \"a.js\"}}</p>",
      "<script>{{include \"missing.js\"}}</script>",
      "<script>{{include \"bad.js\"}}</script>",
      "<!-- {{.X}} --><script>{{.X}}</script>",
      "{{if .A}}x",
      "x{{end}}",
      "{{nonsense}}",
      "{{tr \"k\" \"name\"}}",
      "{{.X",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Template::Parse(text, noFiles));
  }
}

// One template holds the accepted forms side by side, so the expected text shows the escaping that
// each place gets.
TEST(PageTemplate, EscapesEachValueForItsPlace) {
  auto t = Template::Parse(
      "<p title=\"{{.X}}\">{{.X}}</p>{{if .A}}[{{t \"k\"}}]{{else}}-{{end}}"
      "{{if .B}}B{{end}}<i>{{tr \"f\" \"n\" \"<5>\"}}</i>"
      "<script type=\"application/json\" id=\"boot\">{{.Boot}}</script>"
      "<script nonce=\"{{.N}}\">{{include \"a.js\"}}</script>",
      noFiles);
  ASSERT_TRUE(t) << t.error().message();
  // The call to tr supplies n but not m, so {m} stays in the output as it is. The inserted "<5>"
  // comes out escaped.
  i18n::Texts words = {{"k", "a & b"}, {"f", "{n} of {m}"}};
  server::page::Data d;
  d.values = {{"X", "\"'<b>&"}, {"N", "abc="}};
  // B is not set and counts as false, so its block vanishes; A is true, so the else branch does.
  d.flags = {{"A", true}};
  d.words = &words;
  d.boot = R"({"s":"</script><!--","l":"a\u2028b)"
           "\xE2\x80\xA8"
           R"("})";
  EXPECT_EQ(t->Render(d),
            "<p title=\"&#34;&#39;&lt;b&gt;&amp;\">&#34;&#39;&lt;b&gt;&amp;</p>[a &amp; b]"
            "<i>&lt;5&gt; of {m}</i>"
            "<script type=\"application/json\" id=\"boot\">"
            R"({"s":"\u003c/script\u003e\u003c!--","l":"a\u2028b\u2028"})"
            "</script><script nonce=\"abc=\">let a = 1 < 2;</script>");
}

namespace {

// Holds a server on a fresh store and sends requests straight to its handler. A test that needs
// another configuration or other options calls start again, which replaces folder, store and
// server; sessions from before do not carry over.
class Page : public testing::Test {
 protected:
  void SetUp() override { start({}); }
  void start(std::function<void(config::Data&)> change, server::Options options = {}) {
    // The server was built on *store_, so it has to go before the store is replaced.
    srv_.reset();
    dir_ = std::make_unique<TempDir>();
    store_ = OpenStore(*dir_, std::move(change));
    ASSERT_TRUE(store_);
    // A fixed language keeps the expected English texts independent of the computer the test runs
    // on. A test that supplies its own callback keeps it.
    if (!options.languages) options.languages = [] { return std::vector<std::string>{"en-GB"}; };
    srv_ = std::make_unique<server::Server>(*store_, "1.0.0", 47613, std::move(options));
  }
  Recorder get(std::initializer_list<std::pair<std::string, std::string>> headers = {}) {
    return at("/", headers);
  }
  Recorder at(const std::string& path,
              std::initializer_list<std::pair<std::string, std::string>> headers = {}) {
    StringBody body("");
    auto r = MakeRequest("GET", path, &body, {{"Host", "127.0.0.1:47613"}});
    // Added rather than set, so the same name given twice makes two fields.
    for (const auto& [k, v] : headers) r.header.Add(k, v);
    Recorder w;
    srv_->Handler()(w, r);
    return w;
  }
  Recorder owner() {
    // Spends a new entry code on every call, so each owner's page is fetched with a session of its
    // own.
    return get({{"Cookie", "ovc_admin=" + testing_support::EnterAsOwner(*srv_).id}});
  }
  // Whether the answer is the owner's page rather than the plain one.
  static bool ownersPage(const Recorder& w) {
    return w.body.find("id=\"accounts\"") != std::string::npos;
  }
  // The boot record the page's script starts from.
  static util::json::Value boot(const Recorder& w) {
    // Found by hand: a regular expression over the long record overflows the stack on Windows.
    const std::string open = R"(<script type="application/json" id="boot">)";
    const size_t start = w.body.find(open);
    // A missing record gives null, and so does one that does not parse, through value_or. The
    // caller's checks then fail on the values instead of on a bad offset.
    if (start == std::string::npos) return nullptr;
    // The first closing tag is the right one because the template escapes every "<" within the
    // record.
    const size_t end = w.body.find("</script>", start);
    return util::json::ParseDocument(
               std::string_view(w.body).substr(start + open.size(), end - start - open.size()))
        .value_or(nullptr);
  }

  // Members are destroyed in reverse order: the server first, then the store it uses, then the
  // folder on disk.
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<config::Store> store_;
  std::unique_ptr<server::Server> srv_;
};

}  // namespace

// The plain page must carry neither the settings nor the module script, and the owner's page must
// lack the hint on how to open it. Checking both sides keeps a marker that was renamed in the page
// from passing as absent.
TEST_F(Page, TheOwnerGetsTheSettingsAndOthersThePlainPage) {
  Recorder plain = get();
  ASSERT_EQ(plain.status, 200);
  EXPECT_EQ(plain.header.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(plain.header.Get("Cache-Control"), "no-store");
  EXPECT_EQ(plain.header.Get("X-Frame-Options"), "DENY");
  EXPECT_EQ(plain.header.Get("Referrer-Policy"), "no-referrer");
  EXPECT_NE(plain.body.find("orvane-helper -open"), std::string::npos);
  EXPECT_NE(plain.body.find("Not linked yet"), std::string::npos);
  EXPECT_EQ(plain.body.find("id=\"lang\""), std::string::npos);
  EXPECT_EQ(plain.body.find("id=\"accounts\""), std::string::npos);
  EXPECT_EQ(plain.body.find("id=\"offline\""), std::string::npos);
  EXPECT_EQ(testing_support::CountOf(plain.body, "nonce="), 1u);
  EXPECT_EQ(plain.body.find("/page/main.js"), std::string::npos);

  Recorder mine = owner();
  EXPECT_TRUE(ownersPage(mine));
  EXPECT_NE(mine.body.find("id=\"lang\""), std::string::npos);
  EXPECT_NE(mine.body.find("id=\"accounts\""), std::string::npos);
  EXPECT_EQ(mine.body.find("orvane-helper -open"), std::string::npos);

  // A fresh nonce on every answer, the same in the policy and on both scripts: the head's, and the
  // entry module, whose imports are admitted by the nonce they inherit.
  std::set<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    Recorder w = owner();
    std::smatch m;
    const std::string csp = w.header.Get("Content-Security-Policy");
    // An assertion, because the nonce is read from the match below. The pattern wants 22 base64
    // characters and two of padding: 24 characters stand for 18 bytes, less two for the padding,
    // which makes 16.
    ASSERT_TRUE(std::regex_match(
        csp, m,
        std::regex("default-src 'none'; style-src 'unsafe-inline'; img-src data:; connect-src "
                   "'self'; script-src 'nonce-([A-Za-z0-9+/]{22}==)'; frame-ancestors 'none'")))
        << csp;
    const std::string nonce = m[1];
    EXPECT_EQ(testing_support::CountOf(w.body, "<script nonce=\"" + nonce + "\">"), 1u);
    EXPECT_EQ(testing_support::CountOf(
                  w.body, "<script type=\"module\" nonce=\"" + nonce + "\" src=\"/page/main.js\">"),
              1u);
    // With one match for each of the two scripts above, a total of two means that no other element
    // carries a nonce.
    EXPECT_EQ(testing_support::CountOf(w.body, "nonce="), 2u);
    seen.insert(nonce);
  }
  // The set drops duplicates, so three entries mean that all three answers had different nonces.
  EXPECT_EQ(seen.size(), 3u);
  const util::json::Value b = boot(mine);
  EXPECT_EQ(b["locales"].size(), 27u);
  // Looks at a fixed position, so the order of the list is checked along with the fields. Arabic
  // also covers the right-to-left direction.
  EXPECT_EQ(b["locales"][5].dump(),
            R"({"code":"ar","english":"Arabic","native":"العربية","dir":"rtl"})");
  EXPECT_EQ(b["srvEn"]["srv.denied"], "This PC does not allow that for this file or folder");
  EXPECT_NE(mine.body.find("href=\"data:image/png;base64,iVBORw0KGgo"), std::string::npos);
}

TEST_F(Page, AnyLiveSessionCookieShowsTheOwnersPage) {
  const std::string id = testing_support::EnterAsOwner(*srv_).id;
  // Taken from the stored configuration. Knowing it must not be enough, since the cookie has to
  // name a session.
  const std::string secret = store_->Get().AdminSecret;
  struct Case {
    std::string name;
    std::vector<std::string> cookies;
    bool owner;
  };
  const Case cases[] = {
      {"the session's cookie", {"ovc_admin=" + id}, true},
      // Another local port may plant a cookie that the browser sends first.
      {"after a planted one", {"ovc_admin=x; ovc_admin=" + id}, true},
      {"in a second field", {"ovc_admin=x", "ovc_admin=" + id}, true},
      {"only a planted one", {"ovc_admin=x"}, false},
      {"the admin secret", {"ovc_admin=" + secret}, false},
      {"the name in capitals", {"OVC_ADMIN=" + id}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StringBody body("");
    auto r = MakeRequest("GET", "/", &body, {{"Host", "127.0.0.1:47613"}});
    // Each string becomes a Cookie field of its own, which lets the table tell two cookies in one
    // field from two separate fields.
    for (const std::string& v : c.cookies) r.header.Add("Cookie", v);
    Recorder w;
    srv_->Handler()(w, r);
    // A cookie that names no session is no error; the visitor gets the plain page with the same
    // status.
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(ownersPage(w), c.owner);
  }
}

TEST_F(Page, AnotherPageMayNotLoadIt) {
  // Starts over with the web application's origin allowed, so the 403 below comes from the page's
  // own rule and not from an unknown origin.
  start([](config::Data& d) { d.AllowedOrigins.assign({"https://app.example"}); });
  // The web application's origin passes the guard, but not here.
  Recorder w = get({{"Origin", "https://app.example"}});
  EXPECT_EQ(w.status, 403);
  EXPECT_EQ(w.body, R"({"customMessage":"Open this page on this PC","statusCode":403})"
                    "\n");
  // The service's own origin still loads the page, and the host name is compared without regard to
  // case.
  EXPECT_EQ(get({{"Origin", "http://LOCALHOST:47613"}}).status, 200);
}

// A module is found by its exact name: a different case, an extra slash or a dot segment gives 404
// even where a file system might have found the file.
TEST_F(Page, ServesTheScriptsModulesByNameAlone) {
  struct Case {
    std::string path;
    int status;
  };
  const Case cases[] = {
      {"/page/main.js", 200},
      {"/page/words.js", 200},
      {"/page/nothing.js", 404},
      {"/page/", 404},
      {"/page/MAIN.JS", 404},
      {"/page/main.js/", 404},
      {"/page//main.js", 404},
      // Other compiled-in files stay out of reach, however the path is spelt.
      {"/page/../page.html", 404},
      {"/page/../head.js", 404},
      {"/page/./main.js", 404},
      {"/page/..\\page.html", 404},
      {"/page/package.json", 404},
      {"/page/page.css", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(at(c.path).status, c.status);
  }

  // The same code for everybody on this computer: the plain page's visitor gets it too.
  for (const Recorder& w :
       {at("/page/main.js"),
        at("/page/main.js",
           {{"Cookie", "ovc_admin=" + testing_support::EnterAsOwner(*srv_).id}})}) {
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.header.Get("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(w.header.Get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(w.header.Get("Cache-Control"), "no-store");
    EXPECT_EQ(w.header.Get("Cross-Origin-Resource-Policy"), "same-origin");
    // The import stays relative, so a browser that loaded /page/main.js asks for /page/state.js,
    // which falls under the same route.
    EXPECT_NE(w.body.find("from './state.js';"), std::string::npos);
  }

  start([](config::Data& d) { d.AllowedOrigins.assign({"https://app.example"}); });
  EXPECT_EQ(at("/page/main.js", {{"Origin", "https://app.example"}}).status, 403);
  // The same host with another port is another origin, so a page served on port 47614 is refused.
  EXPECT_EQ(at("/page/main.js", {{"Origin", "http://127.0.0.1:47614"}}).status, 403);
  EXPECT_EQ(at("/page/main.js", {{"Origin", "http://127.0.0.1:47613"}}).status, 200);
}

// A stored language wins over the system's. An empty or unknown one such as "xx" falls back to the
// system's list, where a near match will do: de-CH gives de-DE, and ja gives ja-JP.
TEST_F(Page, ShowsTheChosenLanguageOrTheSystems) {
  struct Case {
    std::string stored;
    std::vector<std::string> system;
    std::string lang, dir, mark, font;
  };
  const Case cases[] = {
      {"ar", {"de-DE"}, "ar", "rtl", "AR", "'Segoe UI','Noto Sans Arabic',Tahoma"},
      {"", {"de-CH", "en-US"}, "de-DE", "ltr", "DE", ""},
      {"fr-FR", {"de-DE"}, "fr-FR", "ltr", "FR", ""},
      {"xx",
       {"ja"},
       "ja-JP",
       "ltr",
       "JA",
       "'Yu Gothic UI','Meiryo','Hiragino Sans','Noto Sans JP'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    server::Options o;
    // The callback refers to this row, which outlives the requests sent to this server; the next
    // round replaces both.
    o.languages = [&] { return c.system; };
    start([&](config::Data& d) { d.Lang = c.stored; }, std::move(o));
    Recorder w = owner();
    EXPECT_NE(w.body.find("<html lang=\"" + c.lang + "\" dir=\"" + c.dir + "\""),
              std::string::npos);
    EXPECT_NE(w.body.find(">" + c.mark + "<"), std::string::npos);
    const util::json::Value b = boot(w);
    EXPECT_EQ(b["lang"], c.lang);
    // The record keeps the stored choice apart from the language shown: for "xx", chosen is still
    // "xx" while lang is "ja-JP".
    EXPECT_EQ(b["chosen"], c.stored);
    EXPECT_EQ(b["font"], c.font);
    EXPECT_EQ(b["words"]["run.state"], i18n::T(c.lang, "run.state"));
  }
}

TEST_F(Page, StoredTextCannotBreakOutOfItsPlace) {
  // Tries several ways out at once: closing a script element, opening a new one, ending a quoted
  // attribute and starting an HTML comment.
  const std::string evil = "</script><script>alert(1)</script>\"'<!--";
  start([&](config::Data& d) {
    d.Lang = evil;
    d.HelperID = evil;
  });
  Recorder w = owner();
  EXPECT_EQ(w.body.find("alert(1)</script>"), std::string::npos);
  // The owner's page has three script elements of its own: the head's, the entry module and the
  // JSON record. A fourth would be the stored one.
  EXPECT_EQ(testing_support::CountOf(w.body, "<script"), 3u);
  // Escaping must not alter the data: parsed again, the record gives back the exact stored string.
  EXPECT_EQ(boot(w)["chosen"], evil);
  EXPECT_NE(w.body.find("&lt;/script&gt;&lt;script&gt;alert(1)"), std::string::npos);
}

TEST_F(Page, APhoneReadsThePhoneTexts) {
  start({}, server::Options{.device = "phone"});
  Recorder w = owner();
  EXPECT_NE(w.body.find("data-device=\"phone\""), std::string::npos);
  EXPECT_NE(w.body.find("Running on this phone"), std::string::npos);
  const util::json::Value b = boot(w);
  EXPECT_EQ(b["words"]["thisComputer"], "This phone");
  // In the page's words both the plain key and the one ending in .phone give the phone text. In
  // srvEn the key with the suffix must not appear.
  EXPECT_EQ(b["words"]["thisComputer.phone"], "This phone");
  EXPECT_EQ(b["srvEn"].count("srv.denied.phone"), 0u);
}
