/*
 * Builds the message shown when a script argument does not convert to a method's parameter type.
 */
#include "platform/script/NativeModule.h"

namespace platform::script_detail {

std::string describeArgumentError(std::size_t index, const char* expected,
                                  const nlohmann::json& got) {
  // Null, and any JSON type not listed below, keeps this wording. Missing arguments arrive as
  // null.
  const char* kind = "null or undefined";
  switch (got.type()) {
    case nlohmann::json::value_t::boolean:
      kind = "a boolean";
      break;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      kind = "a number";
      break;
    case nlohmann::json::value_t::string:
      kind = "a string";
      break;
    case nlohmann::json::value_t::array:
      kind = "an array";
      break;
    case nlohmann::json::value_t::object:
      kind = "an object";
      break;
    default:
      break;
  }
  // The index is 0-based and the message is 1-based: index 0, expecting a string, given 5, gives
  // "argument 1 must be a string, got a number".
  return "argument " + std::to_string(index + 1) + " must be " + expected + ", got " + kind;
}

}  // namespace platform::script_detail
