/*
 * Building the view builds its bridge from the bundle location, module name, initial properties
 * and launch options, which starts the script at once.
 */
#include "platform/script/ScriptRootView.h"

namespace platform {

ScriptRootView::ScriptRootView(std::optional<std::string> bundleURL, std::string moduleName,
                               nlohmann::json initialProperties, nlohmann::json launchOptions)
    : bridge_(std::make_shared<ScriptBridge>(std::move(bundleURL), std::move(moduleName),
                                             std::move(initialProperties),
                                             std::move(launchOptions))) {}

}  // namespace platform
