#include "platform/foundation/URLRedaction.h"

#include <algorithm>
#include <cctype>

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

}  // namespace

std::string redactedURL(std::string_view url) {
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
