#include "tests/support/foreign_code.h"

#include <unistd.h>

#include <filesystem>

namespace quendle::security::testing {

std::string ForeignCodeIn(const std::string& folder) {
  namespace fs = std::filesystem;
  const fs::path user = fs::path(folder) / "user";
  const fs::path copy = user / "libforeign.so";
  std::error_code error;
  fs::create_directories(user, error);
  if (!error) {
    fs::copy_file(QUENDLE_FOREIGN_CODE_PATH, copy,
                  fs::copy_options::overwrite_existing, error);
  }
  if (error) return {};
  // Readable by all, so that agents of other users can load it too.
  fs::permissions(user, fs::perms(0755), error);
  fs::permissions(copy, fs::perms(0755), error);
  constexpr uid_t kNobody = 65534;
  if (::geteuid() == 0 && (::chown(user.c_str(), kNobody, kNobody) != 0 ||
                           ::chown(copy.c_str(), kNobody, kNobody) != 0)) {
    return {};
  }
  return copy.string();
}

}  // namespace quendle::security::testing
