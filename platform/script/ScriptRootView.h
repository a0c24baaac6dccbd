#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/script/ScriptBridge.h"
#include "platform/uikit/UIView.h"

namespace platform {

// The view the script's UI lives in. Making one starts a bridge that loads the bundle at
// `bundleURL` and runs the app registered under `moduleName` with the initial properties and
// launch options (see ScriptBridge). The view keeps the bridge for as long as it lives.
// Make it with std::make_shared on the main thread.
class ScriptRootView : public UIView {
 public:
  ScriptRootView(std::optional<std::string> bundleURL, std::string moduleName,
                 nlohmann::json initialProperties, nlohmann::json launchOptions);

  const std::string& moduleName() const { return bridge_->moduleName(); }
  const std::shared_ptr<ScriptBridge>& bridge() const { return bridge_; }

 private:
  std::shared_ptr<ScriptBridge> bridge_;
};

}  // namespace platform
