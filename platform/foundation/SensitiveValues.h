#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The secret values a client of ours holds (its client secret, the tokens it keeps), so that the
// console lines we write about addresses leave them out wherever they stand, not only under a
// parameter name that says "secret" or "token".
//
// Each value sits in a slot of its holder: holding a new value in a slot replaces the old one
// (a refreshed token replaces the one it supersedes), so the list stays as short as what is held
// now, and a holder that goes releases all of its slots.
//
// A value shorter than kMinimumSensitiveLength bytes is not kept (the slot is emptied instead).
// The credentials the identity service issues are far longer than that; hunting for a short text
// in a console line would cut up ordinary words, host names and numbers that the line needs to
// say which request it is about, while hiding nothing worth hiding.
//
// Threads: any; every operation is one step under one lock.
inline constexpr std::size_t kMinimumSensitiveLength = 8;

// Holds `value` in the slot `slot` of `holder`; none (or a short value) empties the slot.
void holdSensitiveValue(const void* holder, std::string_view slot,
                        const std::optional<std::string>& value);
// Empties every slot of `holder`.
void releaseSensitiveValues(const void* holder);
// Every value held now, each once, the longest first (so that a value that holds another one is
// found whole).
std::vector<std::string> sensitiveValues();

}  // namespace platform
