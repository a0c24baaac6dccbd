/*
 * Renders a JSON value as indented text: objects in braces with "key = value;" lines, arrays in
 * parentheses with comma-separated lines, four spaces per level, strings bare or quoted, booleans
 * as 1 or 0, null as <null>. The result is cut to kDescriptionMaxBytes and marked with
 * kDescriptionCut.
 */
#include "platform/foundation/Description.h"

#include "platform/foundation/JSONLimits.h"

namespace platform {
namespace {

// Only letters, digits and "$./:" stay bare; an empty string is quoted so it still shows, as "".
bool needsQuotes(const std::string& text) {
  if (text.empty()) return true;
  for (char ch : text) {
    const bool plain = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') ||
                       (ch >= '0' && ch <= '9') || ch == '$' || ch == '.' || ch == '/' || ch == ':';
    if (!plain) return true;
  }
  return false;
}

void appendString(std::string& out, const std::string& text) {
  if (!needsQuotes(text)) {
    out += text;
    return;
  }
  out += '"';
  // Only quote, backslash, newline, return and tab are escaped; every other byte is copied as it
  // is.
  for (char ch : text) {
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += ch;
    }
  }
  out += '"';
}

void appendIndent(std::string& out, int level) {
  out.append(static_cast<std::size_t>(level) * 4, ' ');
}

void appendValue(std::string& out, const nlohmann::json& value, int level) {
  using nlohmann::json;
  // The recursion stops at the nesting limit that parsed input keeps to; a value built deeper
  // in code shows its deeper containers as an ellipsis. The text stops growing at its size limit.
  if (out.size() >= kDescriptionMaxBytes) return;
  // Scalars at the limit still print; only containers become ellipses.
  if (level >= static_cast<int>(kJSONMaxDepth) && (value.is_object() || value.is_array())) {
    out += value.is_object() ? "{...}" : "(...)";
    return;
  }
  switch (value.type()) {
    case json::value_t::object:
      // The object keeps its keys in ascending order, so the listing is stable run to run.
      out += "{\n";
      for (const auto& [key, item] : value.items()) {
        // An early return leaves brackets open; describe then finds the size at the limit and
        // appends the cut marker.
        if (out.size() >= kDescriptionMaxBytes) return;
        appendIndent(out, level + 1);
        appendString(out, key);
        out += " = ";
        appendValue(out, item, level + 1);
        out += ";\n";
      }
      appendIndent(out, level);
      out += '}';
      break;
    case json::value_t::array: {
      out += "(\n";
      bool first = true;
      for (const auto& item : value) {
        if (out.size() >= kDescriptionMaxBytes) return;
        if (!first) out += ",\n";
        first = false;
        appendIndent(out, level + 1);
        appendValue(out, item, level + 1);
      }
      // An empty array at level 0 gives "(\n)".
      if (!first) out += '\n';
      appendIndent(out, level);
      out += ')';
      break;
    }
    case json::value_t::string:
      appendString(out, value.get_ref<const std::string&>());
      break;
    case json::value_t::boolean:
      out += value.get<bool>() ? '1' : '0';
      break;
    case json::value_t::null:
      out += "<null>";
      break;
    default:
      out += value.dump(-1, ' ', false, json::error_handler_t::replace);
      break;
  }
}

}  // namespace

std::string describe(const nlohmann::json& value) {
  // A top-level string comes back unquoted and never cut.
  if (value.is_string()) return value.get<std::string>();
  std::string out;
  appendValue(out, value, 0);
  // Checks come only between items, so one item can overrun the limit; it is cut back to exactly
  // the limit.
  if (out.size() >= kDescriptionMaxBytes) {
    out.resize(kDescriptionMaxBytes);
    out += kDescriptionCut;
  }
  return out;
}

}  // namespace platform
