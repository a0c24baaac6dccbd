/*
 * Runs a script bundle on a thread of its own that alone touches the JavaScript engine, with
 * ScriptBridge as a thin owner that forwards to a shared BridgeCore. BridgeCore::start makes one
 * slot per native module and starts the thread. That thread's run sets up the engine, gets the
 * dispatchEvent and runApplication hooks from the prelude, then loads and evaluates the bundle and
 * serves its loop until invalidate stops it. Work from other threads reaches the engine only
 * through post, which refuses tasks once invalidation has begun. Promise settlements, events and
 * timers all come back as posted tasks, and the engine callbacks find their core through the
 * thread-local tCurrent.
 */
#include "platform/script/ScriptBridge.h"

#include <atomic>
#include <cmath>
#include <fstream>
#include <sstream>

#include "platform/foundation/Console.h"
#include "platform/script/BridgeCore.h"
#include "platform/script/BundleLoader.h"
#include "platform/script/EventEmitter.h"
#include "platform/script/JSValues.h"
#include "platform/script/LaunchScreen.h"
#include "platform/script/ModuleRegistry.h"
#include "platform/script/Prelude.h"

// The engine ends a running script when a time limit passes and the callback agrees. The library
// exports this call without declaring it in its public headers; it is the engine's own C API.
extern "C" {
typedef bool (*HalvaneShouldTerminateCallback)(JSContextRef ctx, void* context);
JS_EXPORT void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit,
                                                   HalvaneShouldTerminateCallback callback,
                                                   void* context);
}

