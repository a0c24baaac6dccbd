#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One "name=value" piece of a URL's query, percent-decoded ("+" stays "+"). A piece without "="
// has no value.
struct NSURLQueryItem {
  std::string name;
  std::optional<std::string> value;

  friend bool operator==(const NSURLQueryItem&, const NSURLQueryItem&) = default;
};

// The length of the scheme that `text` starts with (a letter, then letters, digits, "+", "-" or
// "."), when a ":" follows it; 0 when `text` does not start with a scheme.
std::size_t urlSchemeLength(std::string_view text);

// An absolute URL: a value that keeps its text exactly as given and answers for its parts.
class NSURL {
 public:
  // A URL when `text` is an absolute one: a scheme (a letter, then letters, digits, "+", "-" or
  // "."), ":", and the rest made only of the characters a URL may hold (letters, digits,
  // - . _ ~ : / ? # [ ] @ ! $ & ' ( ) * + , ; =) and %XX escapes, with at most one "#". Anything
  // else (no scheme, blanks, quotes, non-ASCII bytes, a broken escape) gives no value.
  static std::optional<NSURL> URLWithString(std::string_view text);

  const std::string& absoluteString() const { return text_; }
  // As written; schemes compare without regard to case.
  const std::string& scheme() const { return scheme_; }
  // The host of the "//" part, as written, without user information or port (an IP-literal keeps
  // its brackets). No value when the URL has no "//" part or its host is empty.
  const std::optional<std::string>& host() const { return host_; }
  // The text between "?" and "#", as written; no value when there is no "?".
  const std::optional<std::string>& query() const { return query_; }
  // The query split at "&", in order; empty pieces are skipped, and so is a piece whose name or
  // value is not valid percent-encoded UTF-8.
  std::vector<NSURLQueryItem> queryItems() const;

  friend bool operator==(const NSURL& a, const NSURL& b) { return a.text_ == b.text_; }

 private:
  NSURL() = default;

  std::string text_;
  std::string scheme_;
  std::optional<std::string> host_;
  std::optional<std::string> query_;
};

}  // namespace platform
