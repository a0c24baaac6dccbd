#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/foundation/Console.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/foundation/StoredFile.h"
#include "platform/foundation/StoredFileTesting.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

using platform::NSUserDefaults;
namespace fs = std::filesystem;

namespace {

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

unsigned permissions(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class UserDefaultsFile : public ::testing::Test {
 protected:
  // A folder that does not exist yet, to see it created.
  std::string path() const { return dir_.path() + "/data/user-defaults.json"; }
  testsupport::TempDir dir_;
};

TEST_F(UserDefaultsFile, ValuesSurviveAReloadFromDisk) {
  {
    NSUserDefaults defaults(path());
    defaults.setObject("encrypted==", "accessToken2st");
    defaults.setObject({{"nested", {1, 2}}}, "structured");
    defaults.setObject("gone soon", "removed");
    ASSERT_TRUE(defaults.synchronize());
    defaults.removeObjectForKey("removed");
    defaults.setObject("th", "QVLanguage");
    ASSERT_TRUE(defaults.synchronize());
  }
  NSUserDefaults again(path());
  EXPECT_EQ(again.stringForKey("accessToken2st"), "encrypted==");
  EXPECT_EQ(again.stringForKey("QVLanguage"), "th");
  EXPECT_EQ(again.objectForKey("structured"), (nlohmann::json{{"nested", {1, 2}}}));
  EXPECT_FALSE(again.objectForKey("removed").has_value());
  // Only the file itself is left: no temporary file lingers after a save.
  EXPECT_EQ(filesIn(dir_.path() + "/data"), std::vector<std::string>{"user-defaults.json"});
}

TEST_F(UserDefaultsFile, UnsavedChangesAreDroppedByReload) {
  NSUserDefaults defaults(path());
  defaults.setObject("kept", "a");
  ASSERT_TRUE(defaults.synchronize());
  defaults.setObject("not saved", "a");
  defaults.setObject("not saved", "b");
  defaults.reload();
  EXPECT_EQ(defaults.stringForKey("a"), "kept");
  EXPECT_FALSE(defaults.objectForKey("b").has_value());
}

TEST_F(UserDefaultsFile, StringForKeyGivesOnlyStrings) {
  NSUserDefaults defaults(path());
  defaults.setObject(42, "number");
  defaults.setObject(nullptr, "null");
  defaults.setObject("", "empty");
  EXPECT_FALSE(defaults.stringForKey("number").has_value());
  EXPECT_FALSE(defaults.stringForKey("null").has_value());
  EXPECT_FALSE(defaults.stringForKey("missing").has_value());
  EXPECT_EQ(defaults.stringForKey("empty"), "");
  EXPECT_EQ(defaults.objectForKey("number"), 42);
}

TEST_F(UserDefaultsFile, FileIsPrivateToTheUser) {
  NSUserDefaults defaults(path());
  defaults.setObject("secret", "token");
  ASSERT_TRUE(defaults.synchronize());
  EXPECT_EQ(permissions(path()), 0600u);
  EXPECT_EQ(permissions(dir_.path() + "/data"), 0700u);
}

TEST_F(UserDefaultsFile, CorruptFileIsKeptAsideAndDefaultsStartEmpty) {
  using namespace std::string_literals;
  // A NUL byte ends the parser's input: what follows it must not be dropped unseen.
  const std::string broken[] = {"{\"accessToken2st\": \"abc\"", "[1, 2, 3]", "",
                                "{\"accessToken2st\": \"abc\"}\0{\"refreshToken\": \"x\"}"s,
                                "{\"accessToken2st\": \"abc\"}\n\0"s};
  for (const auto& contents : broken) {
    SCOPED_TRACE("file holding '" + contents + "'");
    testsupport::TempDir dir;
    const std::string file = dir.path() + "/user-defaults.json";
    std::ofstream(file) << contents;

    platform::ConsoleCapture console(true);
    NSUserDefaults defaults(file);
    EXPECT_FALSE(defaults.objectForKey("accessToken2st").has_value());

    const auto names = filesIn(dir.path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with("user-defaults.json.corrupt-")) << names[0];
    EXPECT_EQ(readText(dir.path() + "/" + names[0]), contents);
    ASSERT_EQ(console.lines().size(), 1u);
    EXPECT_NE(console.lines()[0].find(names[0]), std::string::npos) << console.lines()[0];

    // A fresh start saves normally and leaves the old contents where they were put.
    defaults.setObject("new", "key");
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(NSUserDefaults(file).stringForKey("key"), "new");
    EXPECT_EQ(readText(dir.path() + "/" + names[0]), contents);
  }
}

// Where the file system refuses a rename that replaces nothing, a store that cannot be used is
// still kept whole under the aside name (linked, or else copied), and the saves work: the next
// one replaces it. Something with no bytes to copy (a FIFO) is replaced by the save.
TEST(UserDefaultsWithoutNoReplaceRename, AStoreThatCannotBeUsedIsKeptAndSavesWork) {
  struct Store {
    const char* what;
    void (*make)(const std::string& file);
    std::string bytes;  // what is kept aside; empty: nothing to keep
  };
  const Store stores[] = {
      {"not JSON", [](const std::string& file) { std::ofstream(file) << "{\"accessToken2st\": "; },
       "{\"accessToken2st\": "},
      {"a FIFO", testsupport::makeFIFO, ""},
  };
  for (const auto& fileSystem : testsupport::fileSystemsWithoutNoReplaceRename()) {
    for (const Store& store : stores) {
      SCOPED_TRACE(std::string(fileSystem.name) + ", " + store.what);
      testsupport::TempDir dir;
      const std::string file = dir.path() + "/user-defaults.json";
      store.make(file);
      testsupport::ScopedFileSystem refusing(fileSystem);
      platform::ConsoleCapture console(true);
      NSUserDefaults defaults(file);
      EXPECT_FALSE(defaults.objectForKey("accessToken2st").has_value());
      ASSERT_EQ(console.lines().size(), 1u);
      // Nothing to keep only where there is nothing to link or copy.
      const bool keepsIt = fileSystem.hardLinks || !store.bytes.empty();
      EXPECT_NE(console.lines()[0].find(keepsIt ? "; kept it as " : "; it holds no data to keep"),
                std::string::npos)
          << console.lines()[0];

      defaults.setObject("new", "key");
      EXPECT_TRUE(defaults.synchronize());
      EXPECT_EQ(NSUserDefaults(file).stringForKey("key"), "new");
      std::vector<std::string> aside;
      for (const auto& name : filesIn(dir.path())) {
        if (name != "user-defaults.json") aside.push_back(name);
      }
      ASSERT_EQ(aside.size(), keepsIt ? 1u : 0u);
      if (keepsIt) {
        EXPECT_TRUE(aside[0].starts_with("user-defaults.json.corrupt-")) << aside[0];
        EXPECT_NE(console.lines()[0].find(aside[0]), std::string::npos) << console.lines()[0];
        if (!store.bytes.empty()) {
          EXPECT_EQ(readText(dir.path() + "/" + aside[0]), store.bytes);
        }
      }
    }
  }
}

// Only the file that was read is copied aside: a store another writer puts in place just then is
// neither copied as the corrupt one nor saved over, and is read as it is by the next start.
TEST_F(UserDefaultsFile, AStorePutInPlaceBeforeACopyAsideIsNeitherCopiedNorSavedOver) {
  static std::string newer;
  newer = dir_.path() + "/newer.json";
  const std::string file = dir_.path() + "/user-defaults.json";
  std::ofstream(file) << "{ corrupt";
  std::ofstream(newer) << "{\"accessToken2st\": \"newer\"}";
  platform::storedfiletesting::setBeforeSettingAside(
      [](const std::string& path) { ASSERT_EQ(::rename(newer.c_str(), path.c_str()), 0); });
  {
    testsupport::ScopedFileSystem refusing(testsupport::fileSystemsWithoutNoReplaceRename()[1]);
    platform::ConsoleCapture console(true);
    NSUserDefaults defaults(file);
    platform::storedfiletesting::setBeforeSettingAside(nullptr);
    EXPECT_NE(console.lines()[0].find("another file was put in its place"), std::string::npos)
        << console.lines()[0];
    defaults.setObject("mine", "accessToken2st");
    EXPECT_FALSE(defaults.synchronize());
  }
  EXPECT_EQ(filesIn(dir_.path()), std::vector<std::string>{"user-defaults.json"});
  EXPECT_EQ(NSUserDefaults(file).stringForKey("accessToken2st"), "newer");
}

// The writer never writes what the reader would refuse: a save past the limit fails and says so,
// the file stays as it was, and the change stays pending until it fits again.
TEST_F(UserDefaultsFile, ASaveLargerThanTheReaderTakesFailsAndLeavesTheFileAsItWas) {
  const std::string file = dir_.path() + "/user-defaults.json";
  NSUserDefaults defaults(file);
  // A store of exactly the limit is written and read back.
  defaults.setObject("", "padding");
  ASSERT_TRUE(defaults.synchronize());
  const std::size_t bare = fs::file_size(file);
  defaults.setObject(std::string(NSUserDefaults::kMaxFileBytes - bare, 'p'), "padding");
  ASSERT_TRUE(defaults.synchronize());
  ASSERT_EQ(fs::file_size(file), NSUserDefaults::kMaxFileBytes);
  const std::string atTheLimit = readText(file);
  EXPECT_TRUE(NSUserDefaults(file).objectForKey("padding").has_value());

  defaults.setObject("signed-in", "accessToken2st");
  {
    platform::ConsoleCapture console(true);
    EXPECT_FALSE(defaults.synchronize());
    ASSERT_EQ(console.lines().size(), 1u);
    EXPECT_NE(console.lines()[0].find("could not save " + file + ": it would be "),
              std::string::npos)
        << console.lines()[0];
    EXPECT_NE(console.lines()[0].find(std::to_string(NSUserDefaults::kMaxFileBytes)),
              std::string::npos);
  }
  std::string why;
  EXPECT_FALSE(defaults.synchronizeWithin(0.1, &why));
  EXPECT_NE(why.find("it would be "), std::string::npos) << why;
  EXPECT_EQ(readText(file), atTheLimit);
  EXPECT_EQ(filesIn(dir_.path()), std::vector<std::string>{"user-defaults.json"});

  defaults.removeObjectForKey("padding");
  ASSERT_TRUE(defaults.synchronize());
  EXPECT_EQ(NSUserDefaults(file).stringForKey("accessToken2st"), "signed-in");
}

// A store that is there but cannot be opened (each way works as root too) is never saved over:
// the defaults start empty and say why, every save is refused and says so, also once the file
// could be read again; the next start reads it as it was.
TEST(UserDefaultsUnreadableStore, IsLeftAsItWasAndNeverSavedOver) {
  const std::string stored = "{\"accessToken2st\": \"signed-in\"}";
  for (const auto& way : testsupport::unreadableWays()) {
    SCOPED_TRACE(way.name);
    testsupport::TempDir dir;
    const std::string file = dir.path() + "/user-defaults.json";
    std::ofstream(file) << stored;
    way.prepare(file);
    if (::testing::Test::HasFatalFailure()) return;
    struct stat before {};
    ASSERT_EQ(::lstat(file.c_str(), &before), 0);

    std::unique_ptr<platform::ConsoleCapture> console;
    std::unique_ptr<NSUserDefaults> defaults;
    const int status = testsupport::runWhileUnreadable(
        way, file,
        [&] {
          console = std::make_unique<platform::ConsoleCapture>(true);
          defaults = std::make_unique<NSUserDefaults>(file);
        },
        [&] {
          if (defaults->objectForKey("accessToken2st")) return 1;
          const auto said = console->lines();
          if (said.size() != 1 || said[0].find(std::strerror(way.error)) == std::string::npos) {
            return 2;
          }
          defaults->setObject("new", "key");
          if (defaults->synchronize()) return 3;
          if (defaults->setValues({{"other", "value"}}, {})) return 4;
          if (console->lines().size() != 3 ||
              console->lines()[1].find("could not save " + file) == std::string::npos) {
            return 5;
          }
          if (defaults->synchronizeWithin(0.1)) return 6;
          return defaults->stringForKey("key") == "new" ? 0 : 7;
        });
    EXPECT_EQ(status, 0);

    // The very entry, as it was, and nothing beside it.
    struct stat after {};
    ASSERT_EQ(::lstat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"user-defaults.json"});
    if (S_ISREG(after.st_mode)) {
      EXPECT_EQ(readText(file), stored);
      platform::ConsoleCapture quiet(true);
      EXPECT_EQ(NSUserDefaults(file).stringForKey("accessToken2st"), "signed-in");
    }
  }
}

// Setting a store aside replaces nothing and deletes nothing: a valid store that another writer
// renames into place just as a corrupt one is being set aside is kept, set aside in its turn.
TEST_F(UserDefaultsFile, AStoreRenamedInPlaceWhileTheCorruptOneIsSetAsideIsNotDeleted) {
  static std::string newer;
  static int calls;
  newer = dir_.path() + "/newer.json";
  calls = 0;
  const std::string file = dir_.path() + "/user-defaults.json";
  std::ofstream(file) << "{ corrupt";
  std::ofstream(newer) << "{\"accessToken2st\": \"newer\"}";
  platform::storedfiletesting::setBeforeSettingAside([](const std::string& path) {
    ++calls;
    ASSERT_EQ(::rename(newer.c_str(), path.c_str()), 0);
  });
  {
    platform::ConsoleCapture console(true);
    NSUserDefaults defaults(file);
  }
  platform::storedfiletesting::setBeforeSettingAside(nullptr);
  EXPECT_EQ(calls, 1);
  std::vector<std::string> kept;
  for (const auto& name : filesIn(dir_.path())) {
    EXPECT_TRUE(name.starts_with("user-defaults.json.corrupt-")) << name;
    kept.push_back(readText(dir_.path() + "/" + name));
  }
  EXPECT_EQ(kept, std::vector<std::string>{"{\"accessToken2st\": \"newer\"}"});
}

// Something at the file's path that is no store (a FIFO, a device, a socket, a directory, a file
// past the limit) is never read: the defaults open at once with no values and bounded memory, and
// it is set aside as a corrupt file is, or left in place, and said so, when it cannot be moved.
// One test per kind, each in a process of its own under ctest: a kind that hangs ends its test
// process.
struct NoStoreKind {
  const char* name;
  void (*make)(const std::string& file);
  bool movable;
  const char* why;
};

void PrintTo(const NoStoreKind& kind, std::ostream* out) {
  *out << kind.name;
}

class UserDefaultsNoStoreFile : public ::testing::TestWithParam<NoStoreKind> {};

TEST_P(UserDefaultsNoStoreFile, IsSetAsideUnreadAndDefaultsStartEmpty) {
  const NoStoreKind& kind = GetParam();
  testsupport::TempDir dir;
  const std::string file = dir.path() + "/user-defaults.json";
  kind.make(file);
  struct stat made {};
  ASSERT_EQ(::lstat(file.c_str(), &made), 0);

  platform::ConsoleCapture console(true);
  std::unique_ptr<NSUserDefaults> defaults;
  const auto start = std::chrono::steady_clock::now();
  testsupport::runBounded(
      std::string("opening defaults that are ") + kind.name,
      [&] { defaults = std::make_unique<NSUserDefaults>(file); }, 5, 256 * 1024);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
  EXPECT_FALSE(defaults->objectForKey("accessToken2st").has_value());

  // Said as a corrupt file is, with why.
  ASSERT_EQ(console.lines().size(), 1u);
  const std::string said = console.lines()[0];
  EXPECT_TRUE(
      said.starts_with("NSUserDefaults: " + file + " is not readable settings (" + kind.why))
      << said;
  const auto names = filesIn(dir.path());
  ASSERT_EQ(names.size(), 1u);
  struct stat now {};
  if (kind.movable) {
    EXPECT_TRUE(names[0].starts_with("user-defaults.json.corrupt-")) << names[0];
    EXPECT_NE(said.find("kept it as " + dir.path() + "/" + names[0] + " and started empty"),
              std::string::npos)
        << said;
    ASSERT_EQ(::lstat((dir.path() + "/" + names[0]).c_str(), &now), 0);
  } else {
    EXPECT_EQ(names[0], "user-defaults.json");
    EXPECT_NE(said.find("could not be moved aside"), std::string::npos) << said;
    ASSERT_EQ(::lstat(file.c_str(), &now), 0);
  }
  // The very entry, as it was (a link stays a link).
  EXPECT_EQ(now.st_ino, made.st_ino);
  EXPECT_EQ(now.st_mode, made.st_mode);

  // A save takes the freed place; one in place of a directory fails, saying so.
  defaults->setObject("new", "key");
  EXPECT_EQ(defaults->synchronize(), kind.movable);
  if (kind.movable) {
    EXPECT_EQ(NSUserDefaults(file).stringForKey("key"), "new");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, UserDefaultsNoStoreFile,
    ::testing::Values(
        NoStoreKind{"FIFO", testsupport::makeFIFO, true, "not a regular file"},
        NoStoreKind{"LinkToDevZero", testsupport::makeLinkToDevZero, true, "not a regular file"},
        NoStoreKind{"Socket",
                    [](const std::string& file) {
                      sockaddr_un address{};
                      address.sun_family = AF_UNIX;
                      ASSERT_LT(file.size(), sizeof address.sun_path);
                      file.copy(address.sun_path, file.size());
                      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                      ASSERT_GE(fd, 0);
                      EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address),
                                0);
                      ::close(fd);
                    },
                    true, "not a regular file"},
        NoStoreKind{"Directory",
                    [](const std::string& file) {
                      fs::create_directory(file);
                      std::ofstream(file + "/inside") << "{\"accessToken2st\": \"abc\"}";
                    },
                    false, "not a regular file"},
        // Valid settings, one byte past the limit.
        NoStoreKind{"PastTheLimit",
                    [](const std::string& file) {
                      testsupport::makeFilePastLimit(file, NSUserDefaults::kMaxFileBytes,
                                                     "{\"accessToken2st\": \"abc\"}");
                    },
                    true, "larger than "}),
    [](const ::testing::TestParamInfo<NoStoreKind>& info) { return std::string(info.param.name); });

