#pragma once

#include <string>

// For tests of setAside() (StoredFile.h) only.
namespace platform::storedfiletesting {

// Called by setAside() just before it moves the entry, with the path being set aside (null:
// nothing). Lets a test put a newer file in place at that moment.
void setBeforeSettingAside(void (*hook)(const std::string& path));

// Makes setAside() meet a file system that lacks what it tries first, as NFS, 9p and many FUSE
// file systems do: with `noReplaceRename` false its rename that replaces nothing fails with
// EINVAL, with `hardLinks` false too its hard links fail with EPERM. Both true: the file system as
// it is.
void setFileSystemOffers(bool noReplaceRename, bool hardLinks);

}  // namespace platform::storedfiletesting
