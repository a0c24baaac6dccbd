#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {
class NSBundle;
}

// The SDK's language and its text lookups. The first use of the class restores the saved language
// ("QVLanguage" in the user defaults, "th" when nothing is saved) and saves it again.
class QVLanguage {
 public:
  static QVLanguage& sharedInstance();

  // Normalises to "th" (only for exactly "th") or "en", reloads the resource bundle, sets the
  // current language and saves it.
  static void setLanguage(const std::optional<std::string>& language);
  // The text of "<key>_<current language>" in the resource bundle's strings table. A missing
  // entry gives `alter` when that is a non-empty text, else the composed key; so does a missing
  // resource bundle, so that every failure text and title still has a text.
  static std::string get(const std::string& key, const std::optional<std::string>& alter);

  std::optional<std::string> currentLanguage() const;
  void setCurrentLanguage(const std::optional<std::string>& language);

 private:
  QVLanguage() = default;
  static void loadResourceBundle(QVLanguage& instance);

  mutable std::mutex mutex_;
  std::optional<std::string> currentLanguage_;
  std::shared_ptr<platform::NSBundle> bundle_;
};
