/*
 * Finds resources in a bundle folder, reads Info.json through the JSON depth limits, and loads
 * strings tables with a hand-written parser. The main bundle is a process-wide shared_ptr kept in
 * a static slot under its own mutex. mainBundle creates it on first use unless setMainBundlePath
 * has already replaced it. A replacement leaves callers that still hold the old bundle with the
 * old one. localizedStringForKey goes through table(), which reads and parses "<name>.strings"
 * once per bundle and caches the result, or an empty map when the file is missing or malformed.
 */
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/JSONLimits.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/foundation/Console.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/RegularFile.h"

namespace platform {
namespace {

// Function-local statics are built on first call, so the slot and its mutex exist whatever order
// static objects in other files start in.
std::mutex& mainBundleMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<NSBundle>& mainBundleSlot() {
  static std::shared_ptr<NSBundle> bundle;
  return bundle;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A resource's text; none when it is missing, or is no file to read (said on the console).
std::optional<std::string> readFile(const std::string& path) {
  auto read = readRegularFile(path, NSBundle::kMaxResourceBytes);
  // A missing file is not logged, since callers treat it as absent: an empty table, an empty info
  // object.
  if (!read.text && read.error != ENOENT) {
    NSLog("NSBundle: cannot read " + path + ": " + read.why);
  }
  return std::move(read.text);
}

std::string defaultMainBundlePath() {
  std::string exe(4096, '\0');
  // readlink writes no terminating NUL, and a result that fills the whole buffer may be truncated,
  // so that case falls back to a relative folder.
  const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= exe.size()) return "Halvane.app";
  exe.resize(static_cast<std::size_t>(n));
  const auto slash = exe.rfind('/');
  return (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) + "/Halvane.app";
}

// Encodes a code point as one to four UTF-8 bytes. Callers pass at most 0x10FFFF. Example: 0xE9
// gives 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
void appendUTF8(std::string& out, unsigned codePoint) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

// A hand-written recursive-descent reader for "key" = "value"; entries. It tracks the line so that
// whoever edits a table learns where it went wrong.
class StringsParser {
 public:
  explicit StringsParser(std::string_view text) : text_(text) {
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;  // a byte-order mark some editors write
  }

  // Each entry is a key, '=', a value and ';', with blanks and comments allowed between tokens.
  // Reaching the end of the text between entries ends with success, so empty text gives an empty
  // table. A repeated key keeps its last value.
  std::optional<std::map<std::string, std::string>> parse(std::string* error) {
    std::map<std::string, std::string> table;
    for (;;) {
      // Fails only on an unterminated block comment.
      if (!skipBlanksAndComments()) return fail(error);
      if (pos_ >= text_.size()) return table;
      auto key = quoted("key");
      if (!key) return fail(error);
      if (!skipBlanksAndComments()) return fail(error);
      if (!expect('=', "expected '=' after key")) return fail(error);
      if (!skipBlanksAndComments()) return fail(error);
      auto value = quoted("value");
      if (!value) return fail(error);
      if (!skipBlanksAndComments()) return fail(error);
      if (!expect(';', "expected ';' after value")) return fail(error);
      table[std::move(*key)] = std::move(*value);
    }
  }

 private:
  // Formats the stored line and message and returns nullopt, so callers can write `return
  // fail(error)`. A null error pointer only drops the message.
  std::nullopt_t fail(std::string* error) {
    if (error) *error = "line " + std::to_string(errorLine_) + ": " + message_;
    return std::nullopt;
  }

  // Returns false so bool helpers can return it directly.
  bool setError(int line, std::string message) {
    errorLine_ = line;
    message_ = std::move(message);
    return false;
  }

  bool expect(char c, const char* message) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return setError(line_, message);
  }

