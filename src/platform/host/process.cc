#include "platform/host/process.h"

#include <limits.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quendle::host {

bool DescriptorsAreScarce() {
  rlimit limit{};
  return getrlimit(RLIMIT_NOFILE, &limit) == 0 &&
         limit.rlim_cur < kFewDescriptors;
}

std::expected<std::string, std::string> CurrentExecutablePath() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof buffer) {
    return std::unexpected(std::string("cannot find the executable: ") +
                           std::strerror(n < 0 ? errno : ENAMETOOLONG));
  }
  return std::string(buffer, static_cast<std::size_t>(n));
}

void ExitProcess(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

}  // namespace quendle::host
