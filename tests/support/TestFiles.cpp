#include "tests/support/TestFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace testsupport {

void makeFIFO(const std::string& path) {
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

void makeLinkToDevZero(const std::string& path) {
  ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0) << path;
}

void makeFilePastLimit(const std::string& path, std::size_t limit, const std::string& text) {
  ASSERT_LE(text.size(), limit);
  if (text.empty()) {
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr) << path;
    EXPECT_EQ(::ftruncate(fileno(file), static_cast<off_t>(limit) + 1), 0) << path;
    std::fclose(file);
    return;
  }
  std::ofstream(path, std::ios::binary) << text << std::string(limit + 1 - text.size(), ' ');
  ASSERT_EQ(std::filesystem::file_size(path), limit + 1) << path;
}

}  // namespace testsupport
