// Building and splitting native-messaging byte streams in tests.
#ifndef QUENDLE_TESTS_HOST_FRAME_BYTES_H_
#define QUENDLE_TESTS_HOST_FRAME_BYTES_H_

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendle::testing {

inline std::string Header(std::uint32_t length) {
  std::string header(4, '\0');
  std::memcpy(header.data(), &length, 4);
  return header;
}

inline std::string FrameOf(std::string_view body) {
  return Header(static_cast<std::uint32_t>(body.size())) + std::string(body);
}

// The bodies of the complete frames in `stream`; nullopt if bytes are left
// over that do not make a whole frame.
inline std::optional<std::vector<std::string>> SplitFrames(
    std::string_view stream) {
  std::vector<std::string> bodies;
  while (!stream.empty()) {
    if (stream.size() < 4) return std::nullopt;
    std::uint32_t length;
    std::memcpy(&length, stream.data(), 4);
    stream.remove_prefix(4);
    if (stream.size() < length) return std::nullopt;
    bodies.emplace_back(stream.substr(0, length));
    stream.remove_prefix(length);
  }
  return bodies;
}

}  // namespace quendle::testing

#endif  // QUENDLE_TESTS_HOST_FRAME_BYTES_H_
