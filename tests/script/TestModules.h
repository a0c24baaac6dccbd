#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/script/EventEmitter.h"
#include "platform/script/NativeModule.h"

// A module that the test bundles call; every bridge in this test program has one.
class ScriptProbe : public platform::NativeModule {
 public:
  ScriptProbe();
  nlohmann::json constantsToExport() override;

  // The last promise pair that hold() kept, for settling from the test.
  static std::optional<std::pair<platform::PromiseResolve, platform::PromiseReject>> takeHeld();
  static std::atomic<int> notes;

 private:
  void echo(nlohmann::json value, platform::PromiseResolve resolve, platform::PromiseReject reject);
  void add(double a, long long b, platform::PromiseResolve resolve, platform::PromiseReject reject);
  void fail(std::string code, std::string message, long long number,
            platform::PromiseResolve resolve, platform::PromiseReject reject);
  void settleTwice(platform::PromiseResolve resolve, platform::PromiseReject reject);
  void greet(std::optional<std::string> name, platform::PromiseResolve resolve,
             platform::PromiseReject reject);
  void note(std::string text);
  void hold(platform::PromiseResolve resolve, platform::PromiseReject reject);
};

// An event module whose hooks the tests count.
class ScriptProbeEmitter : public platform::ScriptEventEmitter {
 public:
  std::vector<std::string> supportedEvents() override { return {"tick", "tock"}; }
  void startObserving() override { ++starts; }
  void stopObserving() override { ++stops; }
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
};
