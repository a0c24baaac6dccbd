#include "platform/uikit/UIDevice.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <openssl/sha.h>

namespace platform {

namespace {

constexpr const char* kDefaultSystemVersion = "12.4";
constexpr const char* kDefaultModel = "iPhone";
// The identifier is per machine and per app; this platform runs the one app.
constexpr const char* kAppName = "Halvane";

std::string machineIdentity() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(path);
    std::string id;
    if (in && std::getline(in, id) && !id.empty()) return id;
  }
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') return host;
  return "unknown-machine";
}

// A name-based (version 5) UUID of the machine's identity and the app's name, so the identifier
// stays the same across runs on one machine and differs between machines.
std::string stableVendorIdentifier() {
  // Our own namespace for vendor identifiers.
  static constexpr std::array<unsigned char, 16> kNamespace = {0x6b, 0x1f, 0x3e, 0x92, 0x4c, 0x0d,
                                                               0x4a, 0x57, 0x9e, 0x21, 0x55, 0xc8,
                                                               0x0f, 0x7a, 0x3b, 0xd4};
  std::string input(kNamespace.begin(), kNamespace.end());
  input += machineIdentity();
  input += '/';
  input += kAppName;
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  digest[6] = static_cast<unsigned char>((digest[6] & 0x0f) | 0x50);
  digest[8] = static_cast<unsigned char>((digest[8] & 0x3f) | 0x80);
  char text[37];
  std::snprintf(
      text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
      digest[0], digest[1], digest[2], digest[3], digest[4], digest[5], digest[6], digest[7],
      digest[8], digest[9], digest[10], digest[11], digest[12], digest[13], digest[14], digest[15]);
  return text;
}

// Made on first use: hashing brings up OpenSSL, a cost a launch that never asks for the identifier
// should not pay.
const std::string& defaultVendorIdentifier() {
  static const std::string identifier = stableVendorIdentifier();
  return identifier;
}

}  // namespace

UIDevice& UIDevice::currentDevice() {
  static UIDevice device;
  return device;
}

UIDevice::UIDevice() {
  resetToDefaults();
}

std::string UIDevice::systemVersion() const {
  std::lock_guard lock(mutex_);
  return systemVersion_;
}

std::string UIDevice::model() const {
  std::lock_guard lock(mutex_);
  return model_;
}

UIUserInterfaceIdiom UIDevice::userInterfaceIdiom() const {
  std::lock_guard lock(mutex_);
  return idiom_;
}

std::optional<std::string> UIDevice::identifierForVendor() const {
  std::lock_guard lock(mutex_);
  if (vendorIdIsDefault_) return defaultVendorIdentifier();
  return vendorId_;
}

void UIDevice::setSystemVersion(std::string v) {
  std::lock_guard lock(mutex_);
  systemVersion_ = std::move(v);
}

void UIDevice::setModel(std::string v) {
  std::lock_guard lock(mutex_);
  model_ = std::move(v);
}

void UIDevice::setUserInterfaceIdiom(UIUserInterfaceIdiom v) {
  std::lock_guard lock(mutex_);
  idiom_ = v;
}

void UIDevice::setIdentifierForVendor(std::optional<std::string> v) {
  std::lock_guard lock(mutex_);
  vendorId_ = std::move(v);
  vendorIdIsDefault_ = false;
}

void UIDevice::resetToDefaults() {
  std::lock_guard lock(mutex_);
  systemVersion_ = kDefaultSystemVersion;
  model_ = kDefaultModel;
  idiom_ = UIUserInterfaceIdiom::Phone;
  vendorId_.reset();
  vendorIdIsDefault_ = true;
}

UIScreen& UIScreen::mainScreen() {
  static UIScreen screen;
  return screen;
}

CGRect UIScreen::bounds() const {
  std::lock_guard lock(mutex_);
  return bounds_;
}

void UIScreen::setBounds(CGRect b) {
  std::lock_guard lock(mutex_);
  bounds_ = b;
}

}  // namespace platform
