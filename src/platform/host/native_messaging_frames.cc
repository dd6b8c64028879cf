#include "platform/host/native_messaging_frames.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace quendle::host {
namespace {

// Bodies grow by at most this much per read, and skipped bytes pass
// through a scratch buffer of at most this size.
constexpr std::size_t kChunkBytes = 1 << 20;
constexpr std::size_t kSkipBytes = 64 << 10;

}  // namespace

FrameReader::Fill FrameReader::fill(std::uint8_t* buffer, std::size_t size,
                                    std::size_t& got) {
  got = 0;
  while (got < size) {
    auto n = source_.read(buffer + got, size - got);
    if (!n) {
      end_.error = n.error();
      return Fill::failed;
    }
    if (*n == 0) return Fill::ended;
    got += *n;
  }
  return Fill::complete;
}

FrameReader::Fill FrameReader::skip(std::uint64_t size) {
  std::vector<std::uint8_t> scratch(
      static_cast<std::size_t>(std::min<std::uint64_t>(size, kSkipBytes)));
  while (size > 0) {
    const auto part =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, kSkipBytes));
    std::size_t got = 0;
    const Fill fill_result = fill(scratch.data(), part, got);
    if (fill_result != Fill::complete) return fill_result;
    size -= part;
  }
  return Fill::complete;
}

Frame FrameReader::next(const BeforeBody& beforeBody) {
  if (ended_) return end_;
  auto finish = [this](Fill how) {
    ended_ = true;
    end_.kind =
        how == Fill::failed ? Frame::Kind::readError : Frame::Kind::truncated;
    return end_;
  };

  std::uint8_t header[4];
  std::size_t got = 0;
  Fill result = fill(header, sizeof header, got);
  if (result == Fill::ended && got == 0) {
    ended_ = true;
    end_.kind = Frame::Kind::endOfInput;
    return end_;
  }
  if (result != Fill::complete) return finish(result);

  std::uint32_t length;
  std::memcpy(&length, header, sizeof length);  // native byte order

  if (length > maxFrameBytes_) {
    result = skip(length);
    if (result != Fill::complete) return finish(result);
    Frame frame;
    frame.kind = Frame::Kind::tooLarge;
    frame.declaredLength = length;
    return frame;
  }

  if (beforeBody) beforeBody(length);
  Frame frame;
  frame.kind = Frame::Kind::message;
  frame.declaredLength = length;
  // Address space for the whole length at once, so that the body is never
  // copied as it grows; its pages are only touched as the bytes arrive, so a
  // length that lies still costs no memory.
  frame.body.reserve(length);
  while (frame.body.size() < length) {
    const std::size_t before = frame.body.size();
    const std::size_t part =
        std::min<std::size_t>(length - before, kChunkBytes);
    frame.body.resize(before + part);
    result = fill(reinterpret_cast<std::uint8_t*>(frame.body.data()) + before,
                  part, got);
    if (result != Fill::complete) return finish(result);
  }
  return frame;
}

std::expected<void, std::string> FrameWriter::write(std::string_view body) {
  if (body.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(std::string("frame does not fit a 32-bit length"));
  }
  const auto length = static_cast<std::uint32_t>(body.size());
  std::string frame(sizeof length + body.size(), '\0');
  std::memcpy(frame.data(), &length, sizeof length);
  std::memcpy(frame.data() + sizeof length, body.data(), body.size());

  port::MutexLock lock(mutex_);
  if (broken_) return std::unexpected(std::string("output is closed"));
  auto written = sink_.write(
      reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size());
  if (!written) broken_ = true;
  return written;
}

}  // namespace quendle::host
