/*
 * Tests the language layer from three sides: picking a locale, looking up and filling texts (also
 * with deliberately damaged embedded files), and the wording of the catalogue files. The wording
 * tests go around the loader and parse the embedded JSON through parsed(), so a file that the
 * loader would replace with English still fails here. Glossary, name rules and translator context
 * come from a second set of embedded files, read through embeddedJSON(). Script-sensitive checks
 * first turn UTF-8 into code points with decoded(). The last section changes the process's locale
 * variables and restores them after each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "i18n/i18n.h"
#include "i18n/system_languages.h"
#include "server/messages.h"

namespace i18n_test::glossary {
// A second set of embedded files beside i18n::Resources(), read for glossary.json and
// context.json. Its definition has to be linked into the test binary.
std::span<const embedded::File> files();
}

namespace {

using i18n::Choose;
using i18n::Match;
using i18n::T;
using i18n::Words;

TEST(LocaleTable, FindAndKnownCompareExactly) {
  EXPECT_EQ(i18n::Locales().size(), 27u);
  EXPECT_EQ(i18n::Find("de-DE").native, "Deutsch");
  EXPECT_EQ(i18n::Find("fa").dir, "rtl");
  EXPECT_EQ(i18n::Find("en-US").file, "en");
  // A bare language, another letter case, an empty string and an unlisted code all miss. Find
  // answers a miss with the en-GB entry, so Known is what tells a miss from a real en-GB.
  for (const char* code : {"de", "de-de", "", "xx"}) {
    EXPECT_EQ(i18n::Find(code).code, "en-GB") << code;
    EXPECT_FALSE(i18n::Known(code)) << code;
  }
  EXPECT_TRUE(i18n::Known("zh-TW"));
  EXPECT_TRUE(i18n::Known("nl"));
}

TEST(Match, Examples) {
  // Each row is a preference list and the code it must yield. Tags are tried in order: sw-KE
  // matches nothing, so nl-BE decides and gives nl. Separator, letter case and the part after the
  // dot make no difference, and a region without an entry of its own falls to its language's
  // entry, as pt-AO does to pt-PT.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"de_CH.UTF-8"}, "de-DE"},
      {{"EN-us"}, "en-US"},
      {{"en-AU"}, "en-GB"},
      {{"pt"}, "pt-PT"},
      {{"pt-AO"}, "pt-PT"},
      {{"pt_BR.UTF-8"}, "pt-BR"},
      {{"es-419"}, "es-ES"},
      {{"ar-EG"}, "ar"},
      {{"sr@latin", "fa_IR"}, "fa"},
      {{"zh-Hant"}, "zh-TW"},
      {{"zh-HK"}, "zh-TW"},
      {{"zh_TW"}, "zh-TW"},
      {{"zh-Hant-SG"}, "zh-TW"},
      {{"zh_MO.UTF-8"}, "zh-TW"},
      {{"zh"}, "zh-CN"},
      {{"zh-SG"}, "zh-CN"},
      {{"zh-SG", "ja-JP"}, "zh-CN"},  // a Chinese tag ends the search
      {{"sw-KE", "nl-BE"}, "nl"},
      {{"C"}, "en-GB"},
      {{}, "en-GB"},
      {{"sw", "tlh"}, "en-GB"},
      {{"", "."}, "en-GB"},
      // Only the upper-case spellings name the portable locale and are skipped.
      {{"C", "POSIX", "C.UTF-8", "it_IT"}, "it-IT"},
      {{"c", "ko"}, "ko-KR"},
      {{"posix", "ko"}, "ko-KR"},
      {{"c"}, "en-GB"},
  };
  for (const auto& [tags, want] : cases) {
    std::string shown;
    // Brackets keep empty tags visible in a failure message: the row with "" and "." prints as
    // [][.].
    for (const auto& tag : tags) shown += "[" + tag + "]";
    EXPECT_EQ(Match(tags), want) << shown;
  }
}

TEST(Choose, StoredChoiceWinsWithoutAskingTheSystem) {
  // The system's list is passed as a callable, so counting its calls shows that a listed choice
  // returns before the system is consulted.
  int asked = 0;
  auto system = [&] {
    ++asked;
    return std::vector<std::string>{"fr-FR"};
  };
  EXPECT_EQ(Choose("de-DE", system), "de-DE");
  EXPECT_EQ(asked, 0);
}

TEST(Choose, UnlistedOrEmptyChoiceFollowsTheSystem) {
  auto system = [] { return std::vector<std::string>{"sw-KE", "ja_JP.UTF-8"}; };
  EXPECT_EQ(Choose("", system), "ja-JP");
  // A stored choice must equal a listed code exactly. Match would turn the system tag EN-us into
  // en-US, but a stored DE-de is dropped and the system's list decides instead.
  EXPECT_EQ(Choose("de", system), "ja-JP");
  EXPECT_EQ(Choose("DE-de", system), "ja-JP");
  EXPECT_EQ(Choose("", [] { return std::vector<std::string>{"sw", "xh-ZA"}; }), "en-GB");
  EXPECT_EQ(Choose("", [] { return std::vector<std::string>{}; }), "en-GB");
}

TEST(T, FillsPlaceholdersPairByPair) {
  EXPECT_EQ(T("en-GB", "install.failed", {"error", "disk full"}),
            "Orvane Connect could not be installed: disk full");
  // An odd argument is ignored, leaving its placeholder as written.
  EXPECT_EQ(T("en-GB", "install.failed", {"error"}),
            "Orvane Connect could not be installed: {error}");
  // A placeholder no pair names stays; a pair naming none changes nothing.
  EXPECT_EQ(T("en-US", "linked.open", {"account", "Ana", "path", "x"}), "Ana, {workspace}: open");
  // Later pairs work on the result of earlier ones.
  EXPECT_EQ(T("en-GB", "uninstall.done", {"name", "{error}", "error", "x"}), "x was removed.");
  // A value holding its own placeholder is inserted once, as plain text.
  EXPECT_EQ(T("en-GB", "uninstall.done", {"name", "{name}{name}"}), "{name}{name} was removed.");
  // Values go in verbatim: markup characters are not escaped, which leaves escaping to whoever
  // puts the text into HTML.
  EXPECT_EQ(T("en-GB", "remove.title", {"name", "a & <b>"}), "Stop sharing a & <b>?");
}

// A value inside right-to-left text keeps its own order only when it is isolated: a drive "C:\"
// would show as "\:C", a Latin name at the wrong end of the line.
TEST(T, RightToLeftLanguagesIsolateEachValue) {
  // U+2068 and U+2069 are Unicode's first-strong isolate and its closing mark. They go around the
  // inserted value, not around the whole text.
  EXPECT_EQ(T("fa", "uninstall.done", {"name", "Orvane Connect"}),
            "\u2068Orvane Connect\u2069 \u062D\u0630\u0641 \u0634\u062F.");
  EXPECT_TRUE(i18n::RightToLeft("ur"));
  EXPECT_TRUE(T("ar", "install.failed", {"error", "C:\\"}).ends_with("\u2068C:\\\u2069"));
  EXPECT_FALSE(i18n::RightToLeft("de-DE"));
  EXPECT_FALSE(i18n::RightToLeft("xx"));
  EXPECT_EQ(T("de-DE", "uninstall.done", {"name", "X"}), "X wurde entfernt.");
  // The odd third element names a placeholder without giving a value, so {n} has to survive both
  // with and without isolation.
  const std::string_view pairs[] = {"name", "C:\\", "n"};
  // Fill takes isolation as an argument that is off by default; T settles it from the language.
  EXPECT_EQ(i18n::Fill("{name} {n}", pairs, true), "\u2068C:\\\u2069 {n}");
  EXPECT_EQ(i18n::Fill("{name} {n}", pairs), "C:\\ {n}");
}

TEST(T, MissingKeyComesBackUnchanged) {
  // The key itself holds a placeholder, which shows that an unknown key is returned without being
  // filled: no x may appear.
  EXPECT_EQ(T("de-DE", "no.such.{name}", {"name", "x"}), "no.such.{name}");
  EXPECT_EQ(T("de-DE", ""), "");
}

TEST(T, UnlistedCodeSpeaksEnglish) {
  EXPECT_EQ(T("de", "tray.open"), "Open settings");
  EXPECT_EQ(T("xx-YY", "tray.quit"), "Quit Orvane Connect");
}

TEST(Words, FreshCompleteMapPerCall) {
  const i18n::Texts english = Words("en-GB");
  // 175 is the number of English keys. The same number stands in
  // ConcurrentFirstCallersSeeOneCatalogue, PartialFileIsCompletedByEnglish and
  // EnglishFileHasTheExpectedShape, so adding a key means changing all four.
  EXPECT_EQ(english.size(), 175u);
  EXPECT_EQ(english.at("tray.open"), "Open settings");
  EXPECT_EQ(Words("no-such"), english);
  EXPECT_EQ(Words("en-US"), english);

  i18n::Texts german = Words("de-DE");
  // The check runs one way only, because a translation may have keys that English lacks: the extra
  // plural forms.
  for (const auto& [key, text] : english) EXPECT_TRUE(german.contains(key)) << key;
  EXPECT_NE(german.at("tray.open"), english.at("tray.open"));

  // Edits to a returned map must not reach the shared catalogue. A second Words call and a T call
  // both look for the change afterwards.
  german["tray.open"] = "changed";
  german.erase("tray.quit");
  const i18n::Texts again = Words("de-DE");
  EXPECT_NE(again.at("tray.open"), "changed");
  EXPECT_TRUE(again.contains("tray.quit"));
  EXPECT_NE(T("de-DE", "tray.open"), "changed");
}

TEST(Words, ConcurrentFirstCallersSeeOneCatalogue) {
  std::vector<std::thread> threads;
  // The workers only count successes; the single assertion runs on the main thread after the
  // joins.
  std::atomic<int> complete = 0;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (Words("ja-JP").size() == 175u && !T("ko-KR", "tray.open").empty()) ++complete;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(complete, 8);
}

// Every language answers in its own words, so no file silently fell back to English.
TEST(Words, EveryLanguageIsLoaded) {
  const std::string english = T("en-GB", "tray.open");
  for (const i18n::Locale& locale : i18n::Locales()) {
    const std::string text = T(locale.code, "tray.open");
    // en-GB and en-US share one file, so equal texts are right there. For the others, a text equal
    // to English counts as a fallback, which works as long as no language translates tray.open
    // with the English words.
    if (locale.file == "en") {
      EXPECT_EQ(text, english);
    } else {
      EXPECT_NE(text, english) << locale.code;
      EXPECT_EQ(Words(locale.code).at("tray.open"), text) << locale.code;
    }
  }
}

// Replaces the named resource's bytes, leaving the others as compiled in.
std::vector<embedded::File> resourcesWith(std::string_view name, std::string_view data) {
  std::vector<embedded::File> files(i18n::Resources().begin(), i18n::Resources().end());
  // A name that matches no resource leaves the list as it was and reports nothing, so a misspelt
  // path would test the built-in file.
  for (auto& file : files) {
    if (file.name == name) file.data = data;
  }
  return files;
}

TEST(LoadCatalogue, BrokenFileFallsBackToEnglish) {
  // One bad value rejects the whole file: the third row has a usable tray.open, yet German must be
  // absent rather than half loaded. In the nested row the value of "tray" is an object, which is
  // not text either.
  const std::vector<std::pair<std::string, std::string>> broken = {
      {"truncated", R"({"tray.open": "Einstellungen)"},
      {"not an object", R"(["tray.open"])"},
      {"a value that is not text", R"({"tray.open": "Einstellungen öffnen", "tray.quit": 1})"},
      {"nested", R"({"tray": {"open": "Einstellungen öffnen"}})"},
      {"empty", ""},
  };
  const i18n::Texts english = Words("en-GB");
  for (const auto& [what, data] : broken) {
    const auto files = resourcesWith("locales/de.json", data);
    const i18n::Catalogue catalogue = i18n::LoadCatalogue(files);
    // The catalogue is keyed by file name, de, while lookups take the locale code, de-DE.
    EXPECT_FALSE(catalogue.contains("de")) << what;
    EXPECT_EQ(Words(catalogue, "de-DE"), english) << what;
    EXPECT_EQ(T(catalogue, "de-DE", "install.failed", {"error", "e"}),
              "Orvane Connect could not be installed: e")
        << what;
    // Other languages are untouched.
    EXPECT_EQ(T(catalogue, "fr-FR", "tray.open"), T("fr-FR", "tray.open")) << what;
  }
}

TEST(LoadCatalogue, PartialFileIsCompletedByEnglish) {
  // Valid JSON with a single key. Unlike the broken files above, it is kept, and English supplies
  // the other 174 texts.
  const auto files = resourcesWith("locales/de.json", R"({"tray.open": "Öffnen"})");
  const i18n::Catalogue catalogue = i18n::LoadCatalogue(files);
  const i18n::Texts words = Words(catalogue, "de-DE");
  EXPECT_EQ(words.size(), 175u);
  EXPECT_EQ(words.at("tray.open"), "Öffnen");
  EXPECT_EQ(words.at("tray.quit"), "Quit Orvane Connect");
  EXPECT_EQ(T(catalogue, "de-DE", "tray.quit"), "Quit Orvane Connect");
}

TEST(LoadCatalogue, MissingEnglishLeavesKeys) {
  // With no resources there is no English to fall back on either. Lookup then ends at the key
  // itself, and Words has nothing to list.
  const std::vector<embedded::File> none;
  const i18n::Catalogue catalogue = i18n::LoadCatalogue(none);
  EXPECT_TRUE(catalogue.empty());
  EXPECT_TRUE(Words(catalogue, "de-DE").empty());
  EXPECT_EQ(T(catalogue, "de-DE", "tray.open"), "tray.open");
}

// ---- The catalogue files themselves ----

std::set<std::string> placeholders(const std::string& text) {
  // The result is a set, so a translation may reorder or repeat placeholders without a mismatch:
  // "{n} / {n}" yields just {n}. The regex is static so that it is built once, not for each text.
  static const std::regex pattern(R"(\{[A-Za-z0-9_]+\})");
  std::set<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
       it != std::sregex_iterator(); ++it) {
    found.insert(it->str());
  }
  return found;
}

// The search resumes one character after the last start, so overlapping hits count: "aa" in "aaa"
// gives 2.
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

// Takes a file name such as "de", not a locale code. A missing resource gives a null value and bad
// JSON a discarded one, without an exception. Neither is an object, so callers must check
// is_object() before use. ordered_json keeps the keys in file order, which the shape test relies
// on.
nlohmann::ordered_json parsed(std::string_view file) {
  const embedded::File* resource =
      embedded::find(i18n::Resources(), std::string("locales/").append(file).append(".json"));
  if (resource == nullptr) return nullptr;
  return nlohmann::ordered_json::parse(resource->data, nullptr, false);
}

// Keys that come in plural forms; each is completed with a category, as in run.accounts.one.
const std::vector<std::string> kPluralBases = {"run.accounts", "code.minLeft", "summary.drives",
                                               "summary.folders", "activity.items"};

// Category names follow Unicode's CLDR plural rules and are looked up by file name. A new language
// with more forms than English needs a branch here, or its extra keys are reported as unexpected.
std::set<std::string> pluralCategories(std::string_view file) {
  if (file == "ar") return {"zero", "one", "two", "few", "many", "other"};
  if (file == "ru") return {"one", "few", "many", "other"};
  if (file == "es" || file == "fr" || file == "it" || file == "pt-BR" || file == "pt-PT") {
    return {"one", "many", "other"};
  }
  // The remaining files get the same pair as English, even where the language has no separate
  // singular, because the expected key set starts from the English keys.
  return {"one", "other"};
}

TEST(Catalogue, EnglishFileHasTheExpectedShape) {
  const auto english = parsed("en");
  ASSERT_TRUE(english.is_object());
  EXPECT_EQ(english.size(), 175u);
  // First and last key in file order. A new key placed before or after them changes these
  // expectations.
  EXPECT_EQ(english.begin().key(), "brand.sub");
  EXPECT_EQ((--english.end()).key(), "update.download");
  // The escapes count as one character each once decoded: 26 for the question, 2 line breaks and 9
  // for "Yes: inst" make 37.
  EXPECT_EQ(english.at("install.ask").get<std::string>().substr(0, 37),
            "Install {name} on this PC?\n\nYes: inst");
  std::size_t phone = 0;
  for (const auto& [key, text] : english.items()) {
    if (!key.ends_with(".phone")) continue;
    ++phone;
    // 6 is the length of ".phone". A phone variant needs the plain key it varies.
    EXPECT_TRUE(english.contains(key.substr(0, key.size() - 6))) << key;
  }
  EXPECT_EQ(phone, 11u);
}

TEST(Catalogue, EveryFileFollowsTheRules) {
  const auto english = parsed("en");
  ASSERT_TRUE(english.is_object());
  std::set<std::string_view> files;
  for (const auto& locale : i18n::Locales()) files.insert(locale.file);
  // One fewer than the 27 locales, because en-GB and en-US read the same file.
  EXPECT_EQ(files.size(), 26u);

  for (std::string_view file : files) {
    SCOPED_TRACE(std::string(file));
    const auto texts = parsed(file);
    ASSERT_TRUE(texts.is_object());

    // Every file must have all English keys plus its own plural forms, such as activity.items.few
    // for ar. The sets must be equal, so a stray or misspelt key fails just as a missing one does.
    std::set<std::string> expected;
    for (const auto& [key, text] : english.items()) expected.insert(key);
    for (const auto& base : kPluralBases) {
      for (const auto& category : pluralCategories(file)) expected.insert(base + "." + category);
    }
    std::set<std::string> keys;
    for (const auto& [key, text] : texts.items()) {
      keys.insert(key);
      // Fatal, because the loop below calls get<std::string>(), which throws for a value that is
      // not text.
      ASSERT_TRUE(text.is_string()) << key;
    }
    EXPECT_EQ(keys, expected);

    for (const auto& [key, value] : texts.items()) {
      const std::string text = value.get<std::string>();
      EXPECT_FALSE(text.empty()) << key;
      std::string englishKey = key;
      // A plural form that English lacks is compared with English's general form: run.accounts.few
      // has to use the same placeholders as run.accounts.other.
      if (!english.contains(key)) englishKey = key.substr(0, key.rfind('.')) + ".other";
      EXPECT_EQ(placeholders(text), placeholders(english.at(englishKey).get<std::string>()))
          << key << ": " << text;
    }
    // The comparison above works on sets and cannot see a repeated placeholder, so this one is
    // counted.
    EXPECT_EQ(count(texts.value("code.steps", ""), "{path}"), 1u);
  }
}

TEST(Catalogue, ServiceMessagesMatchTheEnglishTexts) {
  const auto english = parsed("en");
  ASSERT_TRUE(english.is_object());
  auto lower = [](std::string_view s) {
    std::string out(s);
    // tolower is undefined for negative values, and bytes above 0x7F may be negative as char,
    // hence the cast to unsigned char first.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  // A text ending in "{error}" stands for every message that begins with the part before it.
  auto matches = [&](const std::string& text, std::string_view message) {
    const std::string suffix = "{error}";
    if (text.ends_with(suffix)) {
      // The whole listed message must equal the part before {error}, apart from letter case: a
      // text "Failed: {error}" would pair with an entry "Failed: ".
      return lower(message) == lower(text.substr(0, text.size() - suffix.size()));
    }
    return lower(message) == lower(text);
  };

  // srv.denied.phone is what a phone's service says; this service never sends it.
  std::size_t keys = 0;
  for (const auto& [key, value] : english.items()) {
    if (!key.starts_with("srv.") || key.ends_with(".phone")) continue;
    ++keys;
    const std::string text = value.get<std::string>();
    EXPECT_TRUE(std::ranges::any_of(server::msg::kAll,
                                    [&](std::string_view m) { return matches(text, m); }))
        << key << ": " << text;
  }
  // A fixed count, so that the loop cannot pass merely because no key had the prefix.
  EXPECT_EQ(keys, 20u);
  // The reverse direction: a message added to kAll without an English srv. text fails here. Keys
  // ending in .phone are not left out of this pass.
  for (std::string_view message : server::msg::kAll) {
    bool translated = false;
    for (const auto& [key, value] : english.items()) {
      translated =
          translated || (key.starts_with("srv.") && matches(value.get<std::string>(), message));
    }
    EXPECT_TRUE(translated) << message;
  }
}

// Code points of a UTF-8 text (the JSON parser has already refused invalid UTF-8).
std::u32string decoded(const std::string& text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the number of continuation bytes: below 0x80 none, below 0xE0 one, below
    // 0xF0 two, otherwise three.
    const int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    // The mask keeps the lead byte's payload bits. For ö, bytes C3 B6, one byte follows: C3 & 1F
    // is 3, and 3 << 6 joined with 36 (hex) gives U+00F6.
    char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
    // The bound on i + k keeps a sequence cut off at the end of the text from reading past it.
    for (int k = 1; k <= extra && i + k < text.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    out.push_back(c);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

std::string shownCodePoint(char32_t c) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(c));
  return buffer;
}

// What each script's readers expect beyond keys and placeholders. Japanese and Chinese take
// full-width punctuation (half-width marks are no house style here); Chinese writes the ellipsis as
// a pair; Arabic-script languages have their own question mark, comma and semicolon; French keeps a
// mark that takes a space before it on the line, with a no-break space; Hindi spells a loanword
// with the nukta everywhere or nowhere, always as the combining sign.
TEST(Catalogue, TypographyOfEachScript) {
  static const std::regex placeholder(R"(\{[A-Za-z0-9_]+\})");
  struct Rule {
    std::vector<std::string_view> files;
    std::u32string halfWidth;  // ASCII marks this script writes in its own form
  };
  // Arabic-script files may keep the ASCII colon, exclamation mark and brackets; only the three
  // marks with forms of their own are refused.
  const std::vector<Rule> rules = {
      {{"ja", "zh-CN", "zh-TW"}, U":?!,;()[]"},
      {{"ar", "fa", "ur"}, U"?,;"},
  };
  for (const auto& rule : rules) {
    for (std::string_view file : rule.files) {
      const auto texts = parsed(file);
      ASSERT_TRUE(texts.is_object()) << file;
      for (const auto& [key, value] : texts.items()) {
        const std::u32string text =
            decoded(std::regex_replace(value.get<std::string>(), placeholder, ""));
        for (char32_t c : text) {
          EXPECT_TRUE(rule.halfWidth.find(c) == std::u32string::npos)
              << file << " " << key << ": half-width " << static_cast<char>(c);
        }
        if (file.starts_with("zh")) {
          std::size_t run = 0;
          // Runs one step past the last character so that a run ending the text is checked too.
          // Other characters end a run of 0, which is even and passes; a pair passes with 2, and a
          // lone mark fails with 1.
          for (std::size_t i = 0; i <= text.size(); ++i) {
            if (i < text.size() && text[i] == U'\u2026') {
              ++run;
              continue;
            }
            EXPECT_EQ(run % 2, 0u) << file << " " << key << ": a single ellipsis";
            run = 0;
          }
        }
      }
    }
  }

  const auto french = parsed("fr");
  ASSERT_TRUE(french.is_object());
  for (const auto& [key, value] : french.items()) {
    const std::u32string text = decoded(value.get<std::string>());
    // Starts at 1 because each step looks back one character. Only U+0020 is refused: a no-break
    // space passes, and so does a mark directly after a letter.
    for (std::size_t i = 1; i < text.size(); ++i) {
      EXPECT_FALSE(text[i - 1] == U' ' &&
                   std::u32string_view(U":;?!").find(text[i]) != std::u32string_view::npos)
          << "fr " << key << ": a plain space before " << static_cast<char>(text[i]);
    }
  }

  const auto hindi = parsed("hi");
  ASSERT_TRUE(hindi.is_object());
  const char32_t nukta = U'\u093C';
  std::map<std::u32string, std::string> words;  // word -> a key that holds it
  for (const auto& [key, value] : hindi.items()) {
    std::u32string word;
    // The added space closes a word that ends the text; without it the last word would never be
    // stored.
    for (char32_t c : decoded(value.get<std::string>()) + U" ") {
      // These letters have the nukta built in. A word using them would hold no U+093C and would
      // look nukta-free to the comparison below.
      EXPECT_FALSE(c >= U'\u0958' && c <= U'\u095F')
          << "hi " << key << ": precomposed " << shownCodePoint(c);
      if (c >= U'\u0900' && c <= U'\u097F') {
        word.push_back(c);
      } else if (!word.empty()) {
        // emplace keeps the first key seen for a word, which is enough to point a failure message
        // at one place.
        words.emplace(word, key);
        word.clear();
      }
    }
  }
  // A nukta-free word that begins like a nukta word, up to two letters past the nukta, is the same
  // loanword spelled the other way (फाइलें beside फ़ाइल).
  for (const auto& [word, key] : words) {
    const std::size_t at = word.find(nukta);
    if (at == std::u32string::npos) continue;
    // The stem runs through the nukta and two code points beyond it, then loses the nukta. For
    // फ़ाइल the nukta is at index 1, so the first four code points become फाइ, and a nukta-free
    // फाइलें begins with that and fails. substr shortens by itself when the word ends sooner.
    std::u32string stem = word.substr(0, at + 3);
    std::erase(stem, nukta);
    for (const auto& [other, otherKey] : words) {
      EXPECT_FALSE(other.find(nukta) == std::u32string::npos && other.starts_with(stem))
          << "hi: " << key << " and " << otherKey << " spell one word with and without the nukta";
    }
  }
}

// Takes the full file name, extension included. As with parsed(), a missing or unreadable file
// yields a value that is not an object, which callers have to check.
nlohmann::json embeddedJSON(std::string_view name) {
  const embedded::File* file = embedded::find(i18n_test::glossary::files(), name);
  if (file == nullptr) return nullptr;
  return nlohmann::json::parse(file->data, nullptr, false);
}

// Letters of scripts that separate words with spaces: there, a word must not run on into a letter.
// Thai, Chinese, Japanese and Korean (whose particles attach) have no such boundary to check.
bool spacedLetter(char32_t c) {
  // The test against 0x80 comes first because isalnum accepts only values in unsigned char's
  // range. The zero-width joiner and non-joiner (U+200C, U+200D) count as letters since they occur
  // inside words. The dandas U+0964 and U+0965 are left out because they end sentences, and the
  // gaps in the Arabic ranges skip its digits and full stop.
  return (c < 0x80 && std::isalnum(static_cast<int>(c))) || (c >= 0x00C0 && c <= 0x024F) ||
         (c >= 0x0300 && c <= 0x04FF) || (c >= 0x1E00 && c <= 0x1EFF) || c == 0x200C ||
         c == 0x200D || (c >= 0x0620 && c <= 0x065F) || (c >= 0x066E && c <= 0x06D3) ||
         (c >= 0x06D5 && c <= 0x06FF) || (c >= 0x0900 && c <= 0x0DFF && c != 0x0964 && c != 0x0965);
}

// A letter and its simple lower case, for the scripts that have case.
char32_t lowered(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 0x20;
  // U+00D7 is the multiplication sign sitting among the capitals, so it stays as it is.
  if (c >= 0x00C0 && c <= 0x00DE && c != 0x00D7) return c + 0x20;
  if (c >= 0x0100 && c <= 0x017F && c % 2 == 0) return c + 1;
  if (c >= 0x0410 && c <= 0x042F) return c + 0x20;
  // This Cyrillic row lies 0x50 below its small letters, not 0x20: Ё U+0401 becomes ё U+0451.
  if (c >= 0x0400 && c <= 0x040F) return c + 0x50;
  return c;
}

// Whether `text` holds `word` as a whole word, its first letter in either case (a sentence may
// begin with it) and, where `endingsAttach`, maybe a case ending after it, outside every occurrence
// of the longer terms in `within` (drive's "ổ đĩa" holds disk's "đĩa"; "磁碟機" holds "磁碟").
bool holdsWord(std::u32string text, const std::u32string& word,
               const std::vector<std::u32string>& within, bool endingsAttach = false) {
  if (word.empty()) return false;
  for (const auto& longer : within) {
    for (auto at = text.find(longer); at != std::u32string::npos; at = text.find(longer, at)) {
      // Longer terms are overwritten in this function's own copy, not cut out, so the text around
      // them is not joined into new words. A null is no letter and therefore acts as a boundary.
      // Entries of within must not be empty: an empty one would be found at the same place
      // forever.
      std::fill_n(text.begin() + static_cast<std::ptrdiff_t>(at), longer.size(), U'\0');
    }
  }
  for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
    // Only the first letter may differ in case; the rest has to match exactly.
    if (lowered(text[at]) != lowered(word[0]) ||
        text.compare(at + 1, word.size() - 1, word, 1, word.size() - 1) != 0) {
      continue;
    }
    // Both ends of the text count as a space, so a word there has a boundary.
    const char32_t before = at == 0 ? U' ' : text[at - 1];
    const char32_t after = at + word.size() == text.size() ? U' ' : text[at + word.size()];
    // A word runs on only if there are letters of spaced scripts on both sides of the joint. In
    // "Diskette", the k of "Disk" meets an e, so it is refused; Thai letters are not spaced
    // letters, so ดิสก์ is found inside a longer string.
    const bool runsOnBefore = spacedLetter(before) && spacedLetter(word.front());
    const bool runsOnAfter = !endingsAttach && spacedLetter(after) && spacedLetter(word.back());
    if (!runsOnBefore && !runsOnAfter) return true;
  }
  return false;
}

// Marks that are easily dropped: the glossary's spellings are refused without them (a Hindi or
// Punjabi loanword without its nukta, a Persian ezafe left out), Punjabi writes the nukta as the
// combining sign as Hindi does, Persian writes the ezafe after a silent h one way (هٔ), and Tamil
// doubles a hard consonant after இந்த.
TEST(Catalogue, MarksThatAreEasilyDropped) {
  const auto glossary = embeddedJSON("glossary.json");
  ASSERT_TRUE(glossary.is_object() && glossary.contains("spellings"));
  const std::u32string marks = U"\u093C\u0A3C\u0654";
  for (const auto& [file, words] : glossary["spellings"].items()) {
    const auto texts = parsed(file);
    ASSERT_TRUE(texts.is_object()) << file;
    for (const auto& word : words) {
      std::u32string bare = decoded(word.get<std::string>());
      // A listed spelling without any mark would equal its own bare form, and every correct use of
      // it would be reported.
      ASSERT_NE(bare.find_first_of(marks), std::u32string::npos) << word;
      std::erase_if(bare, [&](char32_t c) { return marks.find(c) != std::u32string::npos; });
      for (const auto& [key, value] : texts.items()) {
        // A plain substring search, so the unmarked spelling is also caught inside a longer word.
        EXPECT_EQ(decoded(value.get<std::string>()).find(bare), std::u32string::npos)
            << file << " " << key << ": " << word.get<std::string>() << " without its mark";
      }
    }
  }

  const auto punjabi = parsed("pa"), persian = parsed("fa"), tamil = parsed("ta");
  ASSERT_TRUE(punjabi.is_object() && persian.is_object() && tamil.is_object());
  for (const auto& [key, value] : punjabi.items()) {
    for (char32_t c : decoded(value.get<std::string>())) {
      // Gurmukhi letters with the nukta built in. The spelling check above strips only the
      // combining sign and would not recognise them.
      EXPECT_FALSE(c == U'\u0A59' || c == U'\u0A5A' || c == U'\u0A5B' || c == U'\u0A5E')
          << "pa " << key << ": precomposed " << shownCodePoint(c);
    }
  }
  for (const auto& [key, value] : persian.items()) {
    // The added space gives the check below a character after a match that ends the text, so it
    // counts as the end of a word.
    const std::u32string text = decoded(value.get<std::string>()) + U" ";
    EXPECT_EQ(text.find(U'\u06C0'), std::u32string::npos) << "fa " << key << ": ezafe as \u06C0";
    for (auto at = text.find(U"\u0647\u200C\u06CC"); at != std::u32string::npos;
         at = text.find(U"\u0647\u200C\u06CC", at + 1)) {
      // The sequence is refused only at the end of a word; with a letter after it, it belongs to a
      // longer ending.
      EXPECT_TRUE(spacedLetter(text[at + 3])) << "fa " << key << ": ezafe as \u0647\u200C\u06CC";
    }
  }
  const std::u32string hard = U"\u0B95\u0B9A\u0BA4\u0BAA";  // க ச த ப
  for (const auto& [key, value] : tamil.items()) {
    const std::u32string text = decoded(value.get<std::string>());
    const std::u32string these = U"\u0B87\u0BA8\u0BCD\u0BA4 ";  // இந்த and a space
    // A doubled consonant stands before the space, so the correct spelling no longer contains this
    // search string. Each hit is therefore an undoubled form, wrong when the next word begins with
    // a hard consonant.
    for (auto at = text.find(these); at != std::u32string::npos; at = text.find(these, at + 1)) {
      const bool startsWord = at == 0 || !spacedLetter(text[at - 1]);
      const std::size_t next = at + these.size();
      EXPECT_FALSE(startsWord && next < text.size() &&
                   hard.find(text[next]) != std::u32string::npos)
          << "ta " << key << ": no doubled consonant after \u0B87\u0BA8\u0BCD\u0BA4";
    }
  }
}

// The glossary gives each catalogue's word for every term as that catalogue writes it, so a word
// changed in one place and not the other shows here.
TEST(Catalogue, GlossaryWordsAreTheCataloguesOwn) {
  const auto glossary = embeddedJSON("glossary.json");
  ASSERT_TRUE(glossary.is_object());
  ASSERT_TRUE(glossary.contains("terms") && glossary.contains("languages") &&
              glossary.contains("heldBy"));
  const auto& terms = glossary["terms"];
  const auto& languages = glossary["languages"];
  const auto& heldBy = glossary["heldBy"];
  std::set<std::string> endingsAttach;
  for (const auto& file : glossary.value("endingsAttach", nlohmann::json::array()))
    endingsAttach.insert(file.get<std::string>());
  // A misspelt term here would never be looked up, and the real term would quietly be searched for
  // in the whole catalogue.
  for (const auto& [term, key] : heldBy.items()) EXPECT_TRUE(terms.contains(term)) << term;

  std::set<std::string> files;
  for (const auto& locale : i18n::Locales()) files.insert(std::string(locale.file));
  std::set<std::string> listed;
  for (const auto& [name, entry] : languages.items()) listed.insert(name);
  EXPECT_EQ(listed, files);

  for (const auto& [name, entry] : languages.items()) {
    const auto texts = parsed(name);
    ASSERT_TRUE(texts.is_object()) << name;
    for (const auto& [term, word] : entry.items()) {
      EXPECT_TRUE(term == "note" || terms.contains(term)) << name << ": unknown term " << term;
    }
    for (const auto& [term, meaning] : terms.items()) {
      ASSERT_TRUE(entry.contains(term) && entry[term].is_string()) << name << ": no " << term;
      const std::u32string word = decoded(entry[term].get<std::string>());
      // Collects this language's other terms that contain the word, so that holdsWord does not
      // take part of a longer term for the word itself. The size comparison leaves out the word
      // and any term spelt the same.
      std::vector<std::u32string> within;
      for (const auto& [other, otherWord] : entry.items()) {
        const std::u32string longer = decoded(otherWord.get<std::string>());
        if (other != "note" && longer.size() > word.size() &&
            longer.find(word) != std::u32string::npos) {
          within.push_back(longer);
        }
      }
      const bool endings = endingsAttach.contains(name);
      bool written = false;
      std::string where = "the catalogue";
      // A term listed in heldBy has to appear in that one text; the others may appear anywhere in
      // the file. A key the catalogue lacks reads as an empty text, which holds no word.
      if (heldBy.contains(term)) {
        const std::string key = heldBy[term].get<std::string>();
        where = key;
        written = holdsWord(decoded(texts.value(key, "")), word, within, endings);
      } else {
        for (const auto& [key, text] : texts.items()) {
          written = written || holdsWord(decoded(text.get<std::string>()), word, within, endings);
        }
      }
      EXPECT_TRUE(written) << name << ": " << where << " never writes the " << term << " \""
                           << entry[term].get<std::string>() << "\" as a word of its own";
    }
  }
}

TEST(Catalogue, GlossaryWordCheckSeesWholeWordsOnly) {
  struct Case {
    std::u32string text, word;
    std::vector<std::u32string> within;
    bool holds;
  };
  // These rows leave endingsAttach at its default of false, which is why "Başlat menüsü" is not
  // found in "Başlat menüsünde": the n that follows runs on. An apostrophe is no letter and does
  // not stand in the way of a match.
  const std::vector<Case> cases = {
      {U"Mọi đĩa được tạo", U"đĩa", {U"ổ đĩa"}, true},
      {U"Chia sẻ ổ đĩa hoặc thư mục", U"đĩa", {U"ổ đĩa"}, false},
      {U"共用磁碟機或資料夾", U"磁碟", {U"磁碟機"}, false},
      {U"其磁碟會移除", U"磁碟", {U"磁碟機"}, true},
      {U"Verwijderen", U"Niet meer delen", {}, false},
      {U"Niet meer delen", U"niet meer delen", {}, true},
      {U"Diskette", U"Disk", {}, false},
      {U"Orvane'de disk", U"Disk", {}, true},
      {U"Başlat menüsünde", U"Başlat menüsü", {}, false},
      {U"ดิสก์ที่สร้าง", U"ดิสก์", {}, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(holdsWord(cases[i].text, cases[i].word, cases[i].within), cases[i].holds)
        << "case " << i;
  }
}

// Where a case ending, a postposition or an agreeing verb would change a name, the name stands
// apart from the sentence's grammar: before a colon or closing bracket, in brackets or quotes,
// beside "·", or after a noun that carries the grammar.
TEST(Catalogue, NamesStandWhereNoGrammarChangesThem) {
  const auto glossary = embeddedJSON("glossary.json");
  ASSERT_TRUE(glossary.is_object() && glossary.contains("names"));
  const auto& names = glossary["names"];
  std::set<std::string> folderKeys;
  for (const auto& key : names["folderKeys"]) folderKeys.insert(key.get<std::string>());
  const std::u32string closers = U":：)）·,،»”’」", openers = U"(（·«“„‘「:：";

  for (const auto& file : names["languages"]) {
    const std::string lang = file.get<std::string>();
    const auto texts = parsed(lang);
    ASSERT_TRUE(texts.is_object()) << lang;
    std::vector<std::u32string> nouns;
    // The check comes first because operator[] on a const JSON object requires the key to exist.
    if (names["nouns"].contains(lang)) {
      for (const auto& noun : names["nouns"][lang])
        nouns.push_back(decoded(noun.get<std::string>()));
    }
    for (const auto& [key, value] : texts.items()) {
      const std::u32string text = decoded(value.get<std::string>());
      std::vector<std::u32string> slots = {U"{account}", U"{workspace}"};
      // {name} is checked only in the listed keys, while {account} and {workspace} are checked in
      // every text.
      if (folderKeys.contains(key)) slots.push_back(U"{name}");
      for (const auto& slot : slots) {
        for (auto at = text.find(slot); at != std::u32string::npos; at = text.find(slot, at + 1)) {
          std::u32string before = text.substr(0, at), after = text.substr(at + slot.size());
          while (!before.empty() && before.back() == U' ') before.pop_back();
          auto trim = [&] {
            while (!after.empty() && after.front() == U' ') after.erase(0, 1);
          };
          trim();
          // "{account} ({workspace})" is one heading: what follows the bracket counts.
          if (!after.empty() && (after.front() == U'(' || after.front() == U'（')) {
            // In "{account} ({workspace}): open" the bracket goes and the colon decides. If no
            // bracket closes, npos + 1 wraps to 0, nothing is erased, and the opening bracket does
            // not count as a closer.
            after.erase(0, std::min(after.size(), after.find_first_of(U")）") + 1));
            trim();
          }
          // One side is enough. The start or end of the text does not count as a separator, so a
          // bare "{account}" would fail.
          const bool apart =
              (!after.empty() && closers.find(after.front()) != std::u32string::npos) ||
              (!before.empty() && openers.find(before.back()) != std::u32string::npos) ||
              std::ranges::any_of(nouns, [&](const auto& n) { return before.ends_with(n); });
          EXPECT_TRUE(apart) << lang << " " << key << ": " << std::string(slot.begin(), slot.end())
                             << " takes the sentence's grammar: " << value.get<std::string>();
        }
      }
    }
  }
}

// A text that quotes the icon menu names its entry exactly as the menu shows it.
TEST(Catalogue, QuotedMenuEntryIsTheMenusOwn) {
  std::set<std::string_view> files;
  for (const auto& locale : i18n::Locales()) files.insert(locale.file);
  for (std::string_view file : files) {
    const auto texts = parsed(file);
    ASSERT_TRUE(texts.is_object()) << file;
    // The default must not be empty: an empty string is found in any text and would hide a missing
    // tray.quit.
    const std::string quit = texts.value("tray.quit", "?");
    EXPECT_NE(texts.value("update.oldRunning", "").find(quit), std::string::npos)
        << file << ": update.oldRunning does not name \"" << quit << "\"";
  }
}

// Translators read one line for each key: where it shows and what fills it.
TEST(Catalogue, EveryKeyHasItsContext) {
  const auto context = embeddedJSON("context.json");
  ASSERT_TRUE(context.is_object());
  const auto english = parsed("en");
  ASSERT_TRUE(english.is_object());
  std::set<std::string> keys, described;
  for (const auto& [key, text] : english.items()) keys.insert(key);
  for (const auto& [key, line] : context.items()) {
    described.insert(key);
    ASSERT_TRUE(line.is_string()) << key;
    const std::string text = line.get<std::string>();
    EXPECT_FALSE(text.empty()) << key;
    // Every value that fills the key is explained.
    if (english.contains(key)) {
      for (const std::string& slot : placeholders(english[key].get<std::string>())) {
        // {n} is the one placeholder that may go unexplained.
        if (slot == "{n}") continue;
        EXPECT_NE(text.find(slot), std::string::npos) << key << ": " << slot;
      }
    }
  }
  EXPECT_EQ(described, keys);
}

TEST(SystemLanguages, TagsAreNonEmptyAndMatchable) {
  // The list depends on the machine, so only its general form is checked, and an empty list
  // passes.
  for (const std::string& tag : i18n::systemLanguages()) {
    EXPECT_FALSE(tag.empty());
    EXPECT_EQ(tag.find('\0'), std::string::npos);
    EXPECT_TRUE(i18n::Known(Match({tag})));
  }
}

#ifndef _WIN32
// The POSIX stand-in reads the locale variables; Windows asks the system instead.
class PosixLocaleVariables : public ::testing::Test {
 protected:
  static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

  void SetUp() override {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      // The value is copied before unsetenv, which may invalidate getenv's pointer. An unset
      // variable is stored as nullopt, apart from an empty one, so that TearDown can restore
      // either state exactly.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name, value->c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
  }

  static void set(std::map<std::string, std::string> values) {
    // Clears all four names first, so a row never inherits a variable from the row before.
    for (const char* name : kNames) unsetenv(name);
    for (const auto& [name, value] : values) setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(PosixLocaleVariables, PrecedenceAndCleaning) {
  using Tags = std::vector<std::string>;
  // LC_ALL outranks LC_MESSAGES, which outranks LANG, and an empty value counts as unset. Encoding
  // and @ suffixes are cut. LANGUAGE entries go in front of the locale with empty items dropped,
  // so pt_BR:::nl.UTF-8: with LANG de_DE gives pt_BR, nl, de_DE. Without any locale set, LANGUAGE
  // alone yields nothing.
  const std::vector<std::pair<std::map<std::string, std::string>, Tags>> cases = {
      {{}, {}},
      {{{"LANG", "de_DE.UTF-8"}}, {"de_DE"}},
      {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR@euro"}}, {"fr_FR"}},
      {{{"LANG", "de_DE"}, {"LC_MESSAGES", "fr_FR"}, {"LC_ALL", "it_IT.UTF-8"}}, {"it_IT"}},
      {{{"LANG", "de_DE"}, {"LC_ALL", ""}}, {"de_DE"}},
      {{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "pt_BR:::nl.UTF-8:"}}, {"pt_BR", "nl", "de_DE"}},
      // The portable locale speaks English whatever LANGUAGE lists.
      {{{"LC_ALL", "C.UTF-8"}, {"LANGUAGE", "ja"}, {"LANG", "de_DE"}}, {"C"}},
      {{{"LANG", "POSIX"}, {"LANGUAGE", "ja"}}, {"POSIX"}},
      {{{"LANGUAGE", "ja"}}, {}},
  };
  for (const auto& [values, want] : cases) {
    set(values);
    std::string shown;
    for (const auto& [name, value] : values) shown += name + "=" + value + " ";
    EXPECT_EQ(i18n::systemLanguages(), want) << shown;
  }
  set({{"LC_ALL", "C.UTF-8"}, {"LANGUAGE", "ja"}});
  // Without a second argument Choose asks the real system list, so these lines run the variables
  // through systemLanguages() as well as the matching.
  EXPECT_EQ(Choose(""), "en-GB");
  set({{"LANG", "pt_BR.UTF-8"}});
  EXPECT_EQ(Choose("xx"), "pt-BR");
  EXPECT_EQ(Choose("ko-KR"), "ko-KR");
}
#endif

}  // namespace
