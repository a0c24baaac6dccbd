#pragma once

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
std::string describe(const nlohmann::json& value);

}  // namespace platform