namespace platform {

// ---- ScriptBridge ----

ScriptBridge::ScriptBridge(std::optional<std::string> bundleURL, std::string moduleName,
                           nlohmann::json initialProperties, nlohmann::json launchOptions)
    : bundleURL_(bundleURL), moduleName_(moduleName) {
  // The initializer list has already copied bundleURL and moduleName into the members, and member
  // initializers run before the body, so moving the parameters here leaves those copies intact.
  core_ = BridgeCore::start({std::move(bundleURL), std::move(moduleName),
                             std::move(initialProperties), std::move(launchOptions)});
}

ScriptBridge::~ScriptBridge() {
  // BridgeCore's own destructor calls invalidate again; the accepting_ flag turns that second call
  // into a no-op.
  invalidate();
}

ScriptBridge::State ScriptBridge::state() const {
  return core_->state();
}

std::shared_ptr<NativeModule> ScriptBridge::moduleForName(const std::string& name) const {
  return core_->module(name);
}

void ScriptBridge::invalidate() {
  core_->invalidate();
}

// ---- BridgeCore ----

namespace {

// The bridge whose JS thread this is; the engine's callbacks find their bridge through it.
thread_local BridgeCore* tCurrent = nullptr;

void installFunction(JSContextRef ctx, JSObjectRef object, const char* name,
                     JSObjectCallAsFunctionCallback callback) {
  js::String key(name);
  JSObjectSetProperty(ctx, object, key.get(),
                      JSObjectMakeFunctionWithCallback(ctx, key.get(), callback),
                      kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontDelete, nullptr);
}

}  // namespace

BridgeCore::BridgeCore(Config config) : config_(std::move(config)) {}

std::shared_ptr<BridgeCore> BridgeCore::start(Config config) {
  std::shared_ptr<BridgeCore> core(new BridgeCore(std::move(config)));
  for (const auto& entry : ModuleRegistry::entries()) {
    Slot slot;
    slot.module = ModuleRegistry::make(entry);
    // A registry entry that yields no module gets no slot, so slot positions count only modules
    // that were made; setUp lists the slots in this order and callNative indexes slots_ by the
    // module id the script passes.
    if (!slot.module) continue;
    slot.module->core_ = core;
    slot.queue = slot.module->methodQueue();
    // A module that supplies no queue gets one of its own named after its registry entry.
    if (!slot.queue)
      slot.queue = std::make_shared<DispatchQueue>("halvane." + entry.name + "Queue");
    core->slots_.push_back(std::move(slot));
  }
  // The thread holds a raw pointer, so it does not keep the core alive; invalidate, which the
  // destructor also runs, joins it first.
  core->thread_ = std::thread([raw = core.get()] { raw->run(); });
  return core;
}

BridgeCore::~BridgeCore() {
  invalidate();
}

void BridgeCore::run() {
  // Set before setup so engine callbacks made during setup and loading already find this core.
  tCurrent = this;
  loop_.bindToCurrentThread();
  // Loading is skipped when setup fails, but the loop still runs, so posted work and invalidate's
  // stop behave the same either way.
  if (setUp()) load();
  loop_.run();
  // Runs on the JS thread after the loop has stopped, so engine values are released on the thread
  // that made them.
  tearDown();
  tCurrent = nullptr;
}

bool BridgeCore::post(Task task) {
  std::lock_guard lock(mutex_);
  // Once invalidation has begun, tasks are refused and the caller gets false, so nothing is queued
  // for a loop that will not run again.
  if (!accepting_) return false;
  loop_.post(std::move(task));
  return true;
}

void BridgeCore::invalidate() {
  {
    std::lock_guard lock(mutex_);
    // A second call, for example from the ScriptBridge and BridgeCore destructors, returns here.
    if (!accepting_) return;
    accepting_ = false;
  }
  stopping_ = true;  // a script still running is ended at its next stop check
  loop_.stop();
  // Joining waits for tearDown, so the engine is released before the module queues are drained
  // below.
  if (thread_.joinable()) thread_.join();
  // Calls already queued for the modules still run; what they settle or send is dropped from here
  // on. A module call may wait on the main thread (a screen it presents), so when this is the
  // main thread it keeps serving the main loop until the queues have drained.
  auto drained = std::make_shared<std::atomic<int>>(0);
  // Each queue gets a marker task that counts up; for example, with three slots, the third marker
  // makes drained 3 and posts an empty task that wakes runUntil so it tests its predicate at once.
  const int queues = static_cast<int>(slots_.size());
  bool onMain = RunLoop::main().isCurrent();
  for (auto& slot : slots_) {
    slot.queue->async([drained, queues, onMain] {
      // The last queue to drain wakes the waiting main loop rather than have it look again later.
      if (++*drained == queues && onMain) RunLoop::main().post([] {});
    });
  }
  // Only the main thread waits, since a module call may need that loop; the wait ends once every
  // queue has drained or runUntil's limit of 30 passes.
  if (onMain) RunLoop::main().runUntil([&] { return *drained == queues; }, 30);
  // The markers already queued keep drained alive through their own copies of the shared_ptr after
  // the bridge drops its queues.
  for (auto& slot : slots_) slot.queue.reset();
  // Invalidated replaces whatever state came before, Failed or Running included.
  setState(ScriptBridge::State::Invalidated);
}

ScriptBridge::State BridgeCore::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void BridgeCore::setState(ScriptBridge::State state) {
  std::lock_guard lock(mutex_);
  state_ = state;
}

// A linear search by each module's own name: the first slot with that name wins, and null comes
// back when none matches.
std::shared_ptr<NativeModule> BridgeCore::module(const std::string& name) const {
  for (const auto& slot : slots_) {
    if (slot.module->moduleName() == name) return slot.module;
  }
  return nullptr;
}

bool BridgeCore::shouldTerminate(JSContextRef ctx, void* core) {
  // Returning true makes the engine end the script; that surfaces as an exception, which describe
  // words as a stop rather than a script fault.
  if (static_cast<BridgeCore*>(core)->stopping_) return true;
  // This engine asks only once per entry unless the limit is set again; setting it here starts
  // the next period.
  JSContextGroupSetExecutionTimeLimit(JSContextGetGroup(ctx), kStopCheckSeconds,
                                      &BridgeCore::shouldTerminate, core);
  return false;
}

bool BridgeCore::setUp() {
  // The context is made inside run, on the JS thread, so everything that touches it stays on that
  // thread.
  ctx_ = JSGlobalContextCreate(nullptr);
  JSContextRef ctx = ctx_;
  // The engine asks whenever a script has run this long (and again after each further period):
  // it goes on unless the bridge is stopping.
  JSContextGroupSetExecutionTimeLimit(JSContextGetGroup(ctx), kStopCheckSeconds,
                                      &BridgeCore::shouldTerminate, this);
  // The prelude factory receives this hooks object first; its functions are read-only and
  // undeletable, so the script cannot replace them.
  JSObjectRef native = JSObjectMake(ctx, nullptr, nullptr);
  installFunction(ctx, native, "log", &BridgeCore::nativeLog);
  installFunction(ctx, native, "report", &BridgeCore::nativeReport);
  installFunction(ctx, native, "call", &BridgeCore::nativeCall);
  installFunction(ctx, native, "setTimeout", &BridgeCore::nativeSetTimeout);
  installFunction(ctx, native, "clearTimeout", &BridgeCore::nativeClearTimeout);

  // Entry i of this table describes slots_[i], for example {name, constants, methods: [names],
  // events}; the module id and method id in a script call index back into slots_ and methods().
  nlohmann::json table = nlohmann::json::array();
  for (auto& slot : slots_) {
    nlohmann::json entry;
    entry["name"] = slot.module->moduleName();
    nlohmann::json constants = slot.module->constantsToExport();
    // Non-object constants become {}, so the prelude always receives an object.
    entry["constants"] = constants.is_object() ? constants : nlohmann::json::object();
    entry["methods"] = nlohmann::json::array();
    for (const auto& method : slot.module->methods()) entry["methods"].push_back(method.name);
    // Only modules that are ScriptEventEmitters advertise events; the slot keeps the flag and the
    // event list.
    if (auto* emitter = dynamic_cast<ScriptEventEmitter*>(slot.module.get())) {
      slot.emitter = true;
      slot.events = emitter->supportedEvents();
      entry["events"] = slot.events;
    }
    table.push_back(std::move(entry));
  }

  js::String source(kScriptPrelude);
  js::String url("halvane-prelude.js");
  JSValueRef exception = nullptr;
  // Evaluating the prelude yields the factory, which is then called with the hooks object and the
  // module table and must return an object holding the two entry points.
  JSValueRef factory = JSEvaluateScript(ctx, source.get(), nullptr, url.get(), 1, &exception);
  JSValueRef hooks = nullptr;
  if (!exception && JSValueIsObject(ctx, factory)) {
    JSValueRef args[] = {native, js::fromJSON(ctx, table)};
    hooks = JSObjectCallAsFunction(ctx, JSValueToObject(ctx, factory, nullptr), nullptr, 2, args,
                                   &exception);
  }
  // Any of three failures (an exception, a non-object factory, a non-object result) fails the
  // bridge, with the exception text when there is one.
  if (exception || !hooks || !JSValueIsObject(ctx, hooks)) {
    fail(exception ? js::describeException(ctx, exception)
                   : "Script error: the script environment could not be set up");
    return false;
  }
  JSObjectRef object = JSValueToObject(ctx, hooks, nullptr);
  dispatchEvent_ = JSValueToObject(ctx, js::property(ctx, object, "dispatchEvent"), nullptr);
  runApplication_ = JSValueToObject(ctx, js::property(ctx, object, "runApplication"), nullptr);
  // Protected so the collector keeps both functions while only C++ refers to them; tearDown
  // unprotects them.
  JSValueProtect(ctx, dispatchEvent_);
  JSValueProtect(ctx, runApplication_);
  return true;
}

void BridgeCore::load() {
  // An absent or empty location fails at once; evaluate and the failure message below read
  // *bundleURL, which this check ensures is set.
  if (!config_.bundleURL || config_.bundleURL->empty()) {
    fail("Could not load the script bundle: no bundle location was found");
    return;
  }
  std::weak_ptr<BridgeCore> weak = weak_from_this();
  // The weak pointer lets a core that is already gone ignore the result, and the result is posted
  // so that fail and evaluate run on the JS thread.
  loadBundle(*config_.bundleURL, [weak](std::optional<std::string> source, std::string error) {
    auto core = weak.lock();
    if (!core) return;
    // If invalidation has begun, post refuses the task and the loaded source is dropped.
    core->post([raw = core.get(), source = std::move(source), error = std::move(error)] {
      if (!source) {
        raw->fail("Could not load the script bundle from " + *raw->config_.bundleURL + ": " +
                  error);
      } else {
        raw->evaluate(*source);
      }
    });
  });
}

void BridgeCore::evaluate(const std::string& source) {
  JSContextRef ctx = ctx_;
  js::String script(source);
  js::String url(*config_.bundleURL);
  JSValueRef exception = nullptr;
  // The bundle's location is the source URL, so exception text names it.
  JSEvaluateScript(ctx, script.get(), nullptr, url.get(), 1, &exception);
  if (exception) {
    fail(describe(exception));
    return;
  }
  // The script receives runApplication(moduleName, {initialProps, launchOptions}).
  nlohmann::json params = {{"initialProps", config_.initialProperties},
                           {"launchOptions", config_.launchOptions}};
  NSLog("Running application \"" + config_.moduleName + "\"");
  JSValueRef args[] = {js::makeString(ctx, config_.moduleName), js::fromJSON(ctx, params)};
  JSObjectCallAsFunction(ctx, runApplication_, nullptr, 2, args, &exception);
  if (exception) {
    fail(describe(exception));
    return;
  }
  std::lock_guard lock(mutex_);
  // Only Loading moves to Running; a bridge that failed or was invalidated in the meantime keeps
  // that state.
  if (state_ == ScriptBridge::State::Loading) state_ = ScriptBridge::State::Running;
}

// Every start-up failure ends here: it is logged, the state becomes Failed and the launch screen
// is hidden, so the launch does not wait on the script.
void BridgeCore::fail(const std::string& line) {
  NSLog(line);
  setState(ScriptBridge::State::Failed);
  LaunchScreenHolder::hide();
}

void BridgeCore::tearDown() {
  // There is nothing to release when setup never made a context.
  if (!ctx_) return;
  // Pending promise functions and timer callbacks were protected when they were made; each is
  // unprotected before the context is released, and the maps are cleared so later settle or
  // fireTimer calls find nothing.
  for (auto& [id, pending] : pending_) {
    JSValueUnprotect(ctx_, pending.resolve);
    JSValueUnprotect(ctx_, pending.reject);
  }
  pending_.clear();
  for (auto& [id, timer] : timers_) {
    loop_.cancel(timer.loopTimer);
    JSValueUnprotect(ctx_, timer.callback);
  }
  timers_.clear();
  if (dispatchEvent_) JSValueUnprotect(ctx_, dispatchEvent_);
  if (runApplication_) JSValueUnprotect(ctx_, runApplication_);
  dispatchEvent_ = runApplication_ = nullptr;
  JSGlobalContextRelease(ctx_);
  ctx_ = nullptr;
  loop_.reset();
}

// Exceptions from callbacks the bridge runs are only logged and the script goes on, unlike
// start-up exceptions, which go to fail.
void BridgeCore::callAndReport(JSObjectRef function, size_t argc, const JSValueRef argv[]) {
  JSValueRef exception = nullptr;
  JSObjectCallAsFunction(ctx_, function, nullptr, argc, argv, &exception);
  if (exception) NSLog(describe(exception));
}

std::string BridgeCore::describe(JSValueRef exception) const {
  // The engine's own stop of a running script is no fault of the script.
  if (stopping_) return "Script stopped while it was running: the app is stopping";
  return js::describeException(ctx_, exception);
}

void BridgeCore::sendEvent(const std::string& module, const std::string& event,
                           const std::optional<nlohmann::json>& body) {
  // Module, event and body are copied into the task. The task checks ctx_ and dispatchEvent_
  // because setup may have failed. Without a body, dispatchEvent gets two arguments, for example
  // ("Mod", "change"); with one, it gets three.
  post([this, module, event, body] {
    if (!ctx_ || !dispatchEvent_) return;
    JSValueRef args[3] = {js::makeString(ctx_, module), js::makeString(ctx_, event), nullptr};
    size_t argc = 2;
    if (body) args[argc++] = js::fromJSON(ctx_, *body);
    callAndReport(dispatchEvent_, argc, args);
  });
}

// ---- promises ----

PromiseResolve BridgeCore::resolverFor(std::uint64_t id) {
  // Any module queue may call this; it holds the core weakly and posts, so settle runs on the JS
  // thread, and after invalidation the post is refused and the value dropped.
  return [weak = weak_from_this(), id](const nlohmann::json& value) {
    if (auto core = weak.lock()) {
      core->post([raw = core.get(), id, value] { raw->settle(id, &value, {}, {}, std::nullopt); });
    }
  };
}

PromiseReject BridgeCore::rejecterFor(std::uint64_t id) {
  return [weak = weak_from_this(), id](const std::string& code, const std::string& message,
                                       const std::optional<ScriptError>& error) {
    if (auto core = weak.lock()) {
      core->post([raw = core.get(), id, code, message, error] {
        raw->settle(id, nullptr, code, message, error);
      });
    }
  };
}

void BridgeCore::settle(std::uint64_t id, const nlohmann::json* value, const std::string& code,
                        const std::string& message, const std::optional<ScriptError>& error) {
  auto it = pending_.find(id);
  if (it == pending_.end() || !ctx_) return;  // settled already: the first settlement counts
  // The entry is erased before the callback runs, so the id can be settled at most once, even if
  // the callback leads to another settlement.
  Pending pending = it->second;
  pending_.erase(it);
  JSContextRef ctx = ctx_;
  if (value) {
    JSValueRef args[] = {js::fromJSON(ctx, *value)};
    callAndReport(pending.resolve, 1, args);
  } else {
    // A rejection builds an Error with the given message and a code, and adds domain, errorCode
    // and userInfo when a ScriptError came with it.
    JSObjectRef object = js::makeError(ctx, message, "Error");
    js::setProperty(ctx, object, "code", js::makeString(ctx, code));
    if (error) {
      js::setProperty(ctx, object, "domain", js::makeString(ctx, error->domain));
      js::setProperty(ctx, object, "errorCode",
                      JSValueMakeNumber(ctx, static_cast<double>(error->code)));
      js::setProperty(ctx, object, "userInfo", js::fromJSON(ctx, error->userInfo));
    }
    JSValueRef args[] = {object};
    callAndReport(pending.reject, 1, args);
  }
  // Both functions are released once either one has run.
  JSValueUnprotect(ctx, pending.resolve);
  JSValueUnprotect(ctx, pending.reject);
}

// ---- calls from the script ----

JSValueRef BridgeCore::callNative(JSContextRef ctx, size_t argc, const JSValueRef argv[],
                                  JSValueRef* exception) {
  // The script passes (moduleId, methodId, args); anything else throws a TypeError into the
  // script.
  if (argc < 3 || !JSValueIsNumber(ctx, argv[0]) || !JSValueIsNumber(ctx, argv[1])) {
    *exception = js::makeError(ctx, "malformed native call", "TypeError");
    return JSValueMakeUndefined(ctx);
  }
  double moduleId = JSValueToNumber(ctx, argv[0], nullptr);
  double methodId = JSValueToNumber(ctx, argv[1], nullptr);
  // The negated range test treats NaN, which fails every comparison, as unknown; a fractional id
  // such as 1.5 passes and truncates to slot 1.
  if (!(moduleId >= 0 && moduleId < static_cast<double>(slots_.size()))) {
    *exception = js::makeError(ctx, "unknown native module", "TypeError");
    return JSValueMakeUndefined(ctx);
  }
  Slot& slot = slots_[static_cast<size_t>(moduleId)];
  const auto& methods = slot.module->methods();
  if (!(methodId >= 0 && methodId < static_cast<double>(methods.size()))) {
    *exception = js::makeError(ctx, "unknown native method", "TypeError");
    return JSValueMakeUndefined(ctx);
  }
  const NativeModule::Method& method = methods[static_cast<size_t>(methodId)];
  std::string label = slot.module->moduleName() + "." + method.name;

  std::string error;
  // Arguments cross as JSON. A list that cannot convert, or is not an array, is not thrown here;
  // it is reported through the same path as a failed prepare below.
  auto args = js::toJSON(ctx, argv[2]);
  if (!args || !args->is_array()) error = "its arguments cannot be passed to native code";

  JSObjectRef promise = nullptr;
  PromiseResolve resolve;
  PromiseReject reject;
  std::uint64_t id = 0;
  // For promise methods, the deferred promise's resolve and reject functions are protected and
  // filed under a fresh id, drawn from the counter shared with timers, and the module gets
  // closures that settle that id.
  if (method.returnsPromise) {
    JSObjectRef res = nullptr, rej = nullptr;
    promise = JSObjectMakeDeferredPromise(ctx, &res, &rej, exception);
    // Here the engine has set *exception, and nothing has been protected yet.
    if (!promise) return JSValueMakeUndefined(ctx);
    JSValueProtect(ctx, res);
    JSValueProtect(ctx, rej);
    id = nextId_++;
    pending_[id] = {res, rej};
    resolve = resolverFor(id);
    reject = rejecterFor(id);
  }
  Task task;
  // prepare returns the task to run on the module's queue, or an empty task with error set.
  if (error.empty()) task = method.prepare(slot.module, *args, resolve, reject, error);
  if (!task) {
    std::string message = label + ": " + error;
    // A promise method with bad arguments returns an already rejected promise with code
    // INVALID_ARGUMENTS and a message such as "Mod.method: ..." instead of throwing.
    if (method.returnsPromise) {
      settle(id, nullptr, "INVALID_ARGUMENTS", message, std::nullopt);
      return promise;
    }
    *exception = js::makeError(ctx, message, "TypeError");
    return JSValueMakeUndefined(ctx);
  }
  // The call runs later on the module's queue; the script gets undefined or the promise at once.
  slot.queue->async(std::move(task));
  return method.returnsPromise ? static_cast<JSValueRef>(promise) : JSValueMakeUndefined(ctx);
}

// ---- timers ----

JSValueRef BridgeCore::setTimer(JSContextRef ctx, size_t argc, const JSValueRef argv[]) {
  // A non-object callback yields undefined and no timer.
  if (argc < 1 || !JSValueIsObject(ctx, argv[0])) return JSValueMakeUndefined(ctx);
  JSObjectRef callback = JSValueToObject(ctx, argv[0], nullptr);
  double ms = argc > 1 ? JSValueToNumber(ctx, argv[1], nullptr) : 0;
  // NaN, infinite and negative delays become 0, and anything above 2147483647 ms is clamped; for
  // example, setTimeout(f, -5) fires after 0 s, and 1500 posts after 1.5 s.
  if (!std::isfinite(ms) || ms < 0) ms = 0;
  if (ms > 2147483647.0) ms = 2147483647.0;
  std::uint64_t id = nextId_++;
  JSValueProtect(ctx, callback);
  // The loop task captures only the id, so a timer cleared before it fires is not found by
  // fireTimer.
  auto loopTimer = loop_.postAfter(ms / 1000.0, [this, id] { fireTimer(id); });
  timers_[id] = {loopTimer, callback};
  return JSValueMakeNumber(ctx, static_cast<double>(id));
}

void BridgeCore::clearTimer(std::uint64_t id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  loop_.cancel(it->second.loopTimer);
  JSValueUnprotect(ctx_, it->second.callback);
  timers_.erase(it);
}

void BridgeCore::fireTimer(std::uint64_t id) {
  auto it = timers_.find(id);
  if (it == timers_.end() || !ctx_) return;
  JSObjectRef callback = it->second.callback;
  // The entry is erased before the call, so clearTimeout with this id from inside the callback
  // does nothing, and the callback stays protected until it returns.
  timers_.erase(it);
  callAndReport(callback, 0, nullptr);
  JSValueUnprotect(ctx_, callback);
}

// ---- engine callbacks ----

JSValueRef BridgeCore::nativeLog(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                 const JSValueRef argv[], JSValueRef*) {
  if (argc > 0) NSLog(js::toString(ctx, argv[0]).value_or(""));
  return JSValueMakeUndefined(ctx);
}

JSValueRef BridgeCore::nativeReport(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                    const JSValueRef argv[], JSValueRef*) {
  if (argc > 0) NSLog(js::describeException(ctx, argv[0]));
  return JSValueMakeUndefined(ctx);
}

JSValueRef BridgeCore::nativeCall(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                  const JSValueRef argv[], JSValueRef* exception) {
  // Engine callbacks carry no bridge pointer. tCurrent supplies it, and it is set only on the JS
  // thread during run; outside that, these callbacks return undefined.
  return tCurrent ? tCurrent->callNative(ctx, argc, argv, exception) : JSValueMakeUndefined(ctx);
}

JSValueRef BridgeCore::nativeSetTimeout(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                        const JSValueRef argv[], JSValueRef*) {
  return tCurrent ? tCurrent->setTimer(ctx, argc, argv) : JSValueMakeUndefined(ctx);
}

JSValueRef BridgeCore::nativeClearTimeout(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                          const JSValueRef argv[], JSValueRef*) {
  if (tCurrent && argc > 0 && JSValueIsNumber(ctx, argv[0])) {
    double id = JSValueToNumber(ctx, argv[0], nullptr);
    // Ids below 1, zero and negatives included, are ignored; a fractional id truncates.
    if (id >= 1) tCurrent->clearTimer(static_cast<std::uint64_t>(id));
  }
  return JSValueMakeUndefined(ctx);
}

}  // namespace platform
