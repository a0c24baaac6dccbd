#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/script/NativeModule.h"

namespace platform {

class BridgeCore;

// Runs one script bundle on a JavaScript engine of its own.
//
// The bridge owns one JS thread, which alone touches the engine. On construction it starts that
// thread, makes one instance of every registered native module with its method queue, loads the
// bundle from `bundleURL` (a file path, or an http(s) address of a development server), evaluates
// it and runs the app the script registered under `moduleName` with
// `AppRegistry.registerComponent(name, () => app)`, calling app({initialProps, launchOptions}).
//
// Whatever stops the script from starting (no location, an unreadable file, a failed download, a
// syntax error or exception in the bundle, no app under the name, an exception in the app) is
// reported on the console, puts the bridge in state Failed and hides the launch screen, so the
// launch does not wait for a script that will never hide it. Later script exceptions (in timers,
// event listeners or promise callbacks run by the bridge) are reported and the script goes on.
//
// Threads: construct, query and destroy from any thread but the JS thread and the modules' method
// queues. Destruction tears the engine down: values the bridge keeps are released, pending
// promises are dropped, and settlements or events arriving later are ignored.
class ScriptBridge {
 public:
  enum class State { Loading, Running, Failed, Invalidated };

  ScriptBridge(std::optional<std::string> bundleURL, std::string moduleName,
               nlohmann::json initialProperties, nlohmann::json launchOptions);
  ~ScriptBridge();
  ScriptBridge(const ScriptBridge&) = delete;
  ScriptBridge& operator=(const ScriptBridge&) = delete;

  State state() const;
  const std::string& moduleName() const { return moduleName_; }
  const std::optional<std::string>& bundleURL() const { return bundleURL_; }
  // This bridge's instance of a module class, or null.
  std::shared_ptr<NativeModule> moduleForName(const std::string& name) const;
  // Stops the script and releases the engine; the destructor does it too.
  void invalidate();

 private:
  std::optional<std::string> bundleURL_;
  std::string moduleName_;
  std::shared_ptr<BridgeCore> core_;
};

}  // namespace platform
