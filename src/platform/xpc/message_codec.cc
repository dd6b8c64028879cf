#include "platform/xpc/message_codec.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace quendle::xpc {
namespace {

constexpr std::uint8_t kFormat = 1;
enum Tag : std::uint8_t {
  kDictionary = 1,
  kString = 2,
  kData = 3,
  kInt64 = 4,
};

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(v >> shift);
}

void PutU64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(v >> shift);
}

bool HasNul(const std::string& text) {
  return text.find('\0') != std::string::npos;
}

bool PutValue(std::vector<std::uint8_t>& out, const Object& value, int depth) {
  switch (value.type) {
    case Type::dictionary:
      if (depth >= kMaxNesting) return false;
      out.push_back(kDictionary);
      PutU32(out, static_cast<std::uint32_t>(value.entries.size()));
      for (const auto& [key, entry] : value.entries) {
        if (HasNul(key) || !entry) return false;
        PutU32(out, static_cast<std::uint32_t>(key.size()));
        out.insert(out.end(), key.begin(), key.end());
        if (!PutValue(out, *entry, depth + 1)) return false;
        if (out.size() > kMaxFrameBytes + kFrameHeaderBytes) return false;
      }
      return true;
    case Type::string:
      if (HasNul(value.text)) return false;
      out.push_back(kString);
      PutU32(out, static_cast<std::uint32_t>(value.text.size()));
      out.insert(out.end(), value.text.begin(), value.text.end());
      return true;
    case Type::data:
      if (value.bytes.size() > kMaxFrameBytes) return false;
      out.push_back(kData);
      PutU32(out, static_cast<std::uint32_t>(value.bytes.size()));
      out.insert(out.end(), value.bytes.begin(), value.bytes.end());
      return true;
    case Type::int64:
      out.push_back(kInt64);
      PutU64(out, static_cast<std::uint64_t>(value.integer));
      return true;
    case Type::error:
      return false;
  }
  return false;
}

std::size_t ValueBytes(const Object& value) {
  switch (value.type) {
    case Type::dictionary: {
      std::size_t size = 1 + 4;
      for (const auto& [key, entry] : value.entries) {
        size += 4 + key.size() + (entry ? ValueBytes(*entry) : 0);
      }
      return size;
    }
    case Type::string:
      return 1 + 4 + value.text.size();
    case Type::data:
      return 1 + 4 + value.bytes.size();
    case Type::int64:
      return 1 + 8;
    case Type::error:
      return 0;
  }
  return 0;
}

void PutPayloadHead(std::vector<std::uint8_t>& out, std::uint64_t messageId,
                    std::uint64_t inReplyTo) {
  out.push_back(kFormat);
  PutU64(out, messageId);
  PutU64(out, inReplyTo);
}

void PutFrameHeader(std::uint8_t* header, std::uint32_t payloadBytes) {
  for (int i = 0; i < 4; ++i) {
    header[i] = static_cast<std::uint8_t>(payloadBytes >> (24 - 8 * i));
  }
}

