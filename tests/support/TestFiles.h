#pragma once

#include <cstddef>
#include <string>

// Things to put where a file is read, for tests of readers of files from outside.
namespace testsupport {

// A FIFO at `path` (mode 0600): opening it to read waits for a writer.
void makeFIFO(const std::string& path);
// A symbolic link at `path` to /dev/zero: endless bytes.
void makeLinkToDevZero(const std::string& path);
// A file of `limit` + 1 bytes at `path`: `text` followed by spaces (valid JSON stays valid JSON),
// or, when `text` is empty, a sparse one (past the limit on paper, without the disk it names).
void makeFilePastLimit(const std::string& path, std::size_t limit, const std::string& text = "");

}  // namespace testsupport