// Saving values nested as deep as the file would recurse that deep: such a file is kept aside as
// one that does not parse, and the first save works.
TEST_F(UserDefaultsFile, FileNestedTooDeepIsKeptAsideAndSavingWorks) {
  const std::string file = dir_.path() + "/user-defaults.json";
  const std::string deep = "{\"accessToken2st\": \"abc\", \"x\": " + std::string(100000, '[') +
                           std::string(100000, ']') + "}";
  std::ofstream(file) << deep;
  platform::ConsoleCapture console(true);
  NSUserDefaults defaults(file);
  EXPECT_FALSE(defaults.objectForKey("accessToken2st").has_value());
  defaults.setObject("new", "key");
  ASSERT_TRUE(defaults.synchronize());
  const auto names = filesIn(dir_.path());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "user-defaults.json");
  EXPECT_TRUE(names[1].starts_with("user-defaults.json.corrupt-")) << names[1];
  EXPECT_EQ(readText(dir_.path() + "/" + names[1]), deep);
}

// Copies left by saves that were cut short go when the defaults open; a copy that a live writer
// holds, and files of other names, stay.
TEST_F(UserDefaultsFile, OpeningRemovesOnlyStaleTemporaryCopiesOfItsOwnFile) {
  const std::string dir = dir_.path();
  const std::string file = dir + "/user-defaults.json";
  std::ofstream(file) << "{\"k\": \"v\"}";
  const char* stale[] = {"user-defaults.json.tmp-a1B2c3", "user-defaults.json.tmp-ZZZZZZ"};
  const char* others[] = {"user-defaults.json.tmp-abc", "user-defaults.json.tmp-abcdefg",
                          "user-defaults.json.tmp-ab.d_f", "other.json.tmp-a1B2c3",
                          "user-defaults.json.corrupt-1700000000"};
  for (const char* name : stale) std::ofstream(dir + "/" + name) << "{\"accessToken2st\": \"x\"}";
  for (const char* name : others) std::ofstream(dir + "/" + name) << "kept";
  // A writer of another store object (or process) in the middle of its save.
  const std::string live = dir + "/user-defaults.json.tmp-L1ve00";
  const int liveFd = ::open(live.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(liveFd, 0);
  ASSERT_EQ(::flock(liveFd, LOCK_EX), 0);

  NSUserDefaults defaults(file);
  EXPECT_EQ(defaults.stringForKey("k"), "v");
  std::vector<std::string> expected = {"user-defaults.json", "user-defaults.json.tmp-L1ve00"};
  for (const char* name : others) expected.emplace_back(name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(filesIn(dir), expected);

  // Once its writer is gone the copy is stale too.
  ::close(liveFd);
  defaults.reload();
  EXPECT_FALSE(fs::exists(live));
  // Saves leave no copy behind.
  defaults.setObject("w", "k");
  ASSERT_TRUE(defaults.synchronize());
  EXPECT_FALSE(fs::exists(live));
  EXPECT_EQ(filesIn(dir).size(), expected.size() - 1);
}

TEST_F(UserDefaultsFile, SetValuesChangesSeveralKeysInOneSave) {
  NSUserDefaults defaults(path());
  defaults.setObject("old-a", "a");
  defaults.setObject("old-b", "b");
  defaults.setObject("kept", "c");
  ASSERT_TRUE(defaults.synchronize());
  ASSERT_TRUE(defaults.setValues({{"a", "new-a"}, {"d", 4}}, {"b", "missing", "d"}));
  NSUserDefaults fromDisk(path());
  for (const NSUserDefaults* reader : {&defaults, &fromDisk}) {
    SCOPED_TRACE(reader == &defaults ? "in memory" : "from disk");
    EXPECT_EQ(reader->stringForKey("a"), "new-a");
    EXPECT_FALSE(reader->objectForKey("b"));
    EXPECT_EQ(reader->stringForKey("c"), "kept");
    EXPECT_EQ(reader->objectForKey("d"), nlohmann::json(4));  // set wins over removed
  }
}

TEST_F(UserDefaultsFile, SecondCorruptFileDoesNotOverwriteTheFirst) {
  const std::string file = dir_.path() + "/user-defaults.json";
  platform::ConsoleCapture console(true);
  std::ofstream(file) << "first {";
  NSUserDefaults first(file);
  std::ofstream(file) << "second {";
  NSUserDefaults second(file);
  std::vector<std::string> kept;
  for (const auto& name : filesIn(dir_.path())) kept.push_back(readText(dir_.path() + "/" + name));
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"first {", "second {"}));
}

