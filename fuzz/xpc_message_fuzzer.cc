// Bytes from a peer, as the IPC layer reads them: cut into frames in
// uneven reads, and each payload decoded into a typed dictionary. A decoded
// message must encode again and decode to an equal one.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/xpc/message_codec.h"

namespace {

using quendle::xpc::DecodeMessage;
using quendle::xpc::EncodeMessage;
using quendle::xpc::FrameReader;

void CheckRoundTrip(const std::vector<std::uint8_t>& payload) {
  auto message = DecodeMessage(payload);
  if (!message) return;
  const std::vector<std::uint8_t> frame =
      EncodeMessage(*message, (*message)->messageId, (*message)->inReplyTo);
  if (frame.empty()) std::abort();  // what was read can be written
  auto again = DecodeMessage(std::vector<std::uint8_t>(
      frame.begin() + quendle::xpc::kFrameHeaderBytes, frame.end()));
  if (!again || !quendle::xpc::Equal(*message, *again)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  // The whole input as one payload.
  CheckRoundTrip(std::vector<std::uint8_t>(data, data + size));

  // The input as a stream, read in pieces as the reader asks for them.
  FrameReader reader;
  std::size_t offset = 0;
  std::vector<std::uint8_t> payload;
  while (offset < size) {
    // The first byte of each read picks an uneven length.
    const std::size_t limit = 1 + data[offset] % 17;
    const std::size_t take =
        std::min({reader.wanted(), limit, size - offset});
    reader.append(data + offset, take);
    offset += take;
    for (;;) {
      auto complete = reader.next(payload);
      if (!complete) return 0;  // a frame above the bound: the peer is cut off
      if (!*complete) break;
      if (payload.size() > quendle::xpc::kMaxFrameBytes) std::abort();
      CheckRoundTrip(payload);
    }
  }
  return 0;
}
