#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string>

namespace platform {

// How the app writes and sets aside the files it keeps (the user defaults, the keychain's device
// identifier), so that nothing stored is lost or torn. Any thread.

// Writes `data` as the file at `path` so that a crash at any moment leaves either the old contents
// or the new: a temporary file of its own ("<path>.tmp-XXXXXX", created exclusively with mode
// 0600, so that nothing already at that name, file or link, is written through), fsync, rename
// over `path`, fsync of the folder. The temporary file stays locked (flock) by its writer until it
// has been renamed. The folder and its missing parents are created with mode 0700. `maxBytes` is
// the most its reader takes: data larger than that is not written at all (a file that its reader
// would refuse could only be set aside when read). False, with `*error` saying why, when it was
// not written; whatever is at `path` is then as it was.
bool writeFileAtomically(const std::string& path, const std::string& data, std::size_t maxBytes,
                         std::string* error);

// Removes the temporary files that writes of `path` left behind when their process died. A file
// that a live writer holds locked is left alone, in this process or another one, and so is
// anything at such a name that is no regular file.
void removeStaleTemporaries(const std::string& path);

// What setting an entry aside came to.
struct SetAside {
  // Where what the entry holds is kept now; empty when it holds no bytes to keep (see setAside()).
  std::string keptAs;
  // Whether the entry is still at its path as well (a link or a copy was made): the next write
  // of the path replaces it there.
  bool stillInPlace = false;
};

// Sets the entry at `path` aside under the name "<path>.corrupt-<unix time>", or that name with
// "-1", "-2", ... when it is taken, never deleting nor replacing anything on the way:
// - by one rename that replaces nothing (RENAME_NOREPLACE). Should another writer rename a newer
//   file into place meanwhile, that file is the one set aside.
// - where the file system refuses such a rename (EINVAL, ENOSYS: NFS, 9p, many FUSE file systems),
//   by a hard link under that name, which replaces nothing either and keeps the very entry, of any
//   kind. The entry stays at `path` too, until the next write replaces it there.
// - where hard links are refused too, by a copy of the file, made under a name created
//   exclusively, synced with its folder before this returns. Only the file that was judged is
//   copied: when `judged` (the file as read: its device and inode) is given and another file stands
//   at `path` now, nothing is copied and this fails. An entry that is no regular file (a FIFO, a
//   device, a socket, a symbolic link) cannot be copied, and need not be: it holds no bytes of its
//   own, and a write that replaces its name leaves the device or the link's target as it is. Such
//   an entry is left in place, with `keptAs` empty.
// A directory is not set aside. Gives what was done, or none with `*error` saying why.
std::optional<SetAside> setAside(const std::string& path, std::string* error,
                                 const struct stat* judged = nullptr);

}  // namespace platform
