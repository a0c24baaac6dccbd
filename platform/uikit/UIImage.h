#pragma once

#include <memory>
#include <string>

#include "platform/uikit/Geometry.h"

namespace platform {

// A PNG image file. Only its place and its size are read; nothing is drawn. Immutable, so one
// object may be shared freely between threads.
class UIImage {
 public:
  // `imageNamed:`: the image "<name>.png" (or "<name>" when the name already ends in ".png") in the
  // main bundle's folder; the name may walk into subfolders ("Some.bundle/iPhone/back"). Null when
  // there is no such file or it is not a PNG image (as imageWithContentsOfFile()).
  static std::shared_ptr<UIImage> imageNamed(const std::string& name);
  // The PNG image at a path; null when it is missing or not a PNG image. Read as the bundle's other
  // files are (readRegularFile()): anything there that is no regular file of at most
  // NSBundle::kMaxResourceBytes (a FIFO, a device) is not read, and said on the console.
  static std::shared_ptr<UIImage> imageWithContentsOfFile(const std::string& path);

  UIImage(std::string path, CGSize size);

  const std::string& path() const { return path_; }
  // In pixels, as the file's header gives them.
  CGSize size() const { return size_; }

 private:
  std::string path_;
  CGSize size_;
};

}  // namespace platform
