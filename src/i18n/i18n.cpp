/*
 * Chooses the interface language and looks up its texts in JSON files embedded in the program. One
 * table ties a language code to its text direction and text file, and the order of that table
 * decides the defaults. The texts are parsed once, on first use, into a catalogue that the
 * overloads without a Catalogue parameter share; those with one do the actual work on whatever
 * catalogue they are given. A lookup goes from the locale's own file to English and ends at the
 * key itself.
 */
#include "i18n/i18n.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>

#include "i18n/system_languages.h"
#include "util/text.h"

namespace i18n {
namespace resources {
// Generated from locales/*.json by orvane_embed.
std::span<const embedded::File> files();
}  // namespace resources

namespace {

// Order matters: the first entry is the default for unknown codes, and the first entry of a
// language is what Match picks for a region not listed. "en-AU" thus becomes "en-GB", and "pt"
// becomes "pt-PT".
constexpr std::array<Locale, 27> kLocales = {{
    {"en-GB", "English (United Kingdom)", "English (UK)", "ltr", "en", ""},
    {"en-US", "English (United States)", "English (US)", "ltr", "en", ""},
    {"hi-IN", "Hindi", "हिन्दी", "ltr", "hi", "'Nirmala UI','Noto Sans Devanagari',Mangal"},
    {"es-ES", "Spanish", "Español", "ltr", "es", ""},
    {"fr-FR", "French", "Français", "ltr", "fr", ""},
    {"ar", "Arabic", "العربية", "rtl", "ar", "'Segoe UI','Noto Sans Arabic',Tahoma"},
    {"ur", "Urdu", "اردو", "rtl", "ur",
     "'Noto Nastaliq Urdu','Segoe UI','Noto Sans Arabic',Tahoma"},
    {"zh-CN", "Chinese (Simplified)", "简体中文", "ltr", "zh-CN",
     "'Microsoft YaHei','PingFang SC','Noto Sans SC'"},
    {"zh-TW", "Chinese (Traditional)", "繁體中文", "ltr", "zh-TW",
     "'Microsoft JhengHei','PingFang TC','Noto Sans TC'"},
    {"pt-PT", "Portuguese (Portugal)", "Português (Portugal)", "ltr", "pt-PT", ""},
    {"pt-BR", "Portuguese (Brazil)", "Português (Brasil)", "ltr", "pt-BR", ""},
    {"de-DE", "German", "Deutsch", "ltr", "de", ""},
    {"it-IT", "Italian", "Italiano", "ltr", "it", ""},
    {"ja-JP", "Japanese", "日本語", "ltr", "ja",
     "'Yu Gothic UI','Meiryo','Hiragino Sans','Noto Sans JP'"},
    {"ko-KR", "Korean", "한국어", "ltr", "ko",
     "'Malgun Gothic','Apple SD Gothic Neo','Noto Sans KR'"},
    {"ru-RU", "Russian", "Русский", "ltr", "ru", ""},
    {"bn", "Bengali", "বাংলা", "ltr", "bn", "'Nirmala UI','Noto Sans Bengali',Vrinda"},
    {"pa", "Punjabi", "ਪੰਜਾਬੀ", "ltr", "pa", "'Nirmala UI','Noto Sans Gurmukhi',Raavi"},
    {"ta", "Tamil", "தமிழ்", "ltr", "ta", "'Nirmala UI','Noto Sans Tamil',Latha"},
    {"te", "Telugu", "తెలుగు", "ltr", "te", "'Nirmala UI','Noto Sans Telugu',Gautami"},
    {"mr", "Marathi", "मराठी", "ltr", "mr", "'Nirmala UI','Noto Sans Devanagari',Mangal"},
    {"id", "Indonesian", "Bahasa Indonesia", "ltr", "id", ""},
    {"tr", "Turkish", "Türkçe", "ltr", "tr", ""},
    {"nl", "Dutch", "Nederlands", "ltr", "nl", ""},
    {"vi", "Vietnamese", "Tiếng Việt", "ltr", "vi", ""},
    {"th", "Thai", "ไทย", "ltr", "th", "'Leelawadee UI','Thonburi','Noto Sans Thai'"},
    {"fa", "Persian", "فارسی", "rtl", "fa", "'Segoe UI','Noto Sans Arabic',Tahoma"},
}};

constexpr std::string_view kEnglishFile = "en";

// Without a hyphen, find gives npos and the whole tag is returned. The result is a view into the
// argument, which must outlive it.
std::string_view primarySubtag(std::string_view tag) {
  return tag.substr(0, tag.find('-'));
}

// Replaces every "{name}" by value as plain text; the scan resumes after each inserted value so a
// value holding the placeholder itself is never expanded again.
void fill(std::string& text, std::string_view name, std::string_view value) {
  std::string placeholder = "{";
  placeholder.append(name).append("}");
  for (std::size_t pos = text.find(placeholder); pos != std::string::npos;
       pos = text.find(placeholder, pos + value.size())) {
    text.replace(pos, placeholder.size(), value);
  }
}

// call_once makes threads that arrive during the first load wait for it. Afterwards the catalogue
// is only read, so the returned reference needs no lock.
const Catalogue& catalogue() {
  static std::once_flag once;
  static Catalogue loaded;
  std::call_once(once, [] { loaded = LoadCatalogue(Resources()); });
  return loaded;
}

// Null means that the file was absent or was rejected while loading; callers then go on with the
// next source.
const Texts* textsOf(const Catalogue& catalogue, std::string_view file) {
  auto it = catalogue.find(file);
  return it == catalogue.end() ? nullptr : &it->second;
}

}  // namespace

std::span<const Locale> Locales() {
  return kLocales;
}

// The comparison is exact, including case. An unknown code gives the first locale rather than an
// error, so callers that must tell the two apart ask Known first.
const Locale& Find(std::string_view code) {
  for (const Locale& locale : kLocales) {
    if (locale.code == code) return locale;
  }
  return kLocales.front();
}

bool RightToLeft(std::string_view code) {
  return Find(code).dir == "rtl";
}

bool Known(std::string_view code) {
  return std::ranges::any_of(kLocales, [&](const Locale& l) { return l.code == code; });
}

std::span<const embedded::File> Resources() {
  return resources::files();
}

// A missing or malformed file leaves its language out of the result instead of failing the load,
// and lookups for that language then fall back to English.
Catalogue LoadCatalogue(std::span<const embedded::File> files) {
  Catalogue result;
  for (const Locale& locale : kLocales) {
    // Locales can share a file: "en-GB" and "en-US" both name "en", which is parsed only once when
    // it loads.
    if (result.contains(locale.file)) continue;
    std::string name = "locales/";
    name.append(locale.file).append(".json");
    const embedded::File* file = embedded::find(files, name);
    if (file == nullptr) continue;
    const nlohmann::json parsed =
        nlohmann::json::parse(file->data, /*cb=*/nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object()) continue;  // also covers a parse failure (discarded value)
    Texts texts;
    // One value that is not a string, such as a nested object, rejects the whole file, so a
    // half-read language never enters the catalogue.
    bool allStrings = true;
    for (const auto& [key, value] : parsed.items()) {
      if (!value.is_string()) {
        allStrings = false;
        break;
      }
      texts.emplace(key, value.get<std::string>());
    }
    if (allStrings) result.emplace(locale.file, std::move(texts));
  }
  return result;
}

// Starts from a copy of the English texts and lays the locale's own over it, so a key without a
// translation keeps its English text.
Texts Words(const Catalogue& catalogue, std::string_view code) {
  Texts words;
  if (const Texts* english = textsOf(catalogue, kEnglishFile)) words = *english;
  if (const Texts* own = textsOf(catalogue, Find(code).file)) {
    for (const auto& [key, text] : *own) words.insert_or_assign(key, text);
  }
  return words;
}

Texts Words(std::string_view code) {
  return Words(catalogue(), code);
}

std::string T(const Catalogue& catalogue, std::string_view code, std::string_view key,
              std::initializer_list<std::string_view> pairs) {
  const std::string* found = nullptr;
  // The break leaves only this loop after a hit in the locale's own file, so English is consulted
  // just for keys missing there.
  for (std::string_view file : {Find(code).file, kEnglishFile}) {
    if (const Texts* texts = textsOf(catalogue, file)) {
      if (auto it = texts->find(key); it != texts->end()) {
        found = &it->second;
        break;
      }
    }
  }
  // An unknown key comes back as it is, with no placeholders filled.
  if (found == nullptr) return std::string(key);

  return Fill(*found, std::span(pairs.begin(), pairs.size()), RightToLeft(code));
}

// The pairs alternate name and value. A last name without a value is ignored: with 3 elements, the
// pair at 0 is filled and the loop stops at 2.
std::string Fill(std::string text, std::span<const std::string_view> pairs, bool isolate) {
  for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
    if (!isolate) {
      fill(text, pairs[i], pairs[i + 1]);
      continue;
    }
    // U+2068 and U+2069 are Unicode's first strong isolate and its end mark. They let a value such
    // as a Latin file name keep its own direction without reordering the right-to-left text around
    // it.
    std::string isolated = "\u2068";
    isolated.append(pairs[i + 1]).append("\u2069");
    fill(text, pairs[i], isolated);
  }
  return text;
}

