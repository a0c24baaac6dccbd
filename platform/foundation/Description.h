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
// containers are indented by four blanks per level; strings are quoted only when they hold a
// character outside letters, digits, "_", "$", ".", "/" and ":" (or are empty), with \" and \\
// escaped; null prints as "<null>"; booleans as 1 and 0.
std::string describe(const nlohmann::json& value);

}  // namespace platform
