/*
 * Keeps a process-wide, mutex-guarded map from module name to factory. Static registrations fill
 * it while the program loads, and bridges read it as a name-ordered copy to make instances.
 */
#include "platform/script/ModuleRegistry.h"

#include <map>
#include <mutex>

#include "platform/foundation/Console.h"

namespace platform {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, ModuleRegistry::Factory> factories;
};

Registry& registry() {
  // Allocated and never freed, so it is never destroyed at exit while other statics may still
  // reach it.
  static Registry* r = new Registry();  // used while statics of other files initialise
  return *r;
}

}  // namespace

bool ModuleRegistry::registerModule(std::string name, Factory factory) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // emplace keeps the first factory under a name and drops the later one.
  if (!r.factories.emplace(name, std::move(factory)).second) {
    NSLog("Native module " + name + " is registered twice; the second class is ignored");
  }
  // Returns true even for a duplicate, because the value only initialises a static.
  return true;
}

std::vector<ModuleRegistry::Entry> ModuleRegistry::entries() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::vector<Entry> out;
  // Returns copies of the factories so callers can run them without the mutex. std::map iteration
  // supplies the name order.
  for (const auto& [name, factory] : r.factories) out.push_back({name, factory});
  return out;
}

std::shared_ptr<NativeModule> ModuleRegistry::make(const Entry& entry) {
  auto module = entry.factory();
  // The name is set here, through friendship, so subclasses never set it themselves.
  if (module) module->name_ = entry.name;
  return module;
}

}  // namespace platform
