#include "app/ConfigurationTable.h"
#include "platform/script/ModuleRegistry.h"

// The configuration module: the script reads the whole configuration table as the constants of
// `NativeModules.HalvaneConfig`, every value a text.
class HalvaneConfig : public platform::NativeModule {
 public:
  nlohmann::json constantsToExport() override {
    nlohmann::json constants = nlohmann::json::object();
    for (const auto& [key, value] : configurationTable()) constants[key] = value;
    return constants;
  }
};

HALVANE_EXPORT_MODULE(HalvaneConfig);
