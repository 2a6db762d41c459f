#pragma once

// The languages the program speaks and the texts it shows in them. Nothing here fails: every gap
// falls back to English, and an unlisted code to the first row of the table.

#include <functional>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "embedded.h"

namespace i18n {

struct Locale {
  std::string_view code;     // as stored, sent to the page and compared exactly
  std::string_view english;  // name in English
  std::string_view native;   // name in the language itself
  std::string_view dir;      // "ltr" or "rtl"
  std::string_view file;     // catalogue file name without ".json"
  std::string_view font;     // CSS font-family list put ahead of the page's fonts; may be empty
};

// Key to text. Ordered, with lookups by string_view.
using Texts = std::map<std::string, std::string, std::less<>>;
// Catalogue file name to its texts.
using Catalogue = std::map<std::string, Texts, std::less<>>;

// The 27 rows in their fixed order; row 1 is the default.
std::span<const Locale> Locales();

// The row whose code equals `code` exactly, else row 1 (en-GB).
const Locale& Find(std::string_view code);
bool Known(std::string_view code);

// The whole word list of a language, English filling every key its file lacks. A fresh map on
// every call.
Texts Words(std::string_view code);

// Whether the language is written right to left.
bool RightToLeft(std::string_view code);

// One message with placeholders filled from name/value pairs ("error", text, ...). A trailing
// unpaired argument is ignored; a key found nowhere comes back unchanged. In a right-to-left
// language each value is isolated, as Fill with `isolate` does.
std::string T(std::string_view code, std::string_view key,
              std::initializer_list<std::string_view> pairs = {});

// `text` with each "{name}" replaced by its value, pair by pair (name, value, ...), as T fills a
// message; a trailing unpaired argument is ignored, other placeholders stay. With `isolate`, each
// value is set between U+2068 and U+2069, so a drive such as "C:\" or a Latin name keeps its own
// order inside right-to-left text instead of taking the sentence's.
std::string Fill(std::string text, std::span<const std::string_view> pairs, bool isolate = false);

// The best code for tags such as the system or a locale variable writes them ("de_CH.UTF-8",
// "zh-Hant"); always one of the table's codes.
std::string Match(const std::vector<std::string>& tags);

// The stored choice when it is a listed code, else the match of the system's languages.
std::string Choose(std::string_view stored);
std::string Choose(std::string_view stored,
                   const std::function<std::vector<std::string>()>& systemLanguages);

// The catalogue files compiled into the program, named "locales/<file>.json".
std::span<const embedded::File> Resources();

// Loads every table row's catalogue file from `files`; a file that is missing or is not one JSON
// object of strings is left out. The program loads the compiled-in files once; tests pass others.
Catalogue LoadCatalogue(std::span<const embedded::File> files);

// Words and T over a given catalogue instead of the program's own.
Texts Words(const Catalogue& catalogue, std::string_view code);
std::string T(const Catalogue& catalogue, std::string_view code, std::string_view key,
              std::initializer_list<std::string_view> pairs = {});

}  // namespace i18n
