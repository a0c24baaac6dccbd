/*
 * Gives fuzz targets a once-per-process setup and a scripted HTTP responder. setUpProcess binds
 * the main run loop, makes a private data directory that the environment and user defaults point
 * at, and arranges its removal at exit; clearDataDirectory empties it between inputs.
 * ScriptedResponder hands out its replies to transfers in start order, posting each answer to the
 * main loop. RespondingScope installs the responder, pump drives the loop until the transfers are
 * answered, and the destructor uninstalls the responder and resets the loop.
 */
#include "fuzz/FuzzSupport.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/foundation/RunLoop.h"

namespace fuzzsupport {
namespace {

// A function-local static exists from the first call, including the call from the exit handler; it
// stays empty until setUpProcess fills it.
std::string& directory() {
  static std::string dir;
  return dir;
}

platform::HTTPError transportError(long code, const std::string& url) {
  platform::HTTPError error;
  error.code = code;
  error.userInfo["NSLocalizedDescription"] = "no answer";
  error.userInfo["NSErrorFailingURLStringKey"] = url;
  return error;
}

// A status line, headers and a body, as the "HTTP/" form of a scripted reply writes them.
platform::HTTPResponse parseReply(const std::string& text, const std::string& url) {
  // Example: "HTTP/1.1 302\nLocation: /a\n\nbody" gives status 302, a header ("Location", "/a")
  // and the body "body".
  platform::HTTPResponse response;
  response.url = url;
  std::size_t lineEnd = text.find('\n');
  std::string statusLine = text.substr(0, lineEnd);
  auto blank = statusLine.find(' ');
  // atol skips the leading space and stops at the first non-digit, so "HTTP/1.1 302 Found" gives
  // 302; a status line without a space gives 200.
  response.statusCode = blank == std::string::npos ? 200 : std::atol(statusLine.c_str() + blank);
  std::size_t at = lineEnd == std::string::npos ? text.size() : lineEnd + 1;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    // Stripping the trailing carriage return lets CRLF replies parse like LF ones.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    at = end + 1;
    if (line.empty()) break;
    auto colon = line.find(':');
    // Lines without a colon are skipped, not treated as the end of the headers.
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    // Only one leading space is removed from the value.
    if (!value.empty() && value.front() == ' ') value.erase(0, 1);
    response.headers.emplace_back(line.substr(0, colon), value);
  }
  // A body exists only when text follows a blank line; without one, every line is read as a
  // header.
  if (at < text.size()) response.body = text.substr(at);
  return response;
}

}  // namespace

void setUpProcess() {
  static std::once_flag once;
  // Targets call this on every input, but the setup runs only the first time.
  std::call_once(once, [] {
    platform::RunLoop::main().bindToCurrentThread();
    // tmpfs when there is one: the stores fsync every save.
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string dir = std::string(base) + "/halvane-fuzz-XXXXXX";
    // mkdtemp fills in the XXXXXX in place, which is why dir.data() is passed.
    if (!mkdtemp(dir.data())) fail("cannot make a data directory");
    directory() = dir;
    setenv("HALVANE_DATA_DIR", dir.c_str(), 1);
    platform::NSUserDefaults::setDataDirectory(dir);
    platform::NSBundle::setMainBundlePath(HALVANE_SDK_RESOURCES);
    // The directory goes with the process, whichever way it ends normally.
    std::atexit([] {
      clearDataDirectory();
      // rmdir only removes an empty directory, so the files are cleared first.
      rmdir(directory().c_str());
    });
  });
}

const std::string& dataDirectory() {
  return directory();
}

void clearDataDirectory() {
  DIR* dir = opendir(directory().c_str());
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    unlink((directory() + "/" + name).c_str());
  }
  closedir(dir);
}

