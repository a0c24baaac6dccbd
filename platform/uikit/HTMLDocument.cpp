/*
 * Reads an HTML page in one forward pass into its title, links, forms and first refresh directive,
 * without building a tree. parseHTML skips comments and declarations, reads each tag with readTag,
 * and tracks at most one open <a> and one open <form> by index into the document's vectors. Text
 * between tags is gathered only while a link is open. Raw-text elements are jumped over with
 * findClosing. Entities become UTF-8 through decodeEntities and appendUTF8; collapseBlanks
 * squeezes titles and link texts.
 */
#include "platform/uikit/HTMLDocument.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>

namespace platform::web {

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

char lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

std::string toLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

void appendUTF8(std::string& out, std::uint32_t cp) {
  // NUL, values past U+10FFFF and surrogate halves become U+FFFD; e.g. 0xE9 is below 0x800 and
  // gives the two bytes 0xC3 0xA9.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string decodeEntities(std::string_view s) {
  static const std::map<std::string, std::uint32_t, std::less<>> kNamed = {
      {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", 0xA0}};
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    std::size_t semi = s.find(';', i + 1);
    // An '&' with no ';' within 12 characters is copied as is, which bounds the lookup; "AT&T"
    // stays unchanged.
    if (semi == std::string_view::npos || semi - i > 12) {
      out += s[i++];
      continue;
    }
    std::string_view name = s.substr(i + 1, semi - i - 1);
    if (!name.empty() && name[0] == '#') {
      bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
      std::string digits(name.substr(hex ? 2 : 1));
      char* end = nullptr;
      // strtoul must consume every digit: "&#65;" and "&#x41;" both give 'A', while "&#6a;" fails
      // the end check and is copied literally. Values are capped at 0x110000, which appendUTF8
      // turns into U+FFFD.
      unsigned long cp = digits.empty() ? 0 : std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
      if (!digits.empty() && end && *end == '\0') {
        appendUTF8(out, static_cast<std::uint32_t>(std::min(cp, 0x110000ul)));
        i = semi + 1;
        continue;
      }
    } else if (auto it = kNamed.find(name); it != kNamed.end()) {
      appendUTF8(out, it->second);
      i = semi + 1;
      continue;
    }
    // Anything not decoded keeps its '&', and the text after it is scanned again.
    out += s[i++];
  }
  return out;
}

std::string collapseBlanks(std::string_view s) {
  std::string out;
  bool pendingSpace = false;
  for (char c : s) {
    if (isSpace(c)) {
      // A blank counts only after something has been written, and a run of blanks becomes one
      // space before the next non-blank, so "  a \n b  " becomes "a b".
      pendingSpace = !out.empty();
      continue;
    }
    if (pendingSpace) out += ' ';
    pendingSpace = false;
    out += c;
  }
  return out;
}

struct Tag {
  std::string name;  // lower case
  bool closing = false;
  std::map<std::string, std::string> attributes;  // names in lower case, values decoded

  const std::string* attr(const std::string& key) const {
    auto it = attributes.find(key);
    return it == attributes.end() ? nullptr : &it->second;
  }
  std::string attrOr(const std::string& key, std::string fallback = "") const {
    auto* v = attr(key);
    return v ? *v : fallback;
  }
};

// Reads a tag starting at s[pos] == '<'; returns the position after it, or npos when the text
// ends inside it.
std::size_t readTag(std::string_view s, std::size_t pos, Tag& tag) {
  std::size_t i = pos + 1;
  if (i < s.size() && s[i] == '/') {
    tag.closing = true;
    ++i;
  }
  // The name stops at a blank, '>' or '/', so "<br/>" is named "br".
  std::size_t nameStart = i;
  while (i < s.size() && !isSpace(s[i]) && s[i] != '>' && s[i] != '/') ++i;
  tag.name = toLower(s.substr(nameStart, i - nameStart));
  while (i < s.size()) {
    while (i < s.size() && (isSpace(s[i]) || s[i] == '/')) ++i;
    // Running out of text inside a tag returns npos, which makes parseHTML stop reading.
    if (i >= s.size()) return std::string_view::npos;
    if (s[i] == '>') return i + 1;
    std::size_t keyStart = i;
    while (i < s.size() && !isSpace(s[i]) && s[i] != '>' && s[i] != '=' && s[i] != '/') ++i;
    std::string key = toLower(s.substr(keyStart, i - keyStart));
    while (i < s.size() && isSpace(s[i])) ++i;
    std::string value;
    if (i < s.size() && s[i] == '=') {
      ++i;
      while (i < s.size() && isSpace(s[i])) ++i;
      if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
        char quote = s[i++];
        std::size_t end = s.find(quote, i);
        // An unclosed quote likewise ends the tag with npos.
        if (end == std::string_view::npos) return std::string_view::npos;
        value = decodeEntities(s.substr(i, end - i));
        i = end + 1;
      } else {
        std::size_t valueStart = i;
        while (i < s.size() && !isSpace(s[i]) && s[i] != '>') ++i;
        value = decodeEntities(s.substr(valueStart, i - valueStart));
      }
    }
    // emplace ignores a later duplicate, so the first value of a repeated attribute wins; an
    // attribute with no name is dropped.
    if (!key.empty()) tag.attributes.emplace(std::move(key), std::move(value));
  }
  return std::string_view::npos;
}

// The position of "</name" (any letter case) at or after pos.
std::size_t findClosing(std::string_view s, std::size_t pos, const std::string& name) {
  // Each "</" is tested by lowering the next name.size() characters, so "</SCRIPT>" closes
  // "script".
  for (std::size_t i = s.find("</", pos); i != std::string_view::npos; i = s.find("</", i + 1)) {
    if (toLower(s.substr(i + 2, name.size())) == name) return i;
  }
  return std::string_view::npos;
}

}  // namespace

