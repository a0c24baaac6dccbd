#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A form field name or value: every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~) becomes
// %XX (upper-case hex), so ":", "/", "?", "&", "=", "+", "," and a blank are all escaped.
std::string percentEncodeFormField(std::string_view text);

// A whole address built from raw values: bytes that may not stand in a URL (blanks, quotes, "<",
// ">", "%", non-ASCII bytes, control bytes...) become %XX; the URL's own delimiters
// (: / ? # [ ] @ ! $ & ' ( ) * + , ; =) stay as they are. Every "%" is escaped, so a value that
// holds "%41" arrives as "%41", not as "A".
std::string percentEncodeURL(std::string_view text);

// The same for an address that is already a URL, as written in a page: existing %XX escapes stay
// as they are (escaping them again would change the address); a "%" not followed by two hex
// digits still becomes "%25".
std::string percentEncodeURLKeepingEscapes(std::string_view text);

// %XX sequences decoded ("+" stays "+"). No value when an escape is malformed or the result is not
// valid UTF-8.
std::optional<std::string> percentDecodeUTF8(std::string_view text);

// The value of a hex digit of an escape, in either case; -1 for any other character.
int hexDigitValue(char c);

// Whether the bytes are valid UTF-8.
bool isValidUTF8(std::string_view bytes);

}  // namespace platform
