#pragma once

#include <string>

#include <nlohmann/json.hpp>

// A user's hands on the screen on top (the system event kinds "screen", "tap", "fill" and
// "click"; SystemEvents.h gives the requests and replies). Main thread only.

bool isUserAction(const std::string& kind);

// Describes the screen on top, or touches it as a user's finger would; a touch a user could not
// make is refused with {"error": text} and changes nothing.
nlohmann::json deliverUserAction(const std::string& kind, const nlohmann::json& request);
