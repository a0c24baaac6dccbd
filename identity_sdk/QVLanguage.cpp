/*
 * Keeps the SDK's language and resource bundle in one process-wide instance, guarded by a mutex.
 * On first use, sharedInstance loads OrvoIDResource.bundle from the main bundle and applies the
 * saved language, or "th" when nothing is saved. applyLanguage narrows any value to "th" or "en"
 * and writes it back to the user defaults. get reads the bundle and the language together under
 * the lock, then asks the bundle outside it, so a concurrent setLanguage cannot change one without
 * the other.
 */
#include "identity_sdk/QVLanguage.h"

#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSUserDefaults.h"

namespace {

constexpr const char* kLanguageKey = "QVLanguage";

void applyLanguage(QVLanguage& instance, const std::optional<std::string>& language) {
  // Anything but exactly "th" becomes "en": "TH", "th-TH", an empty text and none all give "en".
  std::string normalised = (language && *language == "th") ? "th" : "en";
  instance.setCurrentLanguage(normalised);
  auto& defaults = platform::NSUserDefaults::standardUserDefaults();
  defaults.setObject(normalised, kLanguageKey);
  defaults.synchronize();
}

}  // namespace

QVLanguage& QVLanguage::sharedInstance() {
  static QVLanguage* instance = new QVLanguage();  // lives for the whole process
  static std::once_flag classInitialisation;
  // call_once runs the bundle load and the language restore a single time, even when several
  // threads ask first; later calls return the instance at once.
  std::call_once(classInitialisation, [] {
    loadResourceBundle(*instance);
    auto saved = platform::NSUserDefaults::standardUserDefaults().stringForKey(kLanguageKey);
    // With nothing saved, "th" is applied, and applying it also saves it, so the next launch finds
    // a stored value.
    applyLanguage(*instance, saved ? saved : std::optional<std::string>("th"));
  });
  return *instance;
}

void QVLanguage::loadResourceBundle(QVLanguage& instance) {
  // The resource bundle sits in the bundle that holds the SDK's code: the app bundle.
  std::shared_ptr<platform::NSBundle> resources;
  if (auto main = platform::NSBundle::mainBundle()) {
    if (auto path = main->pathForResource("OrvoIDResource", "bundle")) {
      resources = platform::NSBundle::bundleWithPath(*path);
    }
  }
  // Only the assignment is locked. A missing bundle stores null, which makes get fall back to its
  // plain texts.
  std::lock_guard lock(instance.mutex_);
  instance.bundle_ = std::move(resources);
}

void QVLanguage::setLanguage(const std::optional<std::string>& language) {
  QVLanguage& instance = sharedInstance();
  // The bundle is looked up again on each call. On the very first call it is loaded twice, once by
  // sharedInstance and once here.
  loadResourceBundle(instance);
  applyLanguage(instance, language);
}

std::string QVLanguage::get(const std::string& key, const std::optional<std::string>& alter) {
  QVLanguage& instance = sharedInstance();
  std::shared_ptr<platform::NSBundle> bundle;
  std::string lookupKey;
  {
    std::lock_guard lock(instance.mutex_);
    bundle = instance.bundle_;
    // Example: key "title" with language "th" gives "title_th"; with no language set, the suffix
    // is "(null)".
    lookupKey = key + "_" + instance.currentLanguage_.value_or("(null)");
  }
  // Without a bundle, alter "Cancel" gives "Cancel"; an empty or absent alter gives the composed
  // key, such as "title_en".
  if (!bundle) return (alter && !alter->empty()) ? *alter : lookupKey;
  return bundle->localizedStringForKey(lookupKey, alter);
}

std::optional<std::string> QVLanguage::currentLanguage() const {
  std::lock_guard lock(mutex_);
  return currentLanguage_;
}

void QVLanguage::setCurrentLanguage(const std::optional<std::string>& language) {
  std::lock_guard lock(mutex_);
  currentLanguage_ = language;
}
