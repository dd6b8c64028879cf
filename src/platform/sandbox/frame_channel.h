// Frames over one end of a private stream socket: each frame is its length
// (4 bytes, little-endian) and that many bytes. Sending and receiving wait
// at most until a deadline of the monotonic clock, or for ever without one;
// a frame longer than the receiver allows is refused from its length alone,
// before a byte of it is held.
//
// A channel owns its descriptor, which it puts in non-blocking mode. One
// thread at a time may send and receive; waitUntilClosed() only polls, and
// may run on another thread beside them.
#ifndef QUENDLE_PLATFORM_SANDBOX_FRAME_CHANNEL_H_
#define QUENDLE_PLATFORM_SANDBOX_FRAME_CHANNEL_H_

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quendle::sandbox {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

enum class ChannelError {
  kClosed,    // the other end is gone
  kTimedOut,  // the deadline came first
  kTooLarge,  // the frame is longer than the receiver allows
  kFailed,    // the socket failed
};

class FrameChannel {
 public:
  explicit FrameChannel(int fd);
  ~FrameChannel();
  FrameChannel(FrameChannel&& other) noexcept;
  FrameChannel& operator=(FrameChannel&& other) noexcept;

  std::expected<void, ChannelError> send(std::string_view frame,
                                         Deadline deadline = std::nullopt);
  std::expected<std::string, ChannelError> receive(
      std::size_t maxBytes, Deadline deadline = std::nullopt);

  // Waits until the other end has gone, or the deadline; true when it has.
  // Anything sent meanwhile is left unread.
  bool waitUntilClosed(Deadline deadline = std::nullopt);

  int fd() const { return fd_; }

 private:
  std::expected<void, ChannelError> write(const char* data, std::size_t size,
                                          Deadline deadline);
  std::expected<void, ChannelError> read(char* data, std::size_t size,
                                         Deadline deadline);
  int fd_;
};

}  // namespace quendle::sandbox

#endif  // QUENDLE_PLATFORM_SANDBOX_FRAME_CHANNEL_H_
