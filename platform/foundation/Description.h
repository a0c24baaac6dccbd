#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace platform {

// The printed description of a value in the platform's style, as its debugger and logs show it:
//   {
//       "access_token" = abc123;
//       "expires_in" = 3600;
//   }
// Dictionaries list their keys in ascending order; arrays print as ( a, b ) over lines; nested
// containers are indented by four blanks per level; strings inside containers are quoted unless
// they are made only of ASCII letters, digits, "$", ".", "/" and ":" (so "access_token" and the
// empty text are quoted), with \" \\ and line breaks and tabs escaped (\n \r \t); null prints as
// "<null>"; booleans as 1 and 0. A string on its own prints as its text.
//
// Bounded for values from outside: containers nested deeper than kJSONMaxDepth (JSONLimits.h)
// print as "{...}" or "(...)" without being entered, and a description that would grow past
// kDescriptionMaxBytes is cut there and ends with kDescriptionCut. (Indenting makes a description
// far longer than its JSON: 40 KB of nesting would otherwise print as gigabytes.)
std::string describe(const nlohmann::json& value);

inline constexpr std::size_t kDescriptionMaxBytes = 16u << 20;
inline constexpr const char* kDescriptionCut = "\n... (description cut)";

}  // namespace platform
