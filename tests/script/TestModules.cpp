/*
 * Implements the probe modules the script tests call: ScriptProbe's constructor exports each
 * private method under its script name. Each method settles its promise at once, except hold,
 * which parks its resolve/reject pair in a mutex-guarded global until the test takes it with
 * takeHeld.
 */
#include "tests/script/TestModules.h"

#include "platform/script/ModuleRegistry.h"

namespace {
std::mutex gHeldMutex;
std::optional<std::pair<platform::PromiseResolve, platform::PromiseReject>> gHeld;
}  // namespace

// Counts note calls; the argument test expects it to stay 0.
std::atomic<int> ScriptProbe::notes{0};

ScriptProbe::ScriptProbe() {
  exportMethod("echo", &ScriptProbe::echo);
  exportMethod("add", &ScriptProbe::add);
  exportMethod("fail", &ScriptProbe::fail);
  exportMethod("settleTwice", &ScriptProbe::settleTwice);
  exportMethod("greet", &ScriptProbe::greet);
  exportMethod("note", &ScriptProbe::note);
  exportMethod("hold", &ScriptProbe::hold);
}

nlohmann::json ScriptProbe::constantsToExport() {
  return {{"NAME", "probe"}, {"COUNT", "3"}, {"NESTED", {{"a", 1}}}};
}

std::optional<std::pair<platform::PromiseResolve, platform::PromiseReject>>
ScriptProbe::takeHeld() {
  std::lock_guard lock(gHeldMutex);
  // The moved-from optional still holds a value, so it is reset to make a second take return
  // nothing.
  auto out = std::move(gHeld);
  gHeld.reset();
  return out;
}

void ScriptProbe::echo(nlohmann::json value, platform::PromiseResolve resolve,
                       platform::PromiseReject) {
  resolve(value);
}

void ScriptProbe::add(double a, long long b, platform::PromiseResolve resolve,
                      platform::PromiseReject) {
  resolve(a + static_cast<double>(b));
}

void ScriptProbe::fail(std::string code, std::string message, long long number,
                       platform::PromiseResolve, platform::PromiseReject reject) {
  // The code serves as both the reject code and the ScriptError's first field; userInfo becomes
  // {"error": code}.
  reject(code, message, platform::ScriptError{code, static_cast<long>(number), {{"error", code}}});
}

void ScriptProbe::settleTwice(platform::PromiseResolve resolve, platform::PromiseReject reject) {
  resolve("first");
  reject("LATE", "late", std::nullopt);
  resolve("second");
}

void ScriptProbe::greet(std::optional<std::string> name, platform::PromiseResolve resolve,
                        platform::PromiseReject) {
  resolve(name ? "hello " + *name : "hello nobody");
}

void ScriptProbe::note(std::string) {
  ++notes;
}

void ScriptProbe::hold(platform::PromiseResolve resolve, platform::PromiseReject reject) {
  std::lock_guard lock(gHeldMutex);
  // emplace replaces any pair held before, so only the latest hold() is kept.
  gHeld.emplace(std::move(resolve), std::move(reject));
}

HALVANE_EXPORT_MODULE(ScriptProbe);
HALVANE_EXPORT_MODULE(ScriptProbeEmitter);
