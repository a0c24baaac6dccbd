#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A form field name or value: every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~) becomes
// %XX (upper-case hex), so ":", "/", "?", "&", "=", "+", "," and a blank are all escaped.
std::string percentEncodeFormField(std::string_view text);

// A whole address: bytes that may not stand in a URL (blanks, quotes, "<", ">", non-ASCII bytes,
// control bytes, "%" not followed by two hex digits...) become %XX; the URL's own delimiters
// (: / ? # [ ] @ ! $ & ' ( ) * + , ; =) and existing %XX escapes stay as they are.
std::string percentEncodeURL(std::string_view text);

// %XX sequences decoded ("+" stays "+"). No value when an escape is malformed or the result is not
// valid UTF-8.
std::optional<std::string> percentDecodeUTF8(std::string_view text);

// Whether the bytes are valid UTF-8.
bool isValidUTF8(std::string_view bytes);

}  // namespace platform
