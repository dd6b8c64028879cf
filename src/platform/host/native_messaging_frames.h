// The framing of native messaging, as Chromium and Firefox speak it on a
// host's standard input and output: a 32-bit length in native byte order,
// then that many bytes of UTF-8 JSON.
//
// FrameReader keeps the stream in step whatever it reads: a frame longer
// than its limit is read past (and reported) rather than trusted, and a
// stream that ends inside a frame is reported as truncated. It buffers at
// most the accepted frame size; it reserves the frame's length in address
// space but touches memory only as the bytes arrive, so a length that lies
// costs nothing. A caller that bounds the memory its requests hold
// may wait between a frame's length and its body (`beforeBody`), leaving the
// body in the pipe meanwhile. One thread.
//
// FrameWriter writes each frame whole under a lock, so replies completed on
// several threads never interleave. Thread-safe.
#ifndef QUENDLE_PLATFORM_HOST_NATIVE_MESSAGING_FRAMES_H_
#define QUENDLE_PLATFORM_HOST_NATIVE_MESSAGING_FRAMES_H_

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "platform/host/byte_stream.h"
#include "platform/port/mutex.h"
#include "platform/port/thread_annotations.h"

namespace quendle::host {

// What the browsers allow: 64 MiB to the host, 1 MiB back.
inline constexpr std::size_t kMaxMessageBytes = 64 * 1024 * 1024;
inline constexpr std::size_t kMaxReplyBytes = 1024 * 1024;

struct Frame {
  enum class Kind {
    message,     // `body` holds the frame's bytes
    tooLarge,    // the declared length was over the limit; skipped
    endOfInput,  // the input ended cleanly between frames
    truncated,   // the input ended inside a frame
    readError,   // reading failed; `error` says why
  };
  Kind kind = Kind::endOfInput;
  std::string body;
  std::uint64_t declaredLength = 0;
  std::string error;
};

class FrameReader {
 public:
  FrameReader(ByteSource& source, std::size_t maxFrameBytes = kMaxMessageBytes)
      : source_(source), maxFrameBytes_(maxFrameBytes) {}

  // Called with the length of a frame within the limit before its body is
  // read.
  using BeforeBody = std::function<void(std::size_t length)>;

  // The next frame. After endOfInput, truncated or readError it keeps
  // returning the same end.
  Frame next(const BeforeBody& beforeBody = nullptr);

 private:
  enum class Fill { complete, ended, failed };
  Fill fill(std::uint8_t* buffer, std::size_t size, std::size_t& got);
  Fill skip(std::uint64_t size);

  ByteSource& source_;
  const std::size_t maxFrameBytes_;
  bool ended_ = false;
  Frame end_;
};

class FrameWriter {
 public:
  explicit FrameWriter(ByteSink& sink) : sink_(sink) {}

  // Writes one frame. Fails if the body does not fit a 32-bit length or the
  // sink fails; after a failure every later write fails too.
  std::expected<void, std::string> write(std::string_view body);

 private:
  port::Mutex mutex_;
  ByteSink& sink_;
  bool broken_ GUARDED_BY(mutex_) = false;
};

}  // namespace quendle::host

#endif  // QUENDLE_PLATFORM_HOST_NATIVE_MESSAGING_FRAMES_H_
