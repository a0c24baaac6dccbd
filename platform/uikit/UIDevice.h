#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "platform/uikit/Geometry.h"

namespace platform {

enum class UIUserInterfaceIdiom { Unspecified = -1, Phone = 0, Pad = 1 };

// The device the app runs on. Every value can be set by tests; thread-safe.
// Defaults: system version "12.4", model "iPhone", idiom Phone, and a vendor identifier that is a
// stable UUID text for this machine and app.
class UIDevice {
 public:
  static UIDevice& currentDevice();

  std::string systemVersion() const;
  std::string model() const;
  UIUserInterfaceIdiom userInterfaceIdiom() const;
  std::optional<std::string> identifierForVendor() const;

  void setSystemVersion(std::string v);
  void setModel(std::string v);
  void setUserInterfaceIdiom(UIUserInterfaceIdiom v);
  void setIdentifierForVendor(std::optional<std::string> v);
  void resetToDefaults();

 private:
  UIDevice();
  mutable std::mutex mutex_;
  std::string systemVersion_;
  std::string model_;
  UIUserInterfaceIdiom idiom_;
  std::optional<std::string> vendorId_;  // when not vendorIdIsDefault_
  bool vendorIdIsDefault_ = true;        // the stable identifier, made when first asked for
};

// The main screen. Default bounds: 375 x 667 points. Set-able by tests; thread-safe.
class UIScreen {
 public:
  static UIScreen& mainScreen();
  CGRect bounds() const;
  void setBounds(CGRect b);

 private:
  mutable std::mutex mutex_;
  CGRect bounds_ = CGRectMake(0, 0, 375, 667);
};

}  // namespace platform
