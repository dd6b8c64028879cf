// Whether a file or the folders above it are root's alone: owned by root
// and writable by nobody else. Only root can change such a file, or what
// such a folder holds, so a verdict of "root's alone" stays true while root
// leaves it so. Internal to this folder.
//
// Pure, or reads the file system (lstat); any thread.
#ifndef QUENDLE_PLATFORM_SECURITY_ROOT_ONLY_H_
#define QUENDLE_PLATFORM_SECURITY_ROOT_ONLY_H_

#include <sys/stat.h>

#include <string>

namespace quendle::security {

// Owned by root and writable by nobody else.
bool RootOnly(const struct stat& info);

// Every folder above the absolute `path` is a folder (not a link) that is
// root's alone.
bool FoldersAreRootOnly(const std::string& path);

}  // namespace quendle::security

#endif  // QUENDLE_PLATFORM_SECURITY_ROOT_ONLY_H_
