#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "i18n/system_languages.h"

namespace i18n {
namespace {

// An empty result means the conversion failed; the caller then leaves that tag out rather than
// passing on a half-read one.
std::string toUtf8(const wchar_t* text, int length) {
  const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, nullptr, 0,
                                       nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, out.data(), size, nullptr,
                          nullptr) != size) {
    return {};
  }
  return out;
}

}  // namespace

std::vector<std::string> systemLanguages() {
  ULONG count = 0;
  ULONG length = 0;
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &length) || length == 0) {
    return {};
  }
  std::wstring buffer(length, L'\0');
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buffer.data(), &length)) return {};
  buffer.resize(std::min<std::size_t>(buffer.size(), length));

  // Tags separated by NUL, the list ended by an empty one.
  std::vector<std::string> tags;
  std::size_t start = 0;
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    if (buffer[i] != L'\0') continue;
    if (i == start) break;
    std::string tag = toUtf8(buffer.data() + start, static_cast<int>(i - start));
    if (!tag.empty()) tags.push_back(std::move(tag));
    start = i + 1;
  }
  return tags;
}

}  // namespace i18n
