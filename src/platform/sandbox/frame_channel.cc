#include "platform/sandbox/frame_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

namespace quendle::sandbox {
namespace {

constexpr std::size_t kLengthBytes = 4;

// Milliseconds until `deadline` for poll(), rounded up so that a wait never
// ends before it; -1 without one.
int PollTimeout(Deadline deadline) {
  if (!deadline) return -1;
  const auto left = *deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(ms, 1 << 30));
}

// Waits until `fd` has `events` (or has hung up).
std::expected<short, ChannelError> Wait(int fd, short events,
                                        Deadline deadline) {
  for (;;) {
    pollfd entry = {.fd = fd, .events = events, .revents = 0};
    const int ready = poll(&entry, 1, PollTimeout(deadline));
    if (ready > 0) return entry.revents;
    if (ready == 0) return std::unexpected(ChannelError::kTimedOut);
    if (errno != EINTR) return std::unexpected(ChannelError::kFailed);
  }
}

}  // namespace

FrameChannel::FrameChannel(int fd) : fd_(fd) {
  const int flags = fcntl(fd_, F_GETFL);
  if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

FrameChannel::~FrameChannel() {
  if (fd_ >= 0) close(fd_);
}

FrameChannel::FrameChannel(FrameChannel&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

FrameChannel& FrameChannel::operator=(FrameChannel&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

std::expected<void, ChannelError> FrameChannel::send(std::string_view frame,
                                                     Deadline deadline) {
  if (frame.size() > UINT32_MAX)
    return std::unexpected(ChannelError::kTooLarge);
  const auto length = static_cast<std::uint32_t>(frame.size());
  const char header[kLengthBytes] = {
      static_cast<char>(length), static_cast<char>(length >> 8),
      static_cast<char>(length >> 16), static_cast<char>(length >> 24)};
  if (auto written = write(header, sizeof header, deadline); !written) {
    return written;
  }
  return write(frame.data(), frame.size(), deadline);
}

std::expected<std::string, ChannelError> FrameChannel::receive(
    std::size_t maxBytes, Deadline deadline) {
  unsigned char header[kLengthBytes];
  if (auto got = read(reinterpret_cast<char*>(header), sizeof header, deadline);
      !got) {
    return std::unexpected(got.error());
  }
  const std::size_t length =
      std::size_t{header[0]} | std::size_t{header[1]} << 8 |
      std::size_t{header[2]} << 16 | std::size_t{header[3]} << 24;
  if (length > maxBytes) return std::unexpected(ChannelError::kTooLarge);
  std::string frame(length, '\0');
  if (auto got = read(frame.data(), length, deadline); !got) {
    return std::unexpected(got.error());
  }
  return frame;
}

bool FrameChannel::waitUntilClosed(Deadline deadline) {
  for (;;) {
    const auto events = Wait(fd_, POLLRDHUP, deadline);
    if (!events) return events.error() != ChannelError::kTimedOut;
    if (*events & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) return true;
  }
}

std::expected<void, ChannelError> FrameChannel::write(const char* data,
                                                      std::size_t size,
                                                      Deadline deadline) {
  while (size > 0) {
    // MSG_NOSIGNAL: a helper that died is an error to report, not a
    // SIGPIPE that ends this process.
    const ssize_t sent = ::send(fd_, data, size, MSG_NOSIGNAL);
    if (sent > 0) {
      data += sent;
      size -= static_cast<std::size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const auto events = Wait(fd_, POLLOUT, deadline);
      if (!events) return std::unexpected(events.error());
      continue;
    }
    return std::unexpected(sent < 0 && errno == EPIPE ? ChannelError::kClosed
                                                      : ChannelError::kFailed);
  }
  return {};
}

std::expected<void, ChannelError> FrameChannel::read(char* data,
                                                     std::size_t size,
                                                     Deadline deadline) {
  while (size > 0) {
    const ssize_t got = ::recv(fd_, data, size, 0);
    if (got > 0) {
      data += got;
      size -= static_cast<std::size_t>(got);
      continue;
    }
    if (got == 0) return std::unexpected(ChannelError::kClosed);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      const auto events = Wait(fd_, POLLIN, deadline);
      if (!events) return std::unexpected(events.error());
      continue;
    }
    return std::unexpected(errno == ECONNRESET ? ChannelError::kClosed
                                               : ChannelError::kFailed);
  }
  return {};
}

}  // namespace quendle::sandbox