std::optional<HTMLRefresh> parseRefreshContent(std::string_view c) {
  std::size_t i = 0;
  while (i < c.size() && isSpace(c[i])) ++i;
  std::size_t numberStart = i;
  while (i < c.size() && (std::isdigit(static_cast<unsigned char>(c[i])) || c[i] == '.')) ++i;
  if (i == numberStart) return std::nullopt;
  HTMLRefresh refresh;
  refresh.delaySeconds =
      std::strtod(std::string(c.substr(numberStart, i - numberStart)).c_str(), nullptr);
  while (i < c.size() && (isSpace(c[i]) || c[i] == ';' || c[i] == ',')) ++i;
  std::string_view rest = c.substr(i);
  // "url" is stripped only together with a following '='; otherwise the whole rest is the address.
  // A leading quote is removed, and the text is cut at its match, so "0; URL='/next'" gives
  // "/next".
  if (toLower(rest.substr(0, 3)) == "url") {
    std::size_t j = 3;
    while (j < rest.size() && isSpace(rest[j])) ++j;
    if (j < rest.size() && rest[j] == '=') {
      ++j;
      while (j < rest.size() && isSpace(rest[j])) ++j;
      rest = rest.substr(j);
    }
  }
  if (!rest.empty() && (rest[0] == '"' || rest[0] == '\'')) {
    char quote = rest[0];
    rest.remove_prefix(1);
    if (std::size_t end = rest.find(quote); end != std::string_view::npos)
      rest = rest.substr(0, end);
  }
  while (!rest.empty() && isSpace(rest.back())) rest.remove_suffix(1);
  // An empty rest leaves url unset.
  if (!rest.empty()) refresh.url = std::string(rest);
  return refresh;
}

// "No open element"; plain indices rather than optionals keep g++'s -O2 uninitialised-use
// analysis quiet.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

