// The bytes of a message on a connection: a frame is a 4-byte big-endian
// payload length and the payload; the payload is a format byte, the
// message's id, the id of the message it answers (0 for none), both 64-bit
// big-endian, and one encoded dictionary.
//
// A value is a type byte and its contents: a dictionary is a 32-bit count
// and that many (32-bit key length, key, value) entries; a string or data a
// 32-bit length and the bytes; an int64 eight big-endian bytes. Keys and
// strings hold no NUL byte, keys are unique within a dictionary, nesting and
// the number of entries are bounded, and nothing may follow the dictionary.
//
// Decoding checks every length against the bytes that are left before it
// allocates, so a frame never costs more than a small multiple of its size.
//
// A message too large for a frame is not sent; its sender writes the frame
// head alone (the header naming the real size, then the payload's format
// byte and ids) and closes the stream, so that the reader learns at once
// which message could not be carried.
//
// Pure functions and a single-threaded reader.
#ifndef QUENDLE_PLATFORM_XPC_MESSAGE_CODEC_H_
#define QUENDLE_PLATFORM_XPC_MESSAGE_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/xpc/xpc_object.h"

namespace quendle::xpc {

// Far above the largest reply a client accepts, so that the client's own
// limit is what refuses a large reply.
inline constexpr std::size_t kMaxFrameBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kFrameHeaderBytes = 4;
// The format byte and the two ids that open every payload.
inline constexpr std::size_t kPayloadHeadBytes = 17;
inline constexpr int kMaxNesting = 8;
inline constexpr std::size_t kMaxEntries = 4096;

// The frame for a dictionary, header included; empty when the dictionary
// cannot be sent (not a dictionary, a key or text with a NUL byte, or more
// than kMaxFrameBytes).
std::vector<std::uint8_t> EncodeMessage(const ObjectRef& dictionary,
                                        std::uint64_t messageId,
                                        std::uint64_t inReplyTo);

// The payload size that `dictionary` encodes to, whether or not it can be
// sent; 0 for what is not a dictionary.
std::size_t EncodedPayloadBytes(const ObjectRef& dictionary);

// The head of a frame whose payload is too large to follow: the header
// naming `payloadBytes` (at most 2^32 - 1 is named) and the payload's
// first kPayloadHeadBytes.
std::vector<std::uint8_t> EncodeFrameHead(std::size_t payloadBytes,
                                          std::uint64_t messageId,
                                          std::uint64_t inReplyTo);

// The id of the message that a payload answers, from its first
// kPayloadHeadBytes; nullopt when they do not open a payload.
std::optional<std::uint64_t> PayloadInReplyTo(
    std::span<const std::uint8_t> head);

// A decoded payload: the dictionary, with messageId and inReplyTo set.
std::expected<ObjectRef, std::string> DecodeMessage(
    std::span<const std::uint8_t> payload);

// Cuts a byte stream into frame payloads.
class FrameReader {
 public:
  // How many bytes the reader wants next, at most; never 0.
  std::size_t wanted() const;
  // Adds bytes that were read from the stream.
  void append(const std::uint8_t* bytes, std::size_t length);
  // Takes the next whole payload, if there is one, into `payload`. Fails
  // when a header names more than kMaxFrameBytes.
  std::expected<bool, std::string> next(std::vector<std::uint8_t>& payload);
  // True while part of a frame is buffered.
  bool partial() const { return !buffer_.empty(); }

 private:
  std::vector<std::uint8_t> buffer_;
};

}  // namespace quendle::xpc

#endif  // QUENDLE_PLATFORM_XPC_MESSAGE_CODEC_H_