  bool skipBlanksAndComments() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '\n') {
        ++line_;
        ++pos_;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++pos_;
      } else if (text_.substr(pos_).starts_with("//")) {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else if (text_.substr(pos_).starts_with("/*")) {
        // The error names the line where the comment opened. Newlines inside it are still counted
        // so that later errors report the right line.
        const int startLine = line_;
        const auto end = text_.find("*/", pos_ + 2);
        if (end == std::string_view::npos) return setError(startLine, "unterminated comment");
        for (std::size_t i = pos_; i < end; ++i) line_ += text_[i] == '\n';
        pos_ = end + 2;
      } else {
        return true;
      }
    }
    return true;
  }

  // Raw newlines are allowed inside the quotes and are counted. UTF-8 is checked on the decoded
  // text when the closing quote arrives, which covers both raw bytes and bytes produced by
  // escapes. An unterminated string is reported at the line where it opened.
  std::optional<std::string> quoted(const char* what) {
    if (pos_ >= text_.size() || text_[pos_] != '"') {
      setError(line_, std::string("expected a quoted ") + what);
      return std::nullopt;
    }
    const int startLine = line_;
    ++pos_;
    std::string out;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') {
        if (!isValidUTF8(out)) {
          setError(startLine, std::string("the ") + what + " is not valid UTF-8");
          return std::nullopt;
        }
        return out;
      }
      if (c == '\n') ++line_;
      if (c != '\\') {
        out += c;
        continue;
      }
      // A backslash as the last byte leaves the loop and is reported as unterminated.
      if (pos_ >= text_.size()) break;
      const char escaped = text_[pos_++];
      switch (escaped) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '\'':
          out += '\'';
          break;
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        case 'u':
        case 'U':
          if (!unicodeEscape(out)) return std::nullopt;
          break;
        default:
          setError(line_, std::string("unknown escape '\\") + escaped + "'");
          return std::nullopt;
      }
    }
    setError(startLine, std::string("unterminated ") + what);
    return std::nullopt;
  }

  // Reads exactly four hex digits of either case and advances only when all four are valid.
  // Example: "00e9" gives 233.
  std::optional<unsigned> hex4() {
    if (pos_ + 4 > text_.size()) return std::nullopt;
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_ + static_cast<std::size_t>(i)];
      unsigned digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<unsigned>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
      value = value * 16 + digit;
    }
    pos_ += 4;
    return value;
  }

  // \uXXXX, with a following \uXXXX low half for characters beyond the basic plane.
  bool unicodeEscape(std::string& out) {
    auto unit = hex4();
    if (!unit) return setError(line_, "expected four hex digits after \\u");
    unsigned codePoint = *unit;
    if (codePoint >= 0xDC00 && codePoint <= 0xDFFF) {
      return setError(line_, "\\u escape of a lone low surrogate");
    }
    if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
      if (!text_.substr(pos_).starts_with("\\u") && !text_.substr(pos_).starts_with("\\U")) {
        return setError(line_, "\\u escape of a high surrogate without its low half");
      }
      pos_ += 2;
      auto low = hex4();
      if (!low || *low < 0xDC00 || *low > 0xDFFF) {
        return setError(line_, "\\u escape of a high surrogate without its low half");
      }
      codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (*low - 0xDC00);
    }
    appendUTF8(out, codePoint);
    return true;
  }

  // A view into the caller's text. parseStringsTable keeps that text alive for the whole parse.
  std::string_view text_;
  std::size_t pos_ = 0;
  int line_ = 1;
  int errorLine_ = 0;
  std::string message_;
};

}  // namespace

std::optional<std::map<std::string, std::string>> parseStringsTable(const std::string& text,
                                                                    std::string* error) {
  return StringsParser(text).parse(error);
}

std::shared_ptr<NSBundle> NSBundle::mainBundle() {
  std::lock_guard lock(mainBundleMutex());
  auto& slot = mainBundleSlot();
  // Built lazily, so a path set before first use is the only one ever opened.
  if (!slot) slot = std::make_shared<NSBundle>(defaultMainBundlePath());
  return slot;
}

void NSBundle::setMainBundlePath(const std::string& path) {
  std::lock_guard lock(mainBundleMutex());
  mainBundleSlot() = std::make_shared<NSBundle>(path);
}

std::shared_ptr<NSBundle> NSBundle::bundleWithPath(const std::string& path) {
  // Only this factory checks the folder. mainBundle and the constructor accept a folder that does
  // not exist.
  if (!isDirectory(path)) return nullptr;
  return std::make_shared<NSBundle>(path);
}

NSBundle::NSBundle(std::string path) : path_(std::move(path)) {}

std::optional<std::string> NSBundle::pathForResource(const std::string& name,
                                                     const std::string& ext) const {
  std::string path = path_ + "/" + name;
  // An empty extension uses the name as it stands. exists() accepts folders as well as files.
  if (!ext.empty()) path += "." + ext;
  if (!exists(path)) return std::nullopt;
  return path;
}

std::string NSBundle::localizedStringForKey(const std::string& key,
                                            const std::optional<std::string>& value,
                                            const std::string& tableName) const {
  const auto& entries = table(tableName.empty() ? "Localizable" : tableName);
  if (auto it = entries.find(key); it != entries.end()) return it->second;
  // Fallback order: table entry, then a non-empty value, then the key.
  if (value && !value->empty()) return *value;
  return key;
}

nlohmann::json NSBundle::infoDictionary() const {
  auto text = readFile(path_ + "/Info.json");
  if (!text) return nlohmann::json::object();
  auto parsed = parseJSONWithinLimits(*text);
  // Valid JSON that is not an object, such as an array, also gives the empty object.
  if (parsed.is_discarded() || !parsed.is_object()) return nlohmann::json::object();
  return parsed;
}

// The lock is held across reading and parsing, so first calls from several threads read a table
// only once. The entry is created before reading, so a missing or malformed file is cached as
// empty and neither read nor logged again.
const std::map<std::string, std::string>& NSBundle::table(const std::string& name) const {
  std::lock_guard lock(mutex_);
  // Entries are only ever added, so a reference handed out stays valid for the bundle's life.
  if (auto it = tables_.find(name); it != tables_.end()) return it->second;
  auto& entries = tables_[name];
  const std::string path = path_ + "/" + name + ".strings";
  if (auto text = readFile(path)) {
    std::string error;
    if (auto parsed = parseStringsTable(*text, &error)) {
      entries = std::move(*parsed);
    } else {
      NSLog("NSBundle: cannot read strings table " + path + ": " + error);
    }
  }
  return entries;
}

}  // namespace platform