HTMLDocument parseHTML(std::string_view s) {
  HTMLDocument doc;
  bool haveTitle = false;
  std::size_t openLink = kNone;  // index into doc.links
  std::string linkText;
  std::size_t openForm = kNone;  // index into doc.forms

  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '<') {
      std::size_t end = s.find('<', i);
      if (end == std::string_view::npos) end = s.size();
      // Text is decoded and kept only while an <a> is open; outside links it is dropped.
      if (openLink != kNone) linkText += decodeEntities(s.substr(i, end - i));
      i = end;
      continue;
    }
    // A comment ends at the first "-->"; an unterminated one swallows the rest of the page.
    if (s.substr(i, 4) == "<!--") {
      std::size_t end = s.find("-->", i + 4);
      i = end == std::string_view::npos ? s.size() : end + 3;
      continue;
    }
    if (i + 1 < s.size() && (s[i + 1] == '!' || s[i + 1] == '?')) {
      std::size_t end = s.find('>', i);
      i = end == std::string_view::npos ? s.size() : end + 1;
      continue;
    }
    // A '<' not followed by a letter or '/' is plain text, as in "a < b", and counts toward an
    // open link's text.
    bool tagStart =
        i + 1 < s.size() && (std::isalpha(static_cast<unsigned char>(s[i + 1])) || s[i + 1] == '/');
    if (!tagStart) {
      if (openLink != kNone) linkText += '<';
      ++i;
      continue;
    }
    Tag tag;
    std::size_t next = readTag(s, i, tag);
    // A tag cut off by the end of the text ends parsing; what was gathered is kept, and the last
    // step still sets an open link's text.
    if (next == std::string_view::npos) break;
    i = next;

    // End tags only close a link or a form; a stray "</a>" with no open link does nothing.
    if (tag.closing) {
      if (tag.name == "a" && openLink != kNone) {
        doc.links[openLink].text = collapseBlanks(linkText);
        openLink = kNone;
      } else if (tag.name == "form") {
        openForm = kNone;
      }
      continue;
    }

    // Elements whose content is text up to their end tag.
    if (tag.name == "script" || tag.name == "style" || tag.name == "title" ||
        tag.name == "textarea") {
      // Raw-text content runs to the end tag or to the end of the text; script and style content
      // is passed over here without being kept.
      std::size_t end = findClosing(s, i, tag.name);
      std::string_view content =
          s.substr(i, end == std::string_view::npos ? s.size() - i : end - i);
      if (tag.name == "title" && !haveTitle) {
        doc.title = collapseBlanks(decodeEntities(content));
        haveTitle = true;
      } else if (tag.name == "textarea" && openForm != kNone) {
        HTMLInput input;
        input.name = tag.attrOr("name");
        input.type = "textarea";
        input.value = decodeEntities(content);
        input.disabled = tag.attr("disabled") != nullptr;
        if (!input.name.empty()) doc.forms[openForm].inputs.push_back(std::move(input));
      }
      // Without an end tag nothing after it can be markup, so parsing stops; otherwise reading
      // resumes after the end tag's '>'.
      if (end == std::string_view::npos) break;
      std::size_t close = s.find('>', end);
      i = close == std::string_view::npos ? s.size() : close + 1;
      continue;
    }

    if (tag.name == "a") {
      // Any new <a> first closes the open link with the text gathered so far; only one with an
      // href opens a new link, so text after an <a> without href is not gathered.
      if (openLink != kNone) doc.links[openLink].text = collapseBlanks(linkText);
      openLink = kNone;
      if (auto* href = tag.attr("href")) {
        doc.links.push_back({tag.attrOr("id"), *href, ""});
        openLink = doc.links.size() - 1;
        linkText.clear();
      }
    } else if (tag.name == "form") {
      HTMLForm form;
      form.id = tag.attrOr("id");
      if (auto* action = tag.attr("action")) form.action = *action;
      // A nested <form> replaces the open one, so later fields go to the inner form.
      form.method = toLower(tag.attrOr("method", "get"));
      doc.forms.push_back(std::move(form));
      openForm = doc.forms.size() - 1;
    } else if (tag.name == "input" && openForm != kNone) {
      HTMLInput input;
      input.name = tag.attrOr("name");
      input.value = tag.attrOr("value");
      input.type = toLower(tag.attrOr("type", "text"));
      // checked and disabled follow the attribute's presence alone: disabled="false" still
      // disables.
      input.checked = tag.attr("checked") != nullptr;
      input.disabled = tag.attr("disabled") != nullptr;
      if (!input.name.empty()) doc.forms[openForm].inputs.push_back(std::move(input));
    } else if (tag.name == "meta" && !doc.refresh) {
      if (toLower(tag.attrOr("http-equiv")) == "refresh") {
        doc.refresh = parseRefreshContent(tag.attrOr("content"));
      }
    }
  }
  if (openLink != kNone) doc.links[openLink].text = collapseBlanks(linkText);
  return doc;
}

}  // namespace platform::web
