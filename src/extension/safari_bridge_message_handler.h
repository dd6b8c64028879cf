// Takes one bridge message of the extension's script from arrival to reply:
// the message as bytes, the request size limit, parsing and validation, the
// profile token, the matching operation of the agent client, and the
// finishing of the agent's answer (size, strict parse, status frame or
// envelope checks). Every failure becomes the reply object of a
// WireFailure; every message gets exactly one reply.
//
// Threads: handle() runs on the caller's thread and never waits. Failures
// found before the agent is contacted are delivered synchronously, before
// handle() returns; otherwise the completion runs on the thread on which the
// client delivers its result. The handler never switches threads, holds no
// mutable state and takes no locks. The client's pending callback keeps the
// handler alive, and the handler keeps the client, until the reply is out.
#ifndef QUENDLE_EXTENSION_SAFARI_BRIDGE_MESSAGE_HANDLER_H_
#define QUENDLE_EXTENSION_SAFARI_BRIDGE_MESSAGE_HANDLER_H_

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/foundation/uuid.h"
#include "platform/foundation/value.h"
#include "transport/bridge_client.h"

namespace quendle {

class SafariBridgeMessageHandler
    : public std::enable_shared_from_this<SafariBridgeMessageHandler> {
 public:
  using Completion = std::function<void(foundation::Dictionary)>;

  static std::shared_ptr<SafariBridgeMessageHandler> create(
      std::shared_ptr<BridgeClientProtocol> client);

  SafariBridgeMessageHandler(const SafariBridgeMessageHandler&) = delete;
  SafariBridgeMessageHandler& operator=(const SafariBridgeMessageHandler&) =
      delete;

  // `message` is what the platform delivered (Null when there was none): a
  // byte buffer, a text, or a dictionary or array written as JSON with
  // sorted keys. `completion` is called exactly once.
  void handle(foundation::Value message,
              std::optional<foundation::Uuid> profile, Completion completion);

  // The reply type the agent must answer a request type with ("pong",
  // "accepted", "batch" or "cancelled"); empty for an unknown request type.
  static std::string_view expectedReplyType(std::string_view requestType);

  // Turns the client's result into the reply object for the script, given
  // the reply type the request expects. An "error" reply is accepted for
  // every request. Never fails: every problem becomes a failure reply.
  static foundation::Dictionary finishReply(const BridgeClientResult& result,
                                            std::string_view expected);

 private:
  explicit SafariBridgeMessageHandler(
      std::shared_ptr<BridgeClientProtocol> client);

  // The operation's completion: builds the reply and delivers it.
  void finish(const BridgeClientResult& result, std::string_view expected,
              const Completion& completion) const;

  const std::shared_ptr<BridgeClientProtocol> client_;
};

}  // namespace quendle

#endif  // QUENDLE_EXTENSION_SAFARI_BRIDGE_MESSAGE_HANDLER_H_
