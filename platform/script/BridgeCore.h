#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/script/NativeModule.h"
#include "platform/script/ScriptBridge.h"

namespace platform {

// The inside of a ScriptBridge, shared with the modules and the settlement callbacks through
// weak references so that nothing calls into a bridge that has gone.
//
// Every JavaScriptCore call runs on the JS thread, which runs `loop_`. Members marked "JS thread"
// are touched only there; `mutex_` guards the rest of the mutable state.
//
// invalidate() never waits on the script: a script still running (a loop that never ends) is
// ended by the engine within kStopCheckSeconds, and the JS thread then stops.
class BridgeCore : public std::enable_shared_from_this<BridgeCore> {
 public:
  struct Config {
    std::optional<std::string> bundleURL;
    std::string moduleName;
    nlohmann::json initialProperties;
    nlohmann::json launchOptions;
  };

  // How often a running script is checked for a stop.
  static constexpr double kStopCheckSeconds = 0.1;

  static std::shared_ptr<BridgeCore> start(Config config);
  ~BridgeCore();

  void invalidate();
  ScriptBridge::State state() const;
  std::shared_ptr<NativeModule> module(const std::string& name) const;

  // Any thread. Delivers the event to the script's listeners of that module; dropped once the
  // bridge is invalidated.
  void sendEvent(const std::string& module, const std::string& event,
                 const std::optional<nlohmann::json>& body);

 private:
  struct Slot {
    std::shared_ptr<NativeModule> module;
    std::shared_ptr<DispatchQueue> queue;
    bool emitter = false;
    std::vector<std::string> events;
  };
  struct Pending {
    JSObjectRef resolve;
    JSObjectRef reject;
  };
  struct Timer {
    RunLoop::TimerId loopTimer;
    JSObjectRef callback;
  };

  explicit BridgeCore(Config config);
  bool post(Task task);
  void setState(ScriptBridge::State state);

  // JS thread.
  void run();
  bool setUp();
  void load();
  void evaluate(const std::string& source);
  void fail(const std::string& line);
  void tearDown();
  static bool shouldTerminate(JSContextRef ctx, void* core);
  JSValueRef callNative(JSContextRef ctx, size_t argc, const JSValueRef argv[],
                        JSValueRef* exception);
  JSValueRef setTimer(JSContextRef ctx, size_t argc, const JSValueRef argv[]);
  void clearTimer(std::uint64_t id);
  void fireTimer(std::uint64_t id);
  void settle(std::uint64_t id, const nlohmann::json* value, const std::string& code,
              const std::string& message, const std::optional<ScriptError>& error);
  std::string describe(JSValueRef exception) const;
  void callAndReport(JSObjectRef function, size_t argc, const JSValueRef argv[]);
  PromiseResolve resolverFor(std::uint64_t id);
  PromiseReject rejecterFor(std::uint64_t id);

  static JSValueRef nativeLog(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                              JSValueRef*);
  static JSValueRef nativeReport(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                 JSValueRef*);
  static JSValueRef nativeCall(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                               JSValueRef*);
  static JSValueRef nativeSetTimeout(JSContextRef, JSObjectRef, JSObjectRef, size_t,
                                     const JSValueRef[], JSValueRef*);
  static JSValueRef nativeClearTimeout(JSContextRef, JSObjectRef, JSObjectRef, size_t,
                                       const JSValueRef[], JSValueRef*);

  const Config config_;
  std::vector<Slot> slots_;  // fixed once started
  RunLoop loop_;
  std::thread thread_;

  mutable std::mutex mutex_;
  bool accepting_ = true;
  std::atomic<bool> stopping_{false};  // set by invalidate(); read by the engine's stop check
  ScriptBridge::State state_ = ScriptBridge::State::Loading;

  // JS thread.
  JSGlobalContextRef ctx_ = nullptr;
  JSObjectRef dispatchEvent_ = nullptr;
  JSObjectRef runApplication_ = nullptr;
  std::map<std::uint64_t, Pending> pending_;
  std::map<std::uint64_t, Timer> timers_;
  std::uint64_t nextId_ = 1;
};

}  // namespace platform
