// `halvane-event`: hands a system event to the running Halvane app, as the phone's OS would.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/SystemEvents.h"
#include "platform/foundation/JSONLimits.h"
#include "platform/foundation/NSUserDefaults.h"

namespace {

// Printed to stdout for --help, and after the problem on stderr for a usage error.
constexpr const char* kUsage =
    "Usage: halvane-event [--data-dir DIR] KIND [ARGUMENT...]\n"
    "\n"
    "Hands a system event to the Halvane app running with that data directory, or acts on the\n"
    "screen it shows on top as a user would.\n"
    "\n"
    "  local [TEXT] [USERINFO]   a local notification with alert text and user info (JSON object)\n"
    "  remote [USERINFO]         a remote notification\n"
    "  remote-fetch [USERINFO]   a remote notification with a fetch completion handler\n"
    "  url URL                   an opened URL\n"
    "  link URL                  a universal link\n"
    "  screen                    what the screen on top shows (title, bar buttons, overlay, web "
    "page)\n"
    "  tap TITLE                 taps the bar button with that title\n"
    "  fill FORM NAME=VALUE...   types the values into the web page's form FORM and submits it\n"
    "  click LINK                follows the web page's link with that id, or else that text\n"
    "\n"
    "Prints the app's answer (JSON) and exits with 0 when the event was delivered, with 1 when "
    "the\n"
    "app refused it (a touch a user could not make) or gave no answer.\n";

// Exit status 2 marks a command-line mistake, kept apart from 1, which means the app refused or
// did not answer.
int usage(const char* problem) {
  std::fprintf(stderr, "halvane-event: %s\n\n%s", problem, kUsage);
  return 2;
}

// Text that does not parse, and JSON that is not an object (an array, a number), are both
// rejected.
std::optional<nlohmann::json> userInfo(const char* text) {
  auto value = platform::parseJSONWithinLimits(text);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  int i = 1;
  std::optional<std::string> dataDir;
  // --help is recognised only as the first argument, and --data-dir only before the kind.
  if (i < argc && std::string(argv[i]) == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (i < argc && std::string(argv[i]) == "--data-dir") {
    if (i + 1 >= argc) return usage("--data-dir needs a value");
    dataDir = argv[i + 1];
    i += 2;
  }
  if (i >= argc) return usage("no event kind given");
  std::string kind = argv[i++];
  // Counts the arguments left after the kind. For example, "local hi {}" leaves rest at 2.
  int rest = argc - i;
  nlohmann::json request = {{"kind", kind}};
  if (kind == "local") {
    if (rest > 2) return usage("too many arguments");
    // The alert text can be given without user info, but user info can only come second, after a
    // text.
    if (rest >= 1) request["alertBody"] = argv[i];
    if (rest == 2) {
      auto info = userInfo(argv[i + 1]);
      if (!info) return usage("the user info must be a JSON object");
      request["userInfo"] = *info;
    }
  } else if (kind == "remote" || kind == "remote-fetch") {
    if (rest > 1) return usage("too many arguments");
    if (rest == 1) {
      auto info = userInfo(argv[i]);
      if (!info) return usage("the user info must be a JSON object");
      request["userInfo"] = *info;
    }
  } else if (kind == "url" || kind == "link") {
    if (rest != 1) return usage("a URL is needed");
    request["url"] = argv[i];
  } else if (kind == "screen") {
    if (rest != 0) return usage("too many arguments");
  } else if (kind == "tap") {
    if (rest != 1) return usage("a button title is needed");
    request["button"] = argv[i];
  } else if (kind == "click") {
    if (rest != 1) return usage("a link id or text is needed");
    request["link"] = argv[i];
  } else if (kind == "fill") {
    // Only the form id is required. With no NAME=VALUE pairs, "fields" goes out as an empty
    // object.
    if (rest < 1) return usage("a form id is needed");
    request["form"] = argv[i];
    request["fields"] = nlohmann::json::object();
    for (int k = i + 1; k < argc; ++k) {
      // The first "=" ends the name, so a value may hold "=" itself.
      std::string field = argv[k];
      auto equals = field.find('=');
      // equals == 0 would mean an empty name, so "=x" is refused. "a=b=c" gives the name "a" and
      // the value "b=c".
      if (equals == std::string::npos || equals == 0)
        return usage("fields are given as NAME=VALUE");
      std::string name = field.substr(0, equals);
      // A repeated name would otherwise overwrite the earlier value in the JSON object without any
      // notice.
      if (request["fields"].contains(name))
        return usage(("the field " + name + " is given twice").c_str());
      request["fields"][name] = field.substr(equals + 1);
    }
  } else {
    return usage(("unknown event kind " + kind).c_str());
  }

  // The directory is set before it is read, so without --data-dir the socket path comes from the
  // same default lookup the app uses.
  if (dataDir) platform::NSUserDefaults::setDataDirectory(*dataDir);
  std::string path = platform::NSUserDefaults::dataDirectory() + "/" + kSystemEventSocketName;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must hold the path plus its terminating NUL, so a path exactly as long as the field
  // is refused too.
  if (path.size() >= sizeof(address.sun_path)) return usage("the data directory path is too long");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    std::fprintf(stderr, "halvane-event: no running app listens on %s\n", path.c_str());
    return 1;
  }
  // 30 + 10 = 40 seconds. This outlasts the app's remote-fetch wait, so a reply sent when that
  // wait ends still arrives.
  timeval timeout{static_cast<long>(kFetchWaitSeconds) + 10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  // The compact dump (indent -1) has no newlines, so the added "\n" alone ends the request line.
  // Invalid UTF-8 from argv is replaced instead of throwing.
  std::string line = request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // MSG_NOSIGNAL turns a socket the app has already closed into an error return instead of
  // SIGPIPE. A partial send counts as a failure.
  if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
    std::fprintf(stderr, "halvane-event: could not send the event\n");
    return 1;
  }
  std::string answer;
  char buffer[4096];
  ssize_t n;
  // An answer is one short line; past 1 MiB it is no answer of the app's.
  while (answer.find('\n') == std::string::npos && answer.size() < (1u << 20) &&
         (n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0) {
    // Reading stops at a newline, at 1 MiB, at end of stream, or when recv fails (a timeout
    // included).
    answer.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  // Only the part up to the first newline is parsed, or everything read if no newline came. An
  // empty read fails to parse and is reported as no answer.
  auto reply = platform::parseJSONWithinLimits(answer.substr(0, answer.find('\n')));
  if (reply.is_discarded() || !reply.is_object()) {
    std::fprintf(stderr, "halvane-event: the app gave no answer\n");
    return 1;
  }
  std::printf("%s\n", reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  auto delivered = reply.find("delivered");
  // Exit 0 needs "delivered" to be the boolean true. An {"error": ...} reply is still printed, but
  // exits with 1.
  return delivered != reply.end() && delivered->is_boolean() && delivered->get<bool>() ? 0 : 1;
}
