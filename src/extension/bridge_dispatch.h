// Every message that is not a text recognition goes to the updater bridge:
// one log line, then a new agent client and a new message handler that
// carry this message alone. Nothing is shared between messages; the client
// and handler live until the reply is delivered.
//
// Runs on the caller's thread and never waits. The completion runs where the
// handler delivers the reply: before DispatchBridgeMessage() returns for
// failures found before the agent is contacted, otherwise on the client's
// queue (replies) or the global utility queue (time-outs).
#ifndef QUENDLE_EXTENSION_BRIDGE_DISPATCH_H_
#define QUENDLE_EXTENSION_BRIDGE_DISPATCH_H_

#include <functional>
#include <memory>
#include <optional>

#include "platform/foundation/uuid.h"
#include "platform/foundation/value.h"
#include "transport/bridge_client.h"

namespace quendle {

using ReplyCompletion = std::function<void(foundation::Dictionary)>;
using BridgeClientFactory =
    std::function<std::shared_ptr<BridgeClientProtocol>()>;
// The bridge half of the extension entry, as the entry calls it.
using BridgeRoute = std::function<void(std::optional<foundation::Value> message,
                                       std::optional<foundation::Uuid> profile,
                                       ReplyCompletion completion)>;

// Every operation of the agent client waits this long, ping included.
inline constexpr double kBridgeClientTimeoutSeconds = 10.0;

inline constexpr char kBridgeMessageLogFormat[] =
    "Received Quendle updater bridge message (profile: %@)";

// A new client for the updater agent: the agent's service name, its code
// requirement as the peer requirement, and the 10-second time-out.
std::shared_ptr<BridgeClientProtocol> MakeAgentClient();

// Without a message, the handler receives the null value.
void DispatchBridgeMessage(std::optional<foundation::Value> message,
                           std::optional<foundation::Uuid> profile,
                           ReplyCompletion completion,
                           const BridgeClientFactory& makeClient);

// DispatchBridgeMessage() with clients from `makeClient`.
BridgeRoute MakeBridgeRoute(BridgeClientFactory makeClient = MakeAgentClient);

}  // namespace quendle

#endif  // QUENDLE_EXTENSION_BRIDGE_DISPATCH_H_
