#pragma once

#include <string>

namespace testsupport {

// A fresh directory under the system's temporary directory, removed with everything in it when
// the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The directory the test process uses as its data directory (HALVANE_DATA_DIR), made fresh for
// each run of a test executable.
const std::string& processDataDir();

}  // namespace testsupport
