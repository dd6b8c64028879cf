#include "extension/bridge_dispatch.h"

#include <string>
#include <utility>

#include "extension/safari_bridge_message_handler.h"
#include "platform/log/log.h"

namespace quendle {

void DispatchBridgeMessage(std::optional<foundation::Value> message,
                           std::optional<foundation::Uuid> profile,
                           ReplyCompletion completion,
                           const BridgeClientFactory& makeClient) {
  const std::string profileText = profile ? profile->uuidString() : "none";
  log::Log(kBridgeMessageLogFormat, {profileText});

  auto handler = SafariBridgeMessageHandler::create(makeClient());
  handler->handle(message ? std::move(*message) : foundation::Value(), profile,
                  std::move(completion));
}

BridgeRoute MakeBridgeRoute(BridgeClientFactory makeClient) {
  return
      [makeClient = std::move(makeClient)](
          std::optional<foundation::Value> message,
          std::optional<foundation::Uuid> profile, ReplyCompletion completion) {
        DispatchBridgeMessage(std::move(message), profile,
                              std::move(completion), makeClient);
      };
}

}  // namespace quendle
