#include "platform/foundation/JSONLimits.h"

namespace platform {

bool jsonNestingWithin(std::string_view text, std::size_t maxDepth) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (inString) {
      if (ch == '\\') {
        ++i;  // the escaped character, a quote included, does not end the string
      } else if (ch == '"') {
        inString = false;
      }
      continue;
    }
    switch (ch) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > maxDepth) return false;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

nlohmann::json parseJSONWithinLimits(std::string_view text, std::size_t maxDepth) {
  // The parser takes a NUL byte for the end of its input, so a value followed by one and by
  // anything at all would read as the value alone. JSON holds no NUL byte, not even in a string.
  if (text.find('\0') != std::string_view::npos || !jsonNestingWithin(text, maxDepth)) {
    return nlohmann::json(nlohmann::json::value_t::discarded);
  }
  return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace platform
