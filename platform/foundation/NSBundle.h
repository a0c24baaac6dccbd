#pragma once

#include <cstddef>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform {

// A folder of resources. A strings table is the file "<name>.strings" in the bundle folder, in
// UTF-8, with lines of "key" = "value"; escapes (\" \\ \n \t \r \uXXXX) and comments (/* */ and //)
// are handled. The app info is "Info.json" in the bundle folder (a JSON object).
class NSBundle {
 public:
  // The largest resource read whole (the info, a strings table, a storyboard). Real ones are a few
  // kilobytes; anything past this is no resource of ours.
  static constexpr std::size_t kMaxResourceBytes = 16u << 20;

  // The app bundle. Its folder is set by setMainBundlePath(); by default it is "Halvane.app" next
  // to the running executable.
  static std::shared_ptr<NSBundle> mainBundle();
  static void setMainBundlePath(const std::string& path);
  // The bundle at a folder, or null when the folder does not exist.
  static std::shared_ptr<NSBundle> bundleWithPath(const std::string& path);

  const std::string& bundlePath() const { return path_; }
  // "<bundle>/<name>.<ext>" when that file or folder exists.
  std::optional<std::string> pathForResource(const std::string& name, const std::string& ext) const;
  // The text of the key in the table ("Localizable" when empty). A missing key gives `value` when
  // that is a non-empty text, else the key itself. A table that fails to parse logs its error
  // once and counts as empty.
  std::string localizedStringForKey(const std::string& key, const std::optional<std::string>& value,
                                    const std::string& table = "") const;
  // "Info.json" parsed; an empty object when missing or malformed.
  nlohmann::json infoDictionary() const;

  explicit NSBundle(std::string path);

 private:
  const std::map<std::string, std::string>& table(const std::string& name) const;

  std::string path_;
  mutable std::mutex mutex_;
  mutable std::map<std::string, std::map<std::string, std::string>> tables_;
};

// Parses a strings table. On malformed input returns no value and sets `error` to a message that
// names the line ("line 3: expected '=' after key").
std::optional<std::map<std::string, std::string>> parseStringsTable(const std::string& text,
                                                                    std::string* error);

}  // namespace platform