std::vector<std::string> split(const std::uint8_t* data, std::size_t size, char separator) {
  // Starting with one empty piece means n separators always give n+1 pieces. For example, "a\0\0b"
  // gives "a", "", "b", and empty input gives a single "".
  std::vector<std::string> pieces(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (static_cast<char>(data[i]) == separator) {
      pieces.emplace_back();
    } else {
      pieces.back().push_back(static_cast<char>(data[i]));
    }
  }
  return pieces;
}

ScriptedResponder::ScriptedResponder(std::vector<std::string> replies)
    : replies_(replies.begin(), replies.end()) {}

void ScriptedResponder::start(
    std::uint64_t id, platform::HTTPRequest request,
    std::function<void(const platform::HTTPResponse*, const platform::HTTPError*)> completion) {
  // started_ never decreases, which lets pump use it to bound the total number of transfers.
  ++outstanding_;
  ++started_;
  std::optional<std::string> reply;
  // The reply is claimed when the transfer starts, so replies match transfers in start order, and
  // a cancelled transfer still uses up its reply.
  if (!replies_.empty()) {
    reply = std::move(replies_.front());
    replies_.pop_front();
  }
  // Answered from the main loop, as the network answers: never inside the call that started it.
  platform::RunLoop::main().post([this, id, url = request.url, reply = std::move(reply),
                                  completion = std::move(completion)] {
    // The counter drops before the completion runs, so a transfer the completion starts is counted
    // before pump checks again.
    --outstanding_;
    // Cancellation is checked first and the id's mark is erased as it is reported.
    if (cancelled_.erase(id) > 0) {
      auto error = transportError(platform::kHTTPErrorCancelled, url);
      completion(nullptr, &error);
    } else if (!reply) {
      auto error = transportError(platform::kHTTPErrorCannotConnectToHost, url);
      completion(nullptr, &error);
    } else if (!reply->empty() && reply->front() == '!') {
      static const long kCodes[] = {
          platform::kHTTPErrorTimedOut, platform::kHTTPErrorNetworkConnectionLost,
          platform::kHTTPErrorSecureConnectionFailed, platform::kHTTPErrorDataLengthExceedsMaximum};
      // The next byte, taken modulo 4, picks one of the four codes. For example, "!A" is 65 % 4 =
      // 1, which gives connection lost; a bare "!" gives 0, which means timed out.
      const auto pick = reply->size() > 1 ? static_cast<unsigned char>((*reply)[1]) : 0;
      auto error = transportError(kCodes[pick % 4], url);
      completion(nullptr, &error);
    } else if (reply->rfind("HTTP/", 0) == 0) {
      auto response = parseReply(*reply, url);
      completion(&response, nullptr);
    } else {
      platform::HTTPResponse response;
      response.statusCode = 200;
      response.url = url;
      response.body = *reply;
      completion(&response, nullptr);
    }
  });
}

void ScriptedResponder::cancel(std::uint64_t id) {
  cancelled_.insert(id);
}

RespondingScope::RespondingScope(std::shared_ptr<ScriptedResponder> responder)
    : responder_(std::move(responder)) {
  platform::HTTPTransport::setResponder(responder_);
}

RespondingScope::~RespondingScope() {
  platform::HTTPTransport::setResponder(nullptr);
  // Resetting the loop drops answers still queued, whose lambdas point at the responder, so none
  // of them runs after the scope ends.
  platform::RunLoop::main().reset();
}

void RespondingScope::pump(std::size_t maxTransfers) {
  auto& loop = platform::RunLoop::main();
  // With the default of 64, the loop stops once the 65th transfer has started, even if answers are
  // still pending.
  while (responder_->outstanding() > 0 && responder_->started() <= maxTransfers) {
    loop.runUntil([&] { return responder_->outstanding() == 0; }, 10);
    // What the last answers posted for the next turn (and timers due at once).
    loop.runFor(0.001);
  }
}

void fail(std::string_view what) {
  std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  // abort skips atexit handlers, so a failing input leaves the data directory in place.
  std::abort();
}

}  // namespace fuzzsupport
