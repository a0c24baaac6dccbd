/*
 * Splits URL text into a scheme, an optional host and an optional query, keeping the whole text.
 * Query items are split and percent-decoded only when asked for. URLWithString refuses text
 * without a scheme, text that escaping would change, and text with more than one '#'. The fragment
 * is cut first, then the query, and a host is read only when "//" follows the scheme.
 */
#include "platform/foundation/NSURL.h"

#include <algorithm>
#include <cctype>

#include "platform/foundation/PercentEncoding.h"

namespace platform {

std::size_t urlSchemeLength(std::string_view s) {
  auto isSchemeChar = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  };
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return 0;
  std::size_t i = 1;
  while (i < s.size() && isSchemeChar(s[i])) ++i;
  return i < s.size() && s[i] == ':' ? i : 0;
}

namespace {

// The host of an authority: what follows the user information, up to the port.
std::string hostOf(std::string_view authority) {
  // The last '@' ends the user information. Example: "user@host:8080" gives "host".
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  // A bracketed literal keeps its brackets, and colons inside it are not taken for a port.
  // Example: "[::1]:80" gives "[::1]".
  if (!authority.empty() && authority[0] == '[') {
    auto close = authority.find(']');
    return std::string(
        authority.substr(0, close == std::string_view::npos ? authority.size() : close + 1));
  }
  return std::string(authority.substr(0, authority.find(':')));
}

}  // namespace

std::optional<NSURL> NSURL::URLWithString(std::string_view text) {
  std::size_t schemeEnd = urlSchemeLength(text);
  if (schemeEnd == 0) return std::nullopt;
  // Every byte is one a URL may hold exactly when escaping the text leaves it unchanged.
  if (percentEncodeURLKeepingEscapes(text) != text) return std::nullopt;
  if (std::count(text.begin(), text.end(), '#') > 1) return std::nullopt;

  NSURL url;
  url.text_ = std::string(text);
  url.scheme_ = std::string(text.substr(0, schemeEnd));
  std::string_view rest = text.substr(schemeEnd + 1);
  rest = rest.substr(0, rest.find('#'));
  if (auto question = rest.find('?'); question != std::string_view::npos) {
    url.query_ = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    std::string host = hostOf(rest.substr(0, rest.find('/')));
    if (!host.empty()) url.host_ = std::move(host);
  }
  return url;
}

std::vector<NSURLQueryItem> NSURL::queryItems() const {
  std::vector<NSURLQueryItem> items;
  if (!query_) return items;
  std::string_view rest = *query_;
  while (!rest.empty()) {
    std::string_view piece = rest.substr(0, rest.find('&'));
    // min keeps the last piece, which has no '&' after it, from stepping past the end.
    rest.remove_prefix(std::min(rest.size(), piece.size() + 1));
    if (piece.empty()) continue;
    auto equals = piece.find('=');
    auto name = percentDecodeUTF8(piece.substr(0, equals));
    // A piece whose name or value does not decode is dropped. "a" gives no value; "a=" gives an
    // empty value.
    if (!name) continue;
    NSURLQueryItem item{std::move(*name), std::nullopt};
    if (equals != std::string_view::npos) {
      item.value = percentDecodeUTF8(piece.substr(equals + 1));
      if (!item.value) continue;
    }
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace platform
