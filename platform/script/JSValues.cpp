/*
 * Thin helpers over JavaScriptCore's C API. String owns a JSStringRef and releases it once. The
 * free functions convert between JS values, UTF-8 strings and nlohmann JSON, and report a thrown
 * exception as no value. property and makeError fall back to undefined or a plain Error instead of
 * passing failure on. describeException formats a thrown value with its source and line for the
 * console.
 */
#include "platform/script/JSValues.h"
#include "platform/foundation/JSONLimits.h"

#include <cmath>
#include <vector>

namespace platform::js {

// The text is read through c_str(), so a std::string with an embedded NUL is cut at that NUL.
String::String(const std::string& utf8) : ref_(JSStringCreateWithUTF8CString(utf8.c_str())) {}

String::~String() {
  if (ref_) JSStringRelease(ref_);
}

std::string String::utf8() const {
  if (!ref_) return {};
  std::vector<char> buffer(JSStringGetMaximumUTF8CStringSize(ref_));
  size_t written = JSStringGetUTF8CString(ref_, buffer.data(), buffer.size());
  // written counts the terminating NUL, which is dropped here: "abc" gives written 4 and a 3-byte
  // string. A result of 0 gives an empty string.
  return written > 0 ? std::string(buffer.data(), written - 1) : std::string();
}

std::optional<std::string> toString(JSContextRef ctx, JSValueRef value) {
  JSValueRef exception = nullptr;
  JSStringRef s = JSValueToStringCopy(ctx, value, &exception);
  // A string returned alongside an exception is still released before giving up.
  if (!s || exception) {
    if (s) JSStringRelease(s);
    return std::nullopt;
  }
  // The temporary String adopts the copy and releases it when the expression ends.
  return String(s).utf8();
}

std::optional<nlohmann::json> toJSON(JSContextRef ctx, JSValueRef value) {
  JSValueRef exception = nullptr;
  // An indent of 0 gives compact JSON. Values that JSON leaves out at the top come back as a null
  // string.
  JSStringRef s = JSValueCreateJSONString(ctx, value, 0, &exception);
  if (!s || exception) {
    if (s) JSStringRelease(s);
    return std::nullopt;
  }
  // A value nested past the limit is refused like one that has no JSON form.
  auto parsed = platform::parseJSONWithinLimits(String(s).utf8());
  // is_discarded marks text that failed to parse or went past the nesting limit.
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

JSValueRef fromJSON(JSContextRef ctx, const nlohmann::json& value) {
  // JSON null maps straight to JS null without a parse.
  if (value.is_null()) return JSValueMakeNull(ctx);
  // Compact output with non-ASCII kept as UTF-8. error_handler_t::replace turns invalid UTF-8 into
  // U+FFFD instead of throwing.
  String text(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  JSValueRef v = JSValueMakeFromJSONString(ctx, text.get());
  // If JavaScriptCore cannot parse the text, JS null is returned, so callers always get a value.
  return v ? v : JSValueMakeNull(ctx);
}

JSValueRef makeString(JSContextRef ctx, const std::string& utf8) {
  String s(utf8);
  return JSValueMakeString(ctx, s.get());
}

JSValueRef property(JSContextRef ctx, JSObjectRef object, const char* name) {
  String key(name);
  JSValueRef exception = nullptr;
  JSValueRef v = JSObjectGetProperty(ctx, object, key.get(), &exception);
  // A throwing getter and a missing result both read as undefined, so callers test the value's
  // type rather than look for an exception.
  return exception || !v ? JSValueMakeUndefined(ctx) : v;
}

void setProperty(JSContextRef ctx, JSObjectRef object, const char* name, JSValueRef value) {
  String key(name);
  // The null exception slot discards anything a setter throws.
  JSObjectSetProperty(ctx, object, key.get(), value, kJSPropertyAttributeNone, nullptr);
}

JSObjectRef makeError(JSContextRef ctx, const std::string& message, const char* constructor) {
  JSValueRef args[] = {makeString(ctx, message)};
  JSObjectRef global = JSContextGetGlobalObject(ctx);
  // The constructor is looked up by global name, for example "TypeError", so the context's own
  // error classes are used.
  JSValueRef ctor = property(ctx, global, constructor);
  if (JSValueIsObject(ctx, ctor)) {
    JSValueRef exception = nullptr;
    JSObjectRef made =
        JSObjectCallAsConstructor(ctx, JSValueToObject(ctx, ctor, nullptr), 1, args, &exception);
    // Falls back to a plain Error when the global is not an object or construction throws.
    if (made && !exception) return made;
  }
  return JSObjectMakeError(ctx, 1, args, nullptr);
}

std::string describeException(JSContextRef ctx, JSValueRef exception) {
  std::string text = toString(ctx, exception).value_or("an exception that cannot be printed");
  std::string where;
  if (JSValueIsObject(ctx, exception)) {
    JSObjectRef object = JSValueToObject(ctx, exception, nullptr);
    JSValueRef source = property(ctx, object, "sourceURL");
    JSValueRef line = property(ctx, object, "line");
    if (JSValueIsString(ctx, source)) {
      where = toString(ctx, source).value_or("");
      if (JSValueIsNumber(ctx, line)) {
        double n = JSValueToNumber(ctx, line, nullptr);
        if (std::isfinite(n)) where += ":" + std::to_string(static_cast<long long>(n));
      }
    }
  }
  return "Script error: " + text + (where.empty() ? "" : " (" + where + ")");
}

}  // namespace platform::js
