#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::web {

struct HTMLLink {
  std::string id;
  std::string href;
  std::string text;  // inner text, tags dropped, blanks collapsed and trimmed
};

struct HTMLInput {
  std::string name;
  std::string value;
  std::string type = "text";  // lower case
  bool checked = false;
  bool disabled = false;
};

struct HTMLForm {
  std::string id;
  std::optional<std::string> action;
  std::string method = "get";     // lower case
  std::vector<HTMLInput> inputs;  // <input> and <textarea>, in document order
};

struct HTMLRefresh {
  double delaySeconds = 0;
  std::optional<std::string> url;  // none: the page itself
};

// What the web view needs to know of a page. Only reading, never an error: markup it does not
// understand is skipped. Entities in texts and attribute values are decoded; the contents of
// <script> and <style> are ignored.
struct HTMLDocument {
  std::string title;
  std::vector<HTMLLink> links;  // <a> with an href
  std::vector<HTMLForm> forms;
  std::optional<HTMLRefresh> refresh;  // the first <meta http-equiv="refresh">
};

HTMLDocument parseHTML(std::string_view html);

// "5", "0;url=/next", "0; URL='/next'": the delay and the address; none when it does not start
// with a delay.
std::optional<HTMLRefresh> parseRefreshContent(std::string_view content);

}  // namespace platform::web