TEST_F(UserDefaultsFile, FailedSaveReportsFalseAndKeepsTheChangePending) {
  // The file's folder cannot be created: its parent is a regular file.
  const std::string blocker = dir_.path() + "/blocker";
  std::ofstream(blocker) << "x";
  NSUserDefaults defaults(blocker + "/user-defaults.json");
  defaults.setObject("value", "key");
  {
    platform::ConsoleCapture console(true);
    errno = 0;  // the reason must come from the save, not from whatever ran before it
    EXPECT_FALSE(defaults.synchronize());
    ASSERT_EQ(console.lines().size(), 1u);
    EXPECT_NE(console.lines()[0].find("could not save"), std::string::npos);
    EXPECT_NE(console.lines()[0].find(std::strerror(ENOTDIR)), std::string::npos)
        << console.lines()[0];
  }
  EXPECT_EQ(defaults.stringForKey("key"), "value");
  fs::remove(blocker);
  EXPECT_TRUE(defaults.synchronize());
  EXPECT_EQ(NSUserDefaults(blocker + "/user-defaults.json").stringForKey("key"), "value");
}

TEST_F(UserDefaultsFile, ConcurrentWritersLoseNoKey) {
  constexpr int kThreads = 8;
  constexpr int kKeysEach = 25;
  NSUserDefaults defaults(path());
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < kKeysEach; ++k) {
        const std::string key = "t" + std::to_string(t) + "k" + std::to_string(k);
        defaults.setObject(key, key);
        EXPECT_TRUE(defaults.synchronize());
        EXPECT_EQ(defaults.stringForKey(key), key);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  NSUserDefaults fromDisk(path());
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kKeysEach; ++k) {
      const std::string key = "t" + std::to_string(t) + "k" + std::to_string(k);
      EXPECT_EQ(fromDisk.stringForKey(key), key);
    }
  }
}

