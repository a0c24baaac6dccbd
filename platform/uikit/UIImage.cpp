/*
 * Turns PNG files into UIImage objects that record only the path and the pixel size.
 * imageWithContentsOfFile() reads the file through readRegularFile(), checks the 8-byte signature
 * and the first chunk header, and takes the width and height from it; anything after the first 24
 * bytes is never examined. imageNamed() only builds a path under the main bundle and hands it to
 * imageWithContentsOfFile().
 */
#include "platform/uikit/UIImage.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

#include "platform/foundation/Console.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/RegularFile.h"

namespace platform {

namespace {

constexpr std::array<unsigned char, 8> kPNGSignature = {0x89, 'P',  'N',  'G',
                                                        '\r', '\n', 0x1A, '\n'};

// The caller must supply at least four readable bytes; the first is the most significant, so the
// bytes 00 00 01 2C give 300.
std::uint32_t bigEndian32(const unsigned char* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

bool endsWith(const std::string& text, const std::string& suffix) {
  // The size test comes first so that `text.size() - suffix.size()` cannot wrap around when the
  // suffix is longer than the text.
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

UIImage::UIImage(std::string path, CGSize size) : path_(std::move(path)), size_(size) {}

std::shared_ptr<UIImage> UIImage::imageWithContentsOfFile(const std::string& path) {
  // Read as the bundle's other files are: whatever stands at the path can neither hold the app
  // nor fill its memory.
  auto read = readRegularFile(path, NSBundle::kMaxResourceBytes);
  if (!read.text) {
    // A missing file is an ordinary miss and gives null quietly; any other read failure is logged
    // with its reason before null is returned.
    if (read.error != ENOENT) NSLog("UIImage: cannot read " + path + ": " + read.why);
    return nullptr;
  }
  // A PNG starts with its signature and then the IHDR chunk: length 13, "IHDR", width, height.
  std::array<unsigned char, 24> head{};
  // Fewer than 24 bytes cannot hold the signature, length, type, width and height, and copying
  // them would read past the text.
  if (read.text->size() < head.size()) return nullptr;
  std::copy_n(read.text->begin(), head.size(), head.begin());
  if (!std::equal(kPNGSignature.begin(), kPNGSignature.end(), head.begin())) return nullptr;
  if (bigEndian32(&head[8]) != 13 || std::string(&head[12], &head[16]) != "IHDR") return nullptr;
  const std::uint32_t width = bigEndian32(&head[16]);
  const std::uint32_t height = bigEndian32(&head[20]);
  // A zero dimension is refused, so every image made here has a positive width and height.
  if (width == 0 || height == 0) return nullptr;
  return std::make_shared<UIImage>(path, CGSize{double(width), double(height)});
}

std::shared_ptr<UIImage> UIImage::imageNamed(const std::string& name) {
  if (name.empty()) return nullptr;
  auto bundle = NSBundle::mainBundle();
  if (!bundle) return nullptr;
  // The test is case-sensitive: "back" becomes "back.png" and "back.png" stays, but "back.PNG"
  // becomes "back.PNG.png".
  const std::string file = endsWith(name, ".png") ? name : name + ".png";
  return imageWithContentsOfFile(bundle->bundlePath() + "/" + file);
}

}  // namespace platform
