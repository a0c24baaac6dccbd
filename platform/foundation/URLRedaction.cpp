#include "platform/foundation/URLRedaction.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/SensitiveValues.h"

namespace platform {

namespace {

bool namesACredential(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("token") != std::string::npos || lower.find("secret") != std::string::npos ||
         lower.find("password") != std::string::npos || lower == "code";
}

// "name=value&name=value", with the values of credential names replaced.
std::string redactParameters(std::string_view parameters) {
  std::string out;
  out.reserve(parameters.size());
  while (true) {
    const auto end = std::min(parameters.find('&'), parameters.size());
    const std::string_view piece = parameters.substr(0, end);
    const auto equals = piece.find('=');
    if (equals != std::string_view::npos && namesACredential(piece.substr(0, equals))) {
      out.append(piece.substr(0, equals + 1));
      out.append(kRedacted);
    } else {
      out.append(piece);
    }
    if (end == parameters.size()) break;
    out += '&';
    parameters.remove_prefix(end + 1);
  }
  return out;
}

// One character of an address as a reader takes it: with `decode`, a "%XX" escape stands for its
// byte.
struct Unit {
  char byte;
  std::size_t begin, end;  // where it stands in the address
};

std::vector<Unit> readUnits(std::string_view url, bool decode) {
  std::vector<Unit> units;
  units.reserve(url.size());
  for (std::size_t i = 0; i < url.size();) {
    if (decode && url[i] == '%' && i + 2 < url.size() && hexDigitValue(url[i + 1]) >= 0 &&
        hexDigitValue(url[i + 2]) >= 0) {
      units.push_back(
          {static_cast<char>(hexDigitValue(url[i + 1]) * 16 + hexDigitValue(url[i + 2])), i,
           i + 3});
      i += 3;
    } else {
      units.push_back({url[i], i, i + 1});
      ++i;
    }
  }
  return units;
}

// A unit that shows the value's byte: the byte itself, escaped or not, or for a blank also the
// "+" of a form-encoded value.
bool shows(const Unit& unit, std::string_view url, char wanted) {
  if (unit.byte == wanted) return true;
  return wanted == ' ' && unit.end - unit.begin == 1 && url[unit.begin] == '+';
}

// Marks in `hidden` (one flag per byte of the address) every place where `value` stands.
void markValue(std::string_view url, const std::vector<Unit>& units, std::string_view value,
               std::vector<bool>& hidden) {
  for (std::size_t start = 0; start + value.size() <= units.size();) {
    std::size_t matched = 0;
    while (matched < value.size() && shows(units[start + matched], url, value[matched])) {
      ++matched;
    }
    if (matched < value.size()) {
      ++start;
      continue;
    }
    const auto from = static_cast<std::ptrdiff_t>(units[start].begin);
    const auto to = static_cast<std::ptrdiff_t>(units[start + matched - 1].end);
    std::fill(hidden.begin() + from, hidden.begin() + to, true);
    start += matched;
  }
}

// The address with every held sensitive value left out where it stands, written as it is or
// percent-encoded in any mix: each stretch of held text becomes one "<redacted>".
std::string withoutHeldValues(std::string_view url) {
  const auto values = sensitiveValues();
  if (values.empty()) return std::string(url);
  std::vector<bool> hidden(url.size(), false);
  // Read both ways: "%41" in an address may be the escape of "A" or, in a value inserted as it
  // is, the three characters themselves.
  for (bool decode : {true, false}) {
    const auto units = readUnits(url, decode);
    for (const auto& value : values) markValue(url, units, value, hidden);
  }
  std::string out;
  out.reserve(url.size());
  for (std::size_t i = 0; i < url.size(); ++i) {
    if (!hidden[i]) {
      out += url[i];
    } else if (i == 0 || !hidden[i - 1]) {
      out.append(kRedacted);
    }
  }
  return out;
}

}  // namespace

std::string redactedURL(std::string_view raw) {
  // Held values first: once one is gone, the "&", "=" or "#" it may hold no longer split it into
  // parameters of its own.
  const std::string held = withoutHeldValues(raw);
  const std::string_view url = held;
  const auto hash = url.find('#');
  const std::string_view beforeFragment = url.substr(0, hash);
  const auto question = beforeFragment.find('?');
  std::string out(beforeFragment.substr(0, question));
  if (question != std::string_view::npos) {
    out += '?';
    out += redactParameters(beforeFragment.substr(question + 1));
  }
  if (hash != std::string_view::npos) {
    out += '#';
    out += redactParameters(url.substr(hash + 1));
  }
  return out;
}

nlohmann::json redactedErrorUserInfo(const nlohmann::json& userInfo) {
  nlohmann::json shown = userInfo;
  if (!shown.is_object()) return shown;
  for (const char* key : {"NSErrorFailingURLStringKey", "NSErrorFailingURLKey"}) {
    auto it = shown.find(key);
    if (it != shown.end() && it->is_string()) *it = redactedURL(it->get_ref<const std::string&>());
  }
  return shown;
}

}  // namespace platform
