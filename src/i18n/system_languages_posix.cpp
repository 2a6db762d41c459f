#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/system_languages.h"

namespace i18n {
namespace {

std::string_view env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

// "de_DE.UTF-8@euro" -> "de_DE": the code set and modifier say nothing about the language.
std::string bareLocale(std::string_view value) {
  value = value.substr(0, value.find('.'));
  value = value.substr(0, value.find('@'));
  return std::string(value);
}

}  // namespace

std::vector<std::string> systemLanguages() {
  // The messages locale is the first of these that is set; the ones after it do not apply.
  std::string_view locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    locale = env(name);
    if (!locale.empty()) break;
  }
  const std::string bare = bareLocale(locale);

  std::vector<std::string> tags;
  // A priority list in LANGUAGE is honoured only when a real locale is chosen: with the portable
  // "C" locale a program speaks English whatever LANGUAGE says.
  if (!bare.empty() && bare != "C" && bare != "POSIX") {
    std::string_view list = env("LANGUAGE");
    while (!list.empty()) {
      const std::size_t colon = list.find(':');
      std::string tag = bareLocale(list.substr(0, colon));
      if (!tag.empty()) tags.push_back(std::move(tag));
      list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
  }
  if (!bare.empty()) tags.push_back(bare);
  return tags;
}

}  // namespace i18n
