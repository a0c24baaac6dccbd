#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/HTTPTransport.h"

// What the fuzz targets share: a main run loop bound to the fuzzing thread, a data directory of
// their own, and a responder that answers every HTTP transfer from the fuzz input.
namespace fuzzsupport {

// Once per process: binds the main run loop to this thread, points the user defaults at a new
// empty directory and the main bundle at the source tree's SDK resources.
void setUpProcess();
// The directory setUpProcess() made.
const std::string& dataDirectory();
// Removes every file in the data directory (what a store left behind: kept-aside copies, saves).
void clearDataDirectory();

// `data` cut at every `separator` byte.
std::vector<std::string> split(const std::uint8_t* data, std::size_t size, char separator);

// The outlet text of a reply in the fuzz input:
//   "!" then anything        a transport failure (code from the next byte)
//   "HTTP/1.1 302\n" ...     a status line, header lines "Name: value", a blank line, the body
//   anything else            a 200 reply with that body and no headers
// Once the scripted replies are used up, every further transfer fails as if nothing answered.
class ScriptedResponder : public platform::HTTPResponder {
 public:
  explicit ScriptedResponder(std::vector<std::string> replies);

  void start(std::uint64_t id, platform::HTTPRequest request,
             std::function<void(const platform::HTTPResponse*, const platform::HTTPError*)>
                 completion) override;
  void cancel(std::uint64_t id) override;

  // Transfers started and not yet answered.
  std::size_t outstanding() const { return outstanding_; }
  std::size_t started() const { return started_; }

 private:
  std::deque<std::string> replies_;
  std::set<std::uint64_t> cancelled_;
  std::size_t outstanding_ = 0;
  std::size_t started_ = 0;
};

// Installs the responder for this scope; removes it and drops whatever the run loop still holds
// when the scope ends.
class RespondingScope {
 public:
  explicit RespondingScope(std::shared_ptr<ScriptedResponder> responder);
  ~RespondingScope();
  RespondingScope(const RespondingScope&) = delete;
  RespondingScope& operator=(const RespondingScope&) = delete;

  // Runs the main loop until no transfer waits for its answer and what the answers posted has
  // run, within a bounded number of transfers (a page that refreshes itself forever stops here).
  void pump(std::size_t maxTransfers = 64);

 private:
  std::shared_ptr<ScriptedResponder> responder_;
};

// Stops the process the way a sanitizer does, so libFuzzer keeps the input as a crash.
[[noreturn]] void fail(std::string_view what);

}  // namespace fuzzsupport
