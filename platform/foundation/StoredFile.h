#pragma once

#include <optional>
#include <string>

namespace platform {

// How the app writes and sets aside the files it keeps (the user defaults, the keychain's device
// identifier), so that nothing stored is lost or torn. Any thread.

// Writes `data` as the file at `path` so that a crash at any moment leaves either the old contents
// or the new: a temporary file of its own ("<path>.tmp-XXXXXX", created exclusively with mode
// 0600, so that nothing already at that name, file or link, is written through), fsync, rename
// over `path`, fsync of the folder. The temporary file stays locked (flock) by its writer until it
// has been renamed. The folder and its missing parents are created with mode 0700. False, with
// `*error` saying why, when it could not be written.
bool writeFileAtomically(const std::string& path, const std::string& data, std::string* error);

// Removes the temporary files that writes of `path` left behind when their process died. A file
// that a live writer holds locked is left alone, in this process or another one, and so is
// anything at such a name that is no regular file.
void removeStaleTemporaries(const std::string& path);

// Sets the entry at `path` aside: one rename that replaces nothing, to
// "<path>.corrupt-<unix time>", or to that name with "-1", "-2", ... when it is taken. Should
// another writer rename a newer file into place meanwhile, that file is the one set aside: nothing
// is ever deleted. A directory is not moved. Gives the new path, or none with `*error` saying why.
std::optional<std::string> setAside(const std::string& path, std::string* error);

namespace storedfiletesting {
// Called by setAside() just before its rename, with the path being set aside (null: nothing).
// Lets a test put a newer file in place at that moment.
void setBeforeSettingAside(void (*hook)(const std::string& path));
}  // namespace storedfiletesting

}  // namespace platform
