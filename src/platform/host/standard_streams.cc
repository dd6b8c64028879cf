/*
 * Duplicates standard output before redirecting descriptor 1, since the redirect would drop the
 * way back to the original stream.
 */
#include "platform/host/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quendle::host {

std::expected<int, std::string> TakeStandardOutputForFrames() {
  // Text still buffered belongs to the old target; after dup2 it would come out on standard error.
  std::fflush(stdout);
  // The minimum of 3 keeps the duplicate off descriptors 0 to 2, even if one is closed.
  const int frames = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (frames < 0) {
    return std::unexpected(std::string("cannot duplicate standard output: ") +
                           std::strerror(errno));
  }
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    const int error = errno;
    ::close(frames);
    return std::unexpected(std::string("cannot redirect standard output: ") +
                           std::strerror(error));
  }
  return frames;
}

bool StandardInputIsTerminal() { return ::isatty(0) == 1; }

}  // namespace quendle::host
