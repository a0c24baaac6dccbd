/*
 * Percent-encodes text for form fields and for whole addresses, decodes %XX escapes, and checks
 * UTF-8. Each encoder goes byte by byte: unreserved bytes always pass, URL delimiters pass only
 * for addresses, and every other byte goes through appendEscaped as upper-case hex. Decoding stops
 * at the first malformed escape and then checks the whole decoded result with isValidUTF8, so a
 * lone escaped continuation byte gives no value.
 */
#include "platform/foundation/PercentEncoding.h"

namespace platform {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

bool isURLDelimiter(unsigned char c) {
  switch (c) {
    case ':':
    case '/':
    case '?':
    case '#':
    case '[':
    case ']':
    case '@':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
      return true;
    default:
      return false;
  }
}

void appendEscaped(std::string& out, unsigned char c) {
  out += '%';
  // High nibble first, then low: a blank (0x20) gives "%20", the byte 0xE9 gives "%E9".
  out += kHex[c >> 4];
  out += kHex[c & 0x0F];
}

}  // namespace

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string percentEncodeFormField(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(c)) {
      out += ch;
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

namespace {

std::string encodeAddress(std::string_view text, bool keepEscapes) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (isUnreserved(c) || isURLDelimiter(c)) {
      out += text[i];
    } else if (keepEscapes && c == '%' && i + 2 < text.size() && hexDigitValue(text[i + 1]) >= 0 &&
               hexDigitValue(text[i + 2]) >= 0) {
      out += text[i];
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

}  // namespace

std::string percentEncodeURL(std::string_view text) {
  return encodeAddress(text, false);
}

std::string percentEncodeURLKeepingEscapes(std::string_view text) {
  return encodeAddress(text, true);
}

std::optional<std::string> percentDecodeUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // An escape needs two bytes after the "%": a "%" in either of the last two places has no
    // value.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexDigitValue(text[i + 1]);
    const int low = hexDigitValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // A character may span several escapes ("%C3%A9" gives C3 A9), so UTF-8 is checked only once
    // every escape is decoded.
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  if (!isValidUTF8(out)) return std::nullopt;
  return out;
}

bool isValidUTF8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  // The bound check makes a sequence cut short at the end fail instead of reading past the bytes.
  auto isContinuation = [&](std::size_t k) { return k < n && (at(k) & 0xC0) == 0x80; };
  while (i < n) {
    const unsigned char c = at(i);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    unsigned codePoint;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      codePoint = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      codePoint = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      codePoint = c & 0x07;
    } else {
      return false;  // a stray continuation byte, an overlong lead (C0, C1) or beyond U+10FFFF
    }
    for (std::size_t k = 1; k < length; ++k) {
      if (!isContinuation(i + k)) return false;
      codePoint = (codePoint << 6) | (at(i + k) & 0x3F);
    }
    // Two-byte overlong forms are already refused by the C2 lower bound on the lead byte; this
    // catches three- and four-byte overlong forms (E0 80 80 gives 0, below 0x800), values past
    // U+10FFFF (F4 90 ...), and surrogates.
    if ((length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000) ||
        codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace platform