std::string T(std::string_view code, std::string_view key,
              std::initializer_list<std::string_view> pairs) {
  return T(catalogue(), code, key, pairs);
}

// Each tag goes through all the steps before the next one is looked at, so the order of preference
// outweighs exactness: "de-AT" before "fr-FR" gives "de-DE". If no tag fits, the first locale is
// returned.
std::string Match(const std::vector<std::string>& tags) {
  for (std::string_view raw : tags) {
    // Brings POSIX names into tag form: "pt_BR.UTF-8" loses its encoding here and its underscore
    // below, which gives "pt-BR". A modifier such as "@euro" is cut as well; where there is none,
    // npos loses to the size in min.
    std::string tag(raw.substr(0, raw.find('.')));
    tag.resize(std::min(tag.size(), tag.find('@')));
    std::ranges::replace(tag, '_', '-');
    // Only the upper-case spellings name the portable locale; "c" is just an unknown language.
    if (tag.empty() || tag == "C" || tag == "POSIX") continue;

    // Case is ignored, but the table's spelling is returned, so "PT-br" gives "pt-BR", which the
    // exact comparison in Find accepts.
    for (const Locale& locale : kLocales) {
      if (util::EqualFoldASCII(locale.code, tag)) return std::string(locale.code);
    }

    const std::string lower = util::ToLowerASCII(tag);
    // Chinese is decided by script or region before the general rule below, which would give
    // "zh-CN" for "zh-HK" because that entry is listed first.
    if (lower.starts_with("zh")) {
      const bool traditional = lower.find("hant") != std::string::npos || lower.ends_with("-tw") ||
                               lower.ends_with("-hk") || lower.ends_with("-mo");
      return traditional ? "zh-TW" : "zh-CN";
    }

    // This is a view into lower, which therefore has to stay alive and unchanged through the loop.
    const std::string_view primary = primarySubtag(lower);
    for (const Locale& locale : kLocales) {
      if (primarySubtag(util::ToLowerASCII(locale.code)) == primary)
        return std::string(locale.code);
    }
  }
  return std::string(kLocales.front().code);
}

// The system is asked for its languages only when the stored code is not a known one.
std::string Choose(std::string_view stored,
                   const std::function<std::vector<std::string>()>& systemLanguages) {
  if (Known(stored)) return std::string(stored);
  return Match(systemLanguages());
}

std::string Choose(std::string_view stored) {
  return Choose(stored, systemLanguages);
}

}  // namespace i18n
