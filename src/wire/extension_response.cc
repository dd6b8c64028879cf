#include "wire/extension_response.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "extension/bridge_constants.h"
#include "platform/unicode/unicode.h"
#include "wire/bridge_response.h"
#include "wire/native_frame_sanitizer.h"
#include "wire/object_members.h"
#include "wire/wire_validation.h"

namespace quendle {
namespace {

constexpr std::size_t kMaxReasonLength = 64;  // characters

std::optional<std::string> JobMember(const StrictJSONObject& object) {
  const StrictJSONValue* job = object.find("job");
  const std::string* text = job ? job->stringValue() : nullptr;
  if (text == nullptr || !WireValidation::isJobHandle(*text)) {
    return std::nullopt;
  }
  return *text;
}

std::optional<foundation::Dictionary> Batch(const StrictJSONObject& object) {
  const StrictJSONValue* messagesValue = object.find("messages");
  const StrictJSONValue::Array* messages =
      messagesValue ? messagesValue->arrayValue() : nullptr;
  if (messages == nullptr) return std::nullopt;
  const StrictJSONValue* cursorValue = object.find("cursor");
  const std::optional<std::int64_t> cursor =
      cursorValue ? cursorValue->intValue() : std::nullopt;
  if (!cursor || *cursor < 0) return std::nullopt;
  const std::optional<bool> finished = BoolMember(object, "finished");
  if (!finished) return std::nullopt;

  // Messages past the limit are neither checked nor delivered.
  const std::size_t count =
      std::min(messages->size(),
               static_cast<std::size_t>(BridgeConstants::maxBatchMessages));
  foundation::Array frames;
  frames.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::optional<foundation::Dictionary> frame =
        NativeFrameSanitizer::sanitize((*messages)[i]);
    if (!frame) return std::nullopt;
    frames.emplace_back(std::move(*frame));
  }
  return BridgeResponse::batch(std::move(frames), *cursor, *finished);
}

std::optional<foundation::Dictionary> Cancelled(
    const StrictJSONObject& object) {
  std::optional<std::string> job = JobMember(object);
  if (!job) return std::nullopt;
  const std::optional<bool> cancelled = BoolMember(object, "cancelled");
  if (!cancelled) return std::nullopt;
  const std::optional<bool> finished = BoolMember(object, "finished");
  if (!finished) return std::nullopt;
  // The reason is cut but otherwise passed as sent: not trimmed, and an
  // empty reason stays an empty string.
  std::optional<std::string> reason;
  const StrictJSONValue* reasonValue = object.find("reason");
  if (const std::string* text =
          reasonValue ? reasonValue->stringValue() : nullptr) {
    reason = std::string(unicode::PrefixGraphemes(*text, kMaxReasonLength));
  }
  return BridgeResponse::cancelled(std::move(*job), *cancelled,
                                   std::move(reason), *finished);
}

}  // namespace

std::optional<foundation::Dictionary> ExtensionResponse::normalize(
    const StrictJSONValue& reply) {
  const StrictJSONObject* object = reply.objectValue();
  if (object == nullptr || object->empty()) return std::nullopt;
  const StrictJSONValue* typeValue = object->find("type");
  const std::string* type = typeValue ? typeValue->stringValue() : nullptr;
  if (type == nullptr) return std::nullopt;
  if (*type == "pong") return NativeFrameSanitizer::sanitize(reply);
  if (*type == "accepted") {
    std::optional<std::string> job = JobMember(*object);
    if (!job) return std::nullopt;
    return BridgeResponse::accepted(std::move(*job));
  }
  if (*type == "batch") return Batch(*object);
  if (*type == "cancelled") return Cancelled(*object);
  return std::nullopt;
}

}  // namespace quendle
