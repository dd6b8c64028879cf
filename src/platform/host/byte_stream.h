// The two ends of a native-messaging pipe as the frame reader and writer see
// them, and their file-descriptor forms. Narrow on purpose, so that tests
// and the fuzzer can feed bytes from memory.
//
// A ByteSource is read from one thread. A ByteSink is written under the
// frame writer's lock.
#ifndef QUENDLE_PLATFORM_HOST_BYTE_STREAM_H_
#define QUENDLE_PLATFORM_HOST_BYTE_STREAM_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quendle::host {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `size` bytes; 0 only at the end of the input. The error is a
  // readable reason.
  virtual std::expected<std::size_t, std::string> read(std::uint8_t* buffer,
                                                       std::size_t size) = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // All `size` bytes, or an error.
  virtual std::expected<void, std::string> write(const std::uint8_t* data,
                                                 std::size_t size) = 0;
};

// Reads a file descriptor, retrying interrupted calls. Does not own it.
class FileDescriptorSource : public ByteSource {
 public:
  explicit FileDescriptorSource(int fd) : fd_(fd) {}
  std::expected<std::size_t, std::string> read(std::uint8_t* buffer,
                                               std::size_t size) override;

 private:
  int fd_;
};

// Writes a file descriptor until everything is out. A reader that has gone
// away is an error, not a signal: SIGPIPE is ignored for the process once
// the first sink is made.
class FileDescriptorSink : public ByteSink {
 public:
  explicit FileDescriptorSink(int fd);
  std::expected<void, std::string> write(const std::uint8_t* data,
                                         std::size_t size) override;

 private:
  int fd_;
};

// Bytes held in memory, read in one go. Does not own them.
class StringSource : public ByteSource {
 public:
  explicit StringSource(std::string_view bytes) : bytes_(bytes) {}
  std::expected<std::size_t, std::string> read(std::uint8_t* buffer,
                                               std::size_t size) override {
    const std::size_t n = std::min(size, bytes_.size());
    std::copy_n(bytes_.data(), n, buffer);
    bytes_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view bytes_;
};

// Collects everything written in `bytes`.
class StringSink : public ByteSink {
 public:
  std::expected<void, std::string> write(const std::uint8_t* data,
                                         std::size_t size) override {
    bytes.append(reinterpret_cast<const char*>(data), size);
    return {};
  }
  std::string bytes;
};

}  // namespace quendle::host

#endif  // QUENDLE_PLATFORM_HOST_BYTE_STREAM_H_
