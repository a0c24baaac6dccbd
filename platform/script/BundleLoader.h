#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace platform {

// The largest script bundle read from a file. A real bundle is a few megabytes; anything past this
// is no bundle of ours.
inline constexpr std::size_t kMaxScriptBundleBytes = 64u << 20;

// Fetches the text of a script bundle: a file path (or a file:// address) is read at once; an
// http:// or https:// address (a development server) is downloaded with the platform's HTTP
// transport. `done` is called exactly once, with the text or with no text and a reason; for a
// download it is called on the main thread, which must be running its loop.
void loadBundle(const std::string& location,
                std::function<void(std::optional<std::string> source, std::string error)> done);

}  // namespace platform
