#include "platform/systemd/executable_watch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string_view>

namespace quendle::systemd {

std::expected<ExecutableWatch, int> ExecutableWatch::ForThisProgram() {
  char target[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", target, sizeof target);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) {
    return std::unexpected(n < 0 ? errno : ENAMETOOLONG);
  }
  std::string path(target, static_cast<std::size_t>(n));
  // Replaced before this look: the kernel names the running file by the
  // path it had, marked; the path itself is where the new file is.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  struct stat running;
  if (::stat("/proc/self/exe", &running) != 0) return std::unexpected(errno);
  return ExecutableWatch(std::move(path), {running.st_dev, running.st_ino});
}

namespace {

std::optional<FileIdentity> IdentityAt(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

}  // namespace

std::optional<FileIdentity> ExecutableWatch::replacement() const {
  auto now = IdentityAt(path_);
  if (!now || *now == running_) return std::nullopt;
  return now;
}

bool ExecutableWatch::pathHolds(const FileIdentity& file) const {
  return IdentityAt(path_) == file;
}

}  // namespace quendle::systemd