// Reads from a payload; every read checks the bytes that are left.
class Decoder {
 public:
  explicit Decoder(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t left() const { return bytes_.size() - offset_; }

  bool u8(std::uint8_t& v) {
    if (left() < 1) return false;
    v = bytes_[offset_++];
    return true;
  }
  bool u32(std::uint32_t& v) {
    if (left() < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | bytes_[offset_++];
    return true;
  }
  bool u64(std::uint64_t& v) {
    if (left() < 8) return false;
    v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | bytes_[offset_++];
    return true;
  }
  bool take(std::size_t length, std::span<const std::uint8_t>& out) {
    if (left() < length) return false;
    out = bytes_.subspan(offset_, length);
    offset_ += length;
    return true;
  }

  std::expected<ObjectRef, std::string> value(int depth) {
    std::uint8_t tag;
    if (!u8(tag)) return std::unexpected("truncated value");
    auto object = std::make_shared<Object>();
    switch (tag) {
      case kDictionary: {
        if (depth >= kMaxNesting) return std::unexpected("nested too deeply");
        object->type = Type::dictionary;
        std::uint32_t count;
        if (!u32(count)) return std::unexpected("truncated dictionary");
        // Each entry takes at least nine bytes, so a count that the payload
        // cannot hold fails here rather than after a long loop.
        if (count > left() / 9) return std::unexpected("truncated dictionary");
        for (std::uint32_t i = 0; i < count; ++i) {
          if (++entries_ > kMaxEntries) {
            return std::unexpected("too many entries");
          }
          std::uint32_t key_length;
          std::span<const std::uint8_t> key;
          if (!u32(key_length) || !take(key_length, key)) {
            return std::unexpected("truncated key");
          }
          std::string text(key.begin(), key.end());
          if (HasNul(text)) return std::unexpected("key holds a NUL byte");
          auto entry = value(depth + 1);
          if (!entry) return entry;
          if (!object->entries.emplace(std::move(text), std::move(*entry))
                   .second) {
            return std::unexpected("duplicate key");
          }
        }
        return object;
      }
      case kString:
      case kData: {
        std::uint32_t length;
        std::span<const std::uint8_t> contents;
        if (!u32(length) || !take(length, contents)) {
          return std::unexpected("truncated string or data");
        }
        if (tag == kString) {
          object->type = Type::string;
          object->text.assign(contents.begin(), contents.end());
          if (HasNul(object->text)) {
            return std::unexpected("string holds a NUL byte");
          }
        } else {
          object->type = Type::data;
          object->bytes.assign(contents.begin(), contents.end());
        }
        return object;
      }
      case kInt64: {
        std::uint64_t v;
        if (!u64(v)) return std::unexpected("truncated int64");
        object->type = Type::int64;
        object->integer = static_cast<std::int64_t>(v);
        return object;
      }
    }
    return std::unexpected("unknown value type");
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t offset_ = 0;
  std::size_t entries_ = 0;
};

}  // namespace

std::vector<std::uint8_t> EncodeMessage(const ObjectRef& dictionary,
                                        std::uint64_t messageId,
                                        std::uint64_t inReplyTo) {
  if (!dictionary || dictionary->type != Type::dictionary) return {};
  std::vector<std::uint8_t> out(kFrameHeaderBytes, 0);
  PutPayloadHead(out, messageId, inReplyTo);
  if (!PutValue(out, *dictionary, 0)) return {};
  const std::size_t payload = out.size() - kFrameHeaderBytes;
  if (payload > kMaxFrameBytes) return {};
  PutFrameHeader(out.data(), static_cast<std::uint32_t>(payload));
  return out;
}

std::size_t EncodedPayloadBytes(const ObjectRef& dictionary) {
  if (!dictionary || dictionary->type != Type::dictionary) return 0;
  return kPayloadHeadBytes + ValueBytes(*dictionary);
}

std::vector<std::uint8_t> EncodeFrameHead(std::size_t payloadBytes,
                                          std::uint64_t messageId,
                                          std::uint64_t inReplyTo) {
  std::vector<std::uint8_t> out(kFrameHeaderBytes, 0);
  PutFrameHeader(out.data(), static_cast<std::uint32_t>(std::min<std::size_t>(
                                 payloadBytes, UINT32_MAX)));
  PutPayloadHead(out, messageId, inReplyTo);
  return out;
}

std::optional<std::uint64_t> PayloadInReplyTo(
    std::span<const std::uint8_t> head) {
  Decoder decoder(head);
  std::uint8_t format;
  std::uint64_t id, in_reply_to;
  if (!decoder.u8(format) || format != kFormat || !decoder.u64(id) ||
      !decoder.u64(in_reply_to)) {
    return std::nullopt;
  }
  return in_reply_to;
}

std::expected<ObjectRef, std::string> DecodeMessage(
    std::span<const std::uint8_t> payload) {
  if (payload.size() > kMaxFrameBytes)
    return std::unexpected("frame too large");
  Decoder decoder(payload);
  std::uint8_t format;
  std::uint64_t id, in_reply_to;
  if (!decoder.u8(format) || format != kFormat) {
    return std::unexpected("unknown message format");
  }
  if (!decoder.u64(id) || !decoder.u64(in_reply_to)) {
    return std::unexpected("truncated message header");
  }
  auto message = decoder.value(0);
  if (!message) return message;
  if ((*message)->type != Type::dictionary) {
    return std::unexpected("message is not a dictionary");
  }
  if (decoder.left() != 0) return std::unexpected("bytes after the message");
  (*message)->messageId = id;
  (*message)->inReplyTo = in_reply_to;
  return message;
}

std::size_t FrameReader::wanted() const {
  if (buffer_.size() < kFrameHeaderBytes) {
    return kFrameHeaderBytes - buffer_.size();
  }
  std::size_t length = 0;
  for (std::size_t i = 0; i < kFrameHeaderBytes; ++i) {
    length = (length << 8) | buffer_[i];
  }
  const std::size_t have = buffer_.size() - kFrameHeaderBytes;
  // A bad header is reported by next(); until then ask for a little.
  if (length > kMaxFrameBytes || have >= length) return 1;
  return length - have;
}

void FrameReader::append(const std::uint8_t* bytes, std::size_t length) {
  buffer_.insert(buffer_.end(), bytes, bytes + length);
}

std::expected<bool, std::string> FrameReader::next(
    std::vector<std::uint8_t>& payload) {
  if (buffer_.size() < kFrameHeaderBytes) return false;
  std::size_t length = 0;
  for (std::size_t i = 0; i < kFrameHeaderBytes; ++i) {
    length = (length << 8) | buffer_[i];
  }
  if (length > kMaxFrameBytes) return std::unexpected("frame too large");
  if (buffer_.size() - kFrameHeaderBytes < length) return false;
  payload.assign(buffer_.begin() + kFrameHeaderBytes,
                 buffer_.begin() + kFrameHeaderBytes + length);
  buffer_.erase(buffer_.begin(), buffer_.begin() + kFrameHeaderBytes + length);
  return true;
}

}  // namespace quendle::xpc
