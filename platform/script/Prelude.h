#pragma once

namespace platform {

// The script that sets up the bundle's global environment before the bundle runs: console,
// setTimeout and clearTimeout, NativeModules, NativeEventEmitter and AppRegistry. It evaluates to
// a function taking the bridge's native hooks and the module table, which returns the two entry
// points the bridge calls: dispatchEvent(module, event[, body]) and runApplication(name, params).
extern const char* const kScriptPrelude;

}  // namespace platform
