#include "platform/security/root_only.h"

namespace quendle::security {

bool RootOnly(const struct stat& info) {
  return info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool FoldersAreRootOnly(const std::string& path) {
  std::string folder = path;
  for (;;) {
    const std::size_t slash = folder.rfind('/');
    if (slash == std::string::npos) return false;
    folder.resize(slash == 0 ? 1 : slash);
    // lstat: a link on the way is not followed.
    struct stat info;
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        !RootOnly(info)) {
      return false;
    }
    if (folder == "/") return true;
  }
}

}  // namespace quendle::security
