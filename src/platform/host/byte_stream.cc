/*
 * Moves bytes through file descriptors with plain read and write calls, repeating interrupted ones
 * and turning other failures into errno texts.
 */
#include "platform/host/byte_stream.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace quendle::host {

std::expected<std::size_t, std::string> FileDescriptorSource::read(
    std::uint8_t* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(std::strerror(errno));
  }
}

FileDescriptorSink::FileDescriptorSink(int fd) : fd_(fd) {
  static std::once_flag once;
  // With the default action, writing to a pipe without a reader would end the process; ignored,
  // the write fails with EPIPE.
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

std::expected<void, std::string> FileDescriptorSink::write(
    const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::strerror(errno));
    }
    // A write may take only part: 10 of 30 bytes leaves 20 for the next round.
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace quendle::host
