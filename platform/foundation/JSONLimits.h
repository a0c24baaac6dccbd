#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace platform {

// Limits for JSON that comes from outside the process (service replies, the settings file,
// storyboards, the event socket).
//
// Building, copying, printing and destroying a JSON value recurses once per level of nesting, so
// a text nested tens of thousands deep would overflow the stack. Such a text is refused before
// any value is built: its nesting is counted by a plain scan of the text.

// The deepest nesting of arrays and objects we accept: `[]` and `{}` are one level, `[[1]]` two.
inline constexpr std::size_t kJSONMaxDepth = 256;

// Whether the arrays and objects of `text` are nested at most `maxDepth` deep. A scan that builds
// nothing and does not recurse; brackets inside strings do not count. For a text that is not JSON
// the answer only says what the count found; the parser refuses such a text anyway.
bool jsonNestingWithin(std::string_view text, std::size_t maxDepth = kJSONMaxDepth);

// Parses `text` as JSON without exceptions. A text that is not JSON (anything but blanks after
// the value, a NUL byte anywhere), or is nested deeper than `maxDepth`, gives the discarded value
// (test with is_discarded()).
nlohmann::json parseJSONWithinLimits(std::string_view text, std::size_t maxDepth = kJSONMaxDepth);

}  // namespace platform
