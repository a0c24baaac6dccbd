#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/script/NativeModule.h"

namespace platform {

// The module classes known to the process. A module class registers itself while the program
// loads, through HALVANE_EXPORT_MODULE in its .cpp file; every bridge then makes one instance of
// each. A library holding such files must be linked whole (CMake's WHOLE_ARCHIVE), or the linker
// drops the registrations nobody references.
class ModuleRegistry {
 public:
  using Factory = std::function<std::shared_ptr<NativeModule>()>;
  struct Entry {
    std::string name;
    Factory factory;
  };

  // Returns true so that it can initialise a static. A second class under a taken name is
  // refused with a console line.
  static bool registerModule(std::string name, Factory factory);
  // The registered classes in name order.
  static std::vector<Entry> entries();
  // A new instance of the named class with its name set, or null.
  static std::shared_ptr<NativeModule> make(const Entry& entry);
};

}  // namespace platform

// Registers a NativeModule subclass under its class name. Use at namespace scope in its .cpp.
#define HALVANE_EXPORT_MODULE(Class)                                                          \
  [[maybe_unused]] static const bool halvane_module_registered_##Class =                      \
      ::platform::ModuleRegistry::registerModule(#Class, [] {                                 \
        return std::static_pointer_cast<::platform::NativeModule>(std::make_shared<Class>()); \
      })
