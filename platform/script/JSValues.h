#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// Small conversions between JavaScriptCore values and native values. JS thread only: every
// function here takes the context of the calling thread's bridge.
namespace platform::js {

// Owns a JSStringRef.
class String {
 public:
  explicit String(const std::string& utf8);
  explicit String(JSStringRef adopted) : ref_(adopted) {}
  ~String();
  String(const String&) = delete;
  String& operator=(const String&) = delete;
  JSStringRef get() const { return ref_; }
  std::string utf8() const;

 private:
  JSStringRef ref_;
};

// String(value) as the script would write it; no value when the conversion throws.
std::optional<std::string> toString(JSContextRef ctx, JSValueRef value);
// The value as JSON (JSON.stringify rules); no value when it cannot be (a cycle, a BigInt, or a
// value JSON leaves out, such as undefined or a function at the top).
std::optional<nlohmann::json> toJSON(JSContextRef ctx, JSValueRef value);
// The JS value of a JSON value.
JSValueRef fromJSON(JSContextRef ctx, const nlohmann::json& value);

JSValueRef makeString(JSContextRef ctx, const std::string& utf8);
JSValueRef property(JSContextRef ctx, JSObjectRef object, const char* name);
void setProperty(JSContextRef ctx, JSObjectRef object, const char* name, JSValueRef value);
JSObjectRef makeError(JSContextRef ctx, const std::string& message, const char* constructor);

// "Script error: <String(exception)> (<source>:<line>)" for the console.
std::string describeException(JSContextRef ctx, JSValueRef exception);

}  // namespace platform::js
