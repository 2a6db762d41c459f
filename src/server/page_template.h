// The settings page's template: HTML with a few directives, parsed once, rendered per request.
// Every value is escaped for the place where it stands, and the parser refuses a value in a place
// whose escaping it does not know (a script, a style, a tag outside a quoted attribute), so no
// text from the settings can end an element or start a script.
//
//   {{.Name}}                     a value, as HTML text or inside a double-quoted attribute
//   {{t "key"}}                   the word list's text for the key ("" when absent), the same way
//   {{tr "key" "name" "value"}}   the same with "{name}" filled, pair by pair
//   {{if .Flag}} … {{else}} … {{end}}
//   {{.Boot}}                     JSON, the whole content of <script type="application/json">
//   {{include "file"}}            a file verbatim, the whole content of a <style> or <script>
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/i18n.h"
#include "sys/error.h"

namespace server::page {

struct Data {
  // By name without the dot. "Dir" as "rtl" also isolates the values filled into words.
  std::map<std::string, std::string, std::less<>> values;
  std::map<std::string, bool, std::less<>> flags;
  const i18n::Texts* words = nullptr;
  std::string boot;  // JSON text
};

// Text escaped for HTML text and quoted attribute values alike.
std::string EscapeHTML(std::string_view s);
// JSON text made safe inside a script element: nothing in it can close the element or open a
// comment, and the line separators that end a script line are escaped too.
std::string EscapeScriptJSON(std::string_view json);

class Template {
 public:
  using Include = std::function<std::optional<std::string_view>(std::string_view name)>;

  // Fails with the place and the reason for a directive it does not know or a value in a place
  // it cannot escape for.
  static util::Result<Template> Parse(std::string_view text, const Include& include);

  std::string Render(const Data& data) const;

  struct Node;

 private:
  std::shared_ptr<const std::vector<Node>> nodes_;
};

}  // namespace server::page
