#include "wire/bridge_response.h"

#include <utility>

#include "json/strict_json.h"

namespace quendle {

foundation::Dictionary BridgeResponse::accepted(std::string job) {
  return {{"type", "accepted"}, {"job", std::move(job)}};
}

foundation::Dictionary BridgeResponse::batch(foundation::Array messages,
                                             std::int64_t cursor,
                                             bool finished) {
  return {{"type", "batch"},
          {"messages", std::move(messages)},
          {"cursor", cursor},
          {"finished", finished}};
}

foundation::Dictionary BridgeResponse::cancelled(
    std::string job, bool cancelled, std::optional<std::string> reason,
    bool finished) {
  foundation::Dictionary reply = {{"type", "cancelled"},
                                  {"job", std::move(job)},
                                  {"cancelled", cancelled},
                                  {"finished", finished}};
  if (reason) reply.emplace("reason", std::move(*reason));
  return reply;
}

std::expected<foundation::Bytes, foundation::JSONWriteError>
BridgeResponse::data(const foundation::Dictionary& reply) {
  std::expected<std::string, foundation::JSONWriteError> text =
      foundation::WriteJSON(foundation::Value(reply),
                            foundation::SlashStyle::kEscaped);
  if (!text) return std::unexpected(text.error());
  return foundation::Bytes(text->begin(), text->end());
}

std::expected<foundation::Dictionary, StrictJSONError> BridgeResponse::object(
    std::span<const std::uint8_t> from) {
  return StrictJSON::object(from);
}

}  // namespace quendle
