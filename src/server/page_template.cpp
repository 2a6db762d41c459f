/*
 * Turns page markup with directives into a tree of nodes, then walks that tree to build a page.
 * The parser hands each stretch of literal text to a small state machine that follows tags,
 * quotes, raw elements and comments, and consults it when a directive comes up. Placement is thus
 * settled while parsing, and rendering picks the escaping from the node's kind alone. Parsing runs
 * front to back, because nested calls for conditional blocks share one position and one markup
 * state.
 */
#include "server/page_template.h"

#include "util/text.h"

namespace server::page {

// The kind decides which fields count: pairs goes with kWord, then and otherwise go with kIf, and
// kBoot leaves them all empty.
struct Template::Node {
  enum Kind { kText, kValue, kWord, kBoot, kIf } kind = kText;
  std::string text;                // the raw text, the value's name, the word's key, the flag
  std::vector<std::string> pairs;  // a word's placeholders and their values
  std::vector<Node> then, otherwise;
};

// One pass over the input, so ampersands written by a replacement are not escaped again. Input
// that already holds entities has their ampersands escaped and shows them literally.
std::string EscapeHTML(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string EscapeScriptJSON(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (json.substr(i, 3) == "\xE2\x80\xA8" || json.substr(i, 3) == "\xE2\x80\xA9") {
      // The three-byte match keeps i + 2 in range; the last byte tells U+2028 (A8) from U+2029
      // (A9). Skipping two here and one in the loop header passes the whole sequence.
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

namespace {

using Node = Template::Node;

// Where the template's text has got to, as a browser would read it: which escaping a directive
// there needs, or that there is none it could have.
class Context {
 public:
  enum State { kText, kTag, kQuoted, kSingleQuoted, kRaw, kComment };

  // State carries over between calls, so a tag or attribute may be split by a directive and go on
  // in the next piece of text.
  void Feed(std::string_view raw) {
    for (char c : raw) step(c);
  }
  State state() const { return state_; }
  // Inside a double-quoted attribute: the attribute's name, lower case.
  const std::string& attribute() const { return attribute_; }
  // Inside a script or style element: its name and opening tag, and whether nothing of its
  // content has come yet.
  const std::string& rawElement() const { return rawName_; }
  const std::string& rawTag() const { return rawTag_; }
  bool rawEmpty() const { return rawContent_.empty(); }

 private:
  void step(char c) {
    switch (state_) {
      case kText:
        if (c == '<') {
          state_ = kTag;
          tag_ = "<";
        }
        return;
      case kTag:
        tag_.push_back(c);
        // tag_ starts at its "<", so comparing the whole of it finds a comment only at the very
        // start of a tag.
        if (tag_ == "<!--") {
          state_ = kComment;
          tail_.clear();
        } else if (c == '"' || c == '\'') {
          attribute_ = lastName();
          state_ = c == '"' ? kQuoted : kSingleQuoted;
        } else if (c == '>') {
          closeTag();
        }
        return;
      case kQuoted:
      case kSingleQuoted:
        tag_.push_back(c);
        // Only the quote that opened the value closes it, so a ">" inside a value does not end the
        // tag.
        if (c == (state_ == kQuoted ? '"' : '\'')) state_ = kTag;
        return;
      case kRaw:
        rawContent_.push_back(c);
        // Markup inside the element is ignored until its own end tag. From there tag_ is rebuilt
        // as if read normally, so that closeTag() sees a closing tag at the ">" and goes back to
        // text.
        if (util::ToLowerASCII(rawContent_).ends_with("</" + rawName_)) {
          state_ = kTag;
          tag_ = "</" + rawName_;
          rawContent_.clear();
        }
        return;
      case kComment:
        tail_.push_back(c);
        if (tail_.ends_with("-->")) state_ = kText;
        return;
    }
  }

  // The attribute name that precedes the "=" before the quote just opened.
  std::string lastName() const {
    // The opening quote is already the last character of tag_, so the scan starts before it. For
    // <a href=" the size is 9 and end is 8, then 7 past the "="; start walks back to 3, which
    // gives "href".
    size_t end = tag_.size() - 1;
    while (end > 0 && (tag_[end - 1] == '=' || tag_[end - 1] == ' ')) --end;
    size_t start = end;
    while (start > 0 && tag_[start - 1] != ' ' && tag_[start - 1] != '\n' && tag_[start - 1] != '"')
      --start;
    return util::ToLowerASCII(tag_.substr(start, end - start));
  }

  void closeTag() {
    state_ = kText;
    // A closing tag leaves plain text behind it; without this return it would go on to the search
    // for an element name.
    if (tag_.starts_with("</")) return;
    size_t end = 1;
    while (end < tag_.size() && std::isalnum(static_cast<unsigned char>(tag_[end]))) ++end;
    const std::string name = util::ToLowerASCII(tag_.substr(1, end - 1));
    if (name == "script" || name == "style") {
      state_ = kRaw;
      rawName_ = name;
      rawTag_ = tag_;
      rawContent_.clear();
    }
  }

  State state_ = kText;
  std::string tag_, attribute_, rawName_, rawTag_, rawContent_, tail_;
};

class Parser {
 public:
  Parser(std::string_view text, const Template::Include& include)
      : text_(text), include_(include) {}

  util::Result<std::vector<Node>> Run() {
    std::vector<Node> nodes;
    auto end = parseList(nodes);
    if (!end) return std::unexpected(end.error());
    if (!end->empty()) return std::unexpected(fail("{{" + *end + "}} without {{if}}"));
    return nodes;
  }

 private:
  using Tokens = std::vector<std::string>;

  // Counts the newlines before pos_, so the reported line depends on how far pos_ has moved when
  // the failure is made.
  util::Error fail(const std::string& why) const {
    size_t line = 1;
    for (size_t i = 0; i < pos_ && i < text_.size(); ++i) line += text_[i] == '\n';
    return util::Error("page template, line " + std::to_string(line) + ": " + why);
  }

  void addText(std::vector<Node>& nodes, std::string_view raw) {
    if (raw.empty()) return;
    // After a directive that fills an element, the next text must begin with that element's end
    // tag. This function returns nothing, so the flag carries the failure to parseList(), which
    // checks it right after the call.
    if (mustClose_ && !util::ToLowerASCII(raw).starts_with("</" + context_.rawElement()))
      closeMissing_ = true;
    mustClose_ = false;
    context_.Feed(raw);
    // Text after an included file joins that file's node.
    if (!nodes.empty() && nodes.back().kind == Node::kText)
      nodes.back().text.append(raw);
    else
      nodes.push_back({Node::kText, std::string(raw), {}, {}, {}});
  }

  // Parses nodes up to an {{else}} or {{end}} (which it returns) or the end of the text ("").
  util::Result<std::string> parseList(std::vector<Node>& nodes) {
    // Recursive: each {{if}} parses its branches with this same function, and pos_ moves on for
    // all levels together. The caller decides whether the returned word is allowed where it
    // stopped.
    while (pos_ < text_.size()) {
      const size_t open = text_.find("{{", pos_);
      addText(nodes, text_.substr(pos_, open == std::string_view::npos ? open : open - pos_));
      if (closeMissing_) return std::unexpected(fail("more than the directive in its element"));
      if (open == std::string_view::npos) {
        pos_ = text_.size();
        break;
      }
      pos_ = open;
      // The first "}}" ends the directive even inside quotes, so a quoted argument cannot contain
      // it.
      const size_t close = text_.find("}}", open);
      if (close == std::string_view::npos) return std::unexpected(fail("{{ without }}"));
      auto tokens = tokenize(text_.substr(open + 2, close - open - 2));
      if (!tokens) return std::unexpected(tokens.error());
      pos_ = close + 2;
      const Tokens& t = *tokens;
      if (t.size() == 1 && (t[0] == "else" || t[0] == "end")) return t[0];
      if (t.size() == 2 && t[0] == "if" && t[1].starts_with('.')) {
        Node node{Node::kIf, t[1].substr(1), {}, {}, {}};
        auto end = parseList(node.then);
        if (!end) return end;
        if (*end == "else") end = parseList(node.otherwise);
        if (!end) return end;
        // Reached with "" when the text ran out, or with "else" when a second {{else}} follows the
        // first.
        if (*end != "end") return std::unexpected(fail("{{if}} without {{end}}"));
        nodes.push_back(std::move(node));
        continue;
      }
      if (auto r = directive(nodes, t); !r) return std::unexpected(r.error());
    }
    return std::string();
  }

  util::Result<> directive(std::vector<Node>& nodes, const Tokens& t) {
    if (t.size() == 1 && t[0] == ".Boot") {
      // rawTag() keeps the spelling of the template, so the type must be written in lower case. A
      // space or newline before the directive already counts as content.
      if (!wholeContent("script") ||
          context_.rawTag().find("application/json") == std::string::npos)
        return std::unexpected(fail(".Boot must be the whole of a JSON script element"));
      mustClose_ = true;
      nodes.push_back({Node::kBoot, "", {}, {}, {}});
      return {};
    }
    if (t.size() == 2 && t[0] == "include" && isString(t[1])) {
      if (!wholeContent("script") && !wholeContent("style"))
        return std::unexpected(fail("include must be the whole of a script or style element"));
      auto body = include_(unquote(t[1]));
      if (!body) return std::unexpected(fail("no file " + t[1]));
      // Included text is not fed to the context, so an end tag within it has to be caught here, in
      // any letter case.
      if (util::ToLowerASCII(*body).find("</" + context_.rawElement()) != std::string::npos)
        return std::unexpected(fail(t[1] + " would end its element early"));
      // The node owns a copy, so the view from the callback need not outlive parsing.
      nodes.push_back({Node::kText, std::string(*body), {}, {}, {}});
      mustClose_ = true;
      return {};
    }
    const bool value = t.size() == 1 && t[0].starts_with('.');
    // With its key, tr has an even number of tokens when each name has a value: tr "k" "n" "v" is
    // 4 and passes, while 3 or 5 is refused.
    const bool word = t.size() >= 2 && (t[0] == "t" || t[0] == "tr") && isString(t[1]) &&
                      (t[0] == "t" ? t.size() == 2 : t.size() % 2 == 0);
    if (!value && !word) return std::unexpected(fail("unknown directive"));
    const bool text = context_.state() == Context::kText;
    // Event handler and style attributes are refused because the browser decodes their entities
    // first and then reads the result as script or CSS, so HTML escaping would not contain a value
    // there.
    const bool attribute = context_.state() == Context::kQuoted &&
                           !context_.attribute().starts_with("on") &&
                           context_.attribute() != "style";
    if (!text && !attribute)
      return std::unexpected(fail("a value only goes in text or a double-quoted attribute"));
    if (value) {
      nodes.push_back({Node::kValue, t[0].substr(1), {}, {}, {}});
      return {};
    }
    Node node{Node::kWord, unquote(t[1]), {}, {}, {}};
    for (size_t i = 2; i < t.size(); ++i) {
      if (!isString(t[i])) return std::unexpected(fail("tr takes quoted names and values"));
      node.pairs.push_back(unquote(t[i]));
    }
    nodes.push_back(std::move(node));
    return {};
  }

  bool wholeContent(std::string_view element) const {
    return context_.state() == Context::kRaw && context_.rawElement() == element &&
           context_.rawEmpty();
  }

  static bool isString(const std::string& s) {
    // The size check keeps a lone quote from passing as both ends; unquote() relies on it for its
    // subtraction.
    return s.size() >= 2 && s.front() == '"' && s.back() == '"';
  }
  static std::string unquote(const std::string& s) { return s.substr(1, s.size() - 2); }

  // Splits at spaces only, outside quotes; other white space becomes part of a token. Quoted
  // tokens keep their quotes so that isString() can tell "if" from if, and there is no escape for
  // a quote inside one.
  util::Result<Tokens> tokenize(std::string_view s) const {
    Tokens out;
    size_t i = 0;
    while (i < s.size()) {
      if (s[i] == ' ') {
        ++i;
      } else if (s[i] == '"') {
        const size_t end = s.find('"', i + 1);
        if (end == std::string_view::npos) return std::unexpected(fail("unclosed quote"));
        out.emplace_back(s.substr(i, end + 1 - i));
        i = end + 1;
      } else {
        // The last token has no space after it: find() then gives npos, and the minimum turns that
        // into the end of the text.
        const size_t end = std::min(s.find(' ', i), s.size());
        out.emplace_back(s.substr(i, end - i));
        i = end;
      }
    }
    if (out.empty()) return std::unexpected(fail("empty directive"));
    return out;
  }

  std::string_view text_;
  // Borrowed like text_, so both must outlive the parser; Parse() uses it within a single
  // expression.
  const Template::Include& include_;
  size_t pos_ = 0;
  Context context_;
  bool mustClose_ = false;
  bool closeMissing_ = false;
};

// Appends to out, so the recursive calls for branches write in place. Missing values and words add
// nothing instead of failing.
void render(const std::vector<Node>& nodes, const Data& data, std::string& out) {
  for (const Node& n : nodes) {
    switch (n.kind) {
      case Node::kText:
        out += n.text;
        break;
      case Node::kValue:
        if (auto it = data.values.find(n.text); it != data.values.end())
          out += EscapeHTML(it->second);
        break;
      case Node::kWord:
        if (data.words) {
          if (auto it = data.words->find(n.text); it != data.words->end()) {
            std::vector<std::string_view> pairs(n.pairs.begin(), n.pairs.end());
            const auto dir = data.values.find("Dir");
            const bool rtl = dir != data.values.end() && dir->second == "rtl";
            // Filling comes before escaping, so the word's own text and the values put into it are
            // escaped together, once.
            out += EscapeHTML(i18n::Fill(it->second, pairs, rtl));
          }
        }
        break;
      case Node::kBoot:
        out += EscapeScriptJSON(data.boot);
        break;
      case Node::kIf: {
        auto it = data.flags.find(n.text);
        // An absent flag counts as false and takes the {{else}} branch, which is empty if the
        // template has none.
        render(it != data.flags.end() && it->second ? n.then : n.otherwise, data, out);
        break;
      }
    }
  }
}

}  // namespace

util::Result<Template> Template::Parse(std::string_view text, const Include& include) {
  auto nodes = Parser(text, include).Run();
  if (!nodes) return std::unexpected(nodes.error());
  Template t;
  // Copies of a Template share this one tree; it is const, and rendering only reads it.
  t.nodes_ = std::make_shared<const std::vector<Node>>(std::move(*nodes));
  return t;
}

// Needs a Template that came from a successful Parse(): a default-constructed one has no tree to
// dereference.
std::string Template::Render(const Data& data) const {
  std::string out;
  render(*nodes_, data, out);
  return out;
}

}  // namespace server::page
