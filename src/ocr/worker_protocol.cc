#include "ocr/worker_protocol.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "ocr/printed_image_limits.h"
#include "platform/foundation/utf8.h"

namespace quendle::ocr {
namespace {

constexpr char kReady = 'R';
constexpr char kUnavailable = 'U';
constexpr std::size_t kMaxReasonBytes = 512;

void PutUnsigned(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out.push_back(static_cast<char>(value >> (8 * i)));
  }
}

// Reads a frame front to back; every read fails once the frame is short.
class Reader {
 public:
  explicit Reader(std::string_view frame) : rest_(frame) {}

  std::optional<std::uint64_t> unsignedValue(int bytes) {
    if (rest_.size() < static_cast<std::size_t>(bytes)) return std::nullopt;
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
      value |= std::uint64_t{static_cast<unsigned char>(rest_[i])} << (8 * i);
    }
    rest_.remove_prefix(static_cast<std::size_t>(bytes));
    return value;
  }
  std::optional<std::string_view> bytes(std::size_t count) {
    if (rest_.size() < count) return std::nullopt;
    const std::string_view taken = rest_.substr(0, count);
    rest_.remove_prefix(count);
    return taken;
  }
  std::string_view rest() const { return rest_; }
  bool done() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

const std::int64_t* BoxValue(const foundation::Array& box, std::size_t i) {
  return i < box.size() ? box[i].intValue() : nullptr;
}

}  // namespace

std::string EncodeWorkerHello(std::optional<std::string_view> unavailable) {
  if (!unavailable) return std::string(1, kReady);
  return kUnavailable +
         std::string(foundation::PrefixUTF8(*unavailable, kMaxReasonBytes));
}

std::optional<WorkerHello> DecodeWorkerHello(std::string_view frame) {
  if (frame == std::string_view(&kReady, 1)) {
    return WorkerHello{.ready = true, .reason = {}};
  }
  if (frame.empty() || frame.front() != kUnavailable) return std::nullopt;
  std::string_view reason = frame.substr(1);
  if (reason.size() > kMaxReasonBytes || !foundation::IsValidUTF8(reason)) {
    reason = "(no readable reason)";
  }
  return WorkerHello{.ready = false, .reason = std::string(reason)};
}

std::string EncodeWorkerRequest(std::chrono::nanoseconds budget,
                                std::string_view dataUrl) {
  std::string frame;
  frame.reserve(8 + dataUrl.size());
  PutUnsigned(
      frame,
      static_cast<std::uint64_t>(std::max<std::int64_t>(budget.count(), 0)), 8);
  frame.append(dataUrl);
  return frame;
}

std::optional<WorkerRequest> DecodeWorkerRequest(std::string_view frame) {
  Reader reader(frame);
  const std::optional<std::uint64_t> budget = reader.unsignedValue(8);
  if (!budget || *budget > INT64_MAX) return std::nullopt;
  return WorkerRequest{
      .budget = std::chrono::nanoseconds(static_cast<std::int64_t>(*budget)),
      .dataUrl = reader.rest()};
}

std::string EncodeWorkerReply(const foundation::Array& rows) {
  std::string frame;
  std::uint32_t count = 0;
  std::string body;
  for (const foundation::Value& row : rows) {
    const foundation::Value* text = row.find("t");
    const foundation::Value* confidence = row.find("c");
    const foundation::Value* pixels = row.find("b");
    const std::string* string = text ? text->stringValue() : nullptr;
    const double* number = confidence ? confidence->doubleValue() : nullptr;
    const foundation::Array* corners = pixels ? pixels->arrayValue() : nullptr;
    if (!string || !number || !corners || corners->size() != 4) continue;
    const std::int64_t* box[4] = {BoxValue(*corners, 0), BoxValue(*corners, 1),
                                  BoxValue(*corners, 2), BoxValue(*corners, 3)};
    if (std::find(std::begin(box), std::end(box), nullptr) != std::end(box)) {
      continue;
    }
    PutUnsigned(body, string->size(), 4);
    body.append(*string);
    PutUnsigned(body, std::bit_cast<std::uint32_t>(static_cast<float>(*number)),
                4);
    for (const std::int64_t* corner : box) {
      PutUnsigned(body, static_cast<std::uint64_t>(*corner), 8);
    }
    ++count;
  }
  PutUnsigned(frame, count, 4);
  return frame + body;
}

std::optional<foundation::Array> DecodeWorkerReply(std::string_view frame) {
  using Limits = PrintedImageLimits;
  Reader reader(frame);
  const std::optional<std::uint64_t> count = reader.unsignedValue(4);
  if (!count || *count > Limits::maxRows) return std::nullopt;
  foundation::Array rows;
  rows.reserve(static_cast<std::size_t>(*count));
  for (std::uint64_t i = 0; i < *count; ++i) {
    const std::optional<std::uint64_t> length = reader.unsignedValue(4);
    if (!length || *length == 0 || *length > kMaxRowTextBytes) {
      return std::nullopt;
    }
    const std::optional<std::string_view> text =
        reader.bytes(static_cast<std::size_t>(*length));
    if (!text || !foundation::IsValidUTF8(*text)) return std::nullopt;
    const std::optional<std::uint64_t> bits = reader.unsignedValue(4);
    if (!bits) return std::nullopt;
    const float confidence =
        std::bit_cast<float>(static_cast<std::uint32_t>(*bits));
    if (!(confidence >= 0.0f && confidence <= 1.0f)) return std::nullopt;
    std::int64_t box[4];
    for (std::int64_t& corner : box) {
      const std::optional<std::uint64_t> value = reader.unsignedValue(8);
      if (!value) return std::nullopt;
      corner = static_cast<std::int64_t>(*value);
    }
    const auto [left, top, right, bottom] = box;
    if (left < 0 || left > right || right > Limits::maxWidth || top < 0 ||
        top > bottom || bottom > Limits::maxHeight) {
      return std::nullopt;
    }
    rows.push_back(foundation::Value::Object({
        {"t", std::string(*text)},
        {"c", static_cast<double>(confidence)},
        {"b", foundation::Array{left, top, right, bottom}},
    }));
  }
  if (!reader.done()) return std::nullopt;
  return rows;
}

}  // namespace quendle::ocr
