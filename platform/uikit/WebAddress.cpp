/*
 * Splits addresses into scheme, authority, path, query and fragment as written, and resolves page
 * references against a page address. A reference with its own scheme passes through unchanged.
 * Otherwise the target takes the base's scheme, then takes authority, path and query part by part
 * from the reference or the base. Dot segments are removed from the resulting path.
 */
#include "platform/uikit/WebAddress.h"

#include <cctype>
#include <vector>

#include "platform/foundation/NSURL.h"

namespace platform::web {

namespace {

// Removes "." and ".." segments.
std::string removeDotSegments(std::string_view path) {
  std::vector<std::string> out;
  bool absolute = !path.empty() && path[0] == '/';
  std::size_t pos = absolute ? 1 : 0;
  bool trailingSlash = false;
  // The loop runs while pos equals the size too, so a trailing slash yields an empty last segment;
  // that segment is kept and its slash survives the join, as in "/a/c/" giving "/a/c/".
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(pos, end - pos);
    bool last = end == path.size();
    if (segment == ".") {
      trailingSlash = last;
    } else if (segment == "..") {
      // A ".." with nothing left to drop is discarded, so "/../x" gives "/x".
      if (!out.empty()) out.pop_back();
      trailingSlash = last;
    } else {
      out.emplace_back(segment);
      trailingSlash = false;
    }
    pos = end + 1;
  }
  std::string result = absolute ? "/" : "";
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0) result += '/';
    result += out[i];
  }
  // A final "." or ".." names a directory, so "/a/b/.." gives "/a/"; an empty last segment already
  // ends the result with a slash.
  if (trailingSlash && !out.empty() && !out.back().empty()) result += '/';
  return result;
}

std::string mergePaths(const AddressParts& base, std::string_view relative) {
  if (base.authority && base.path.empty()) return "/" + std::string(relative);
  std::size_t slash = base.path.rfind('/');
  if (slash == std::string::npos) return std::string(relative);
  return base.path.substr(0, slash + 1) + std::string(relative);
}

// Bytes up to the space character are trimmed from both ends; inside, only tab, LF and CR are
// dropped, so inner spaces stay.
std::string cleanReference(std::string_view reference) {
  std::size_t begin = 0, end = reference.size();
  while (begin < end && static_cast<unsigned char>(reference[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(reference[end - 1]) <= ' ') --end;
  std::string out;
  for (char c : reference.substr(begin, end - begin)) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

}  // namespace

// The fragment is cut before the query, so a '?' after '#' stays in the fragment. An authority
// exists only when the rest starts with "//", and it ends at the next '/'.
AddressParts splitAddress(std::string_view s) {
  AddressParts parts;
  if (std::size_t n = urlSchemeLength(s); n > 0) {
    parts.scheme = std::string(s.substr(0, n));
    s.remove_prefix(n + 1);
  }
  if (std::size_t hash = s.find('#'); hash != std::string_view::npos) {
    parts.fragment = std::string(s.substr(hash + 1));
    s = s.substr(0, hash);
  }
  if (std::size_t q = s.find('?'); q != std::string_view::npos) {
    parts.query = std::string(s.substr(q + 1));
    s = s.substr(0, q);
  }
  if (s.substr(0, 2) == "//") {
    s.remove_prefix(2);
    std::size_t slash = s.find('/');
    parts.authority = std::string(s.substr(0, slash));
    s = slash == std::string_view::npos ? std::string_view() : s.substr(slash);
  }
  parts.path = std::string(s);
  return parts;
}

std::string joinAddress(const AddressParts& parts) {
  std::string out;
  if (parts.scheme) out += *parts.scheme + ":";
  if (parts.authority) out += "//" + *parts.authority;
  out += parts.path;
  if (parts.query) out += "?" + *parts.query;
  if (parts.fragment) out += "#" + *parts.fragment;
  return out;
}

std::optional<std::string> schemeOf(std::string_view address) {
  std::size_t n = urlSchemeLength(address);
  if (n == 0) return std::nullopt;
  std::string scheme(address.substr(0, n));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

std::string resolveAddress(std::string_view base, std::string_view reference) {
  std::string ref = cleanReference(reference);
  // A reference with a scheme returns only cleaned, without dot-segment removal.
  if (urlSchemeLength(ref) > 0) return ref;
  AddressParts b = splitAddress(base);
  AddressParts r = splitAddress(ref);
  AddressParts t;
  t.scheme = b.scheme;
  t.fragment = r.fragment;
  if (r.authority) {
    t.authority = r.authority;
    t.path = removeDotSegments(r.path);
    t.query = r.query;
  } else {
    t.authority = b.authority;
    if (r.path.empty()) {
      t.path = b.path;
      t.query = r.query ? r.query : b.query;
    } else {
      t.path = removeDotSegments(r.path[0] == '/' ? r.path : mergePaths(b, r.path));
      t.query = r.query;
    }
  }
  if (t.authority && t.path.empty()) t.path = "/";
  return joinAddress(t);
}

std::string replaceQuery(std::string_view address, std::string_view query) {
  AddressParts parts = splitAddress(address);
  parts.fragment.reset();
  parts.query = std::string(query);
  return joinAddress(parts);
}

}  // namespace platform::web
