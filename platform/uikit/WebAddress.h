#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::web {

// The parts of an absolute or relative address, as written (nothing decoded).
struct AddressParts {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

AddressParts splitAddress(std::string_view address);
std::string joinAddress(const AddressParts& parts);

// The scheme in lower case, or none when the address has no scheme.
std::optional<std::string> schemeOf(std::string_view address);

// `reference` as written in a page, resolved against the page's address. A reference that has a
// scheme of its own comes back unchanged, so a callback address keeps its exact text (and
// "https:8443/x" stays as written, which the web view refuses). Blanks
// around the reference and tabs and line breaks inside it are dropped, as browsers do.
std::string resolveAddress(std::string_view base, std::string_view reference);

// The address with its query replaced (and its fragment dropped), as a GET form submission makes.
std::string replaceQuery(std::string_view address, std::string_view query);

}  // namespace platform::web