// The forced stop's save: writes what is pending when nobody holds the defaults.
TEST_F(UserDefaultsFile, SynchronizeWithinWritesWhatIsPending) {
  NSUserDefaults defaults(path());
  EXPECT_TRUE(defaults.synchronizeWithin(0.1));  // nothing pending
  EXPECT_FALSE(fs::exists(path()));
  defaults.setObject("v", "k");
  EXPECT_TRUE(defaults.synchronizeWithin(0.1));
  EXPECT_EQ(NSUserDefaults(path()).stringForKey("k"), "v");
  EXPECT_EQ(permissions(path()), 0600u);
}

TEST(StandardUserDefaults, AreFoundWithoutWaitingOnceMade) {
  auto& defaults = NSUserDefaults::standardUserDefaults();
  EXPECT_EQ(NSUserDefaults::standardUserDefaultsIfMade(), &defaults);
}

TEST(StandardUserDefaults, LiveInTheDataDirectoryAndFollowItsChange) {
  auto& defaults = NSUserDefaults::standardUserDefaults();
  EXPECT_EQ(NSUserDefaults::dataDirectory(), testsupport::processDataDir());
  EXPECT_EQ(defaults.filePath(), testsupport::processDataDir() + "/user-defaults.json");

  defaults.setObject("from the first directory", "where");
  testsupport::TempDir other;
  NSUserDefaults::setDataDirectory(other.path());
  EXPECT_EQ(defaults.filePath(), other.path() + "/user-defaults.json");
  EXPECT_FALSE(defaults.objectForKey("where").has_value());

  // The change made before the move was saved where it was made.
  NSUserDefaults::setDataDirectory(testsupport::processDataDir());
  EXPECT_EQ(defaults.stringForKey("where"), "from the first directory");
  defaults.removeObjectForKey("where");
  EXPECT_TRUE(defaults.synchronize());
}

}  // namespace
