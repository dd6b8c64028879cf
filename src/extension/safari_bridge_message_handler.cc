#include "extension/safari_bridge_message_handler.h"

#include <string>
#include <utility>
#include <variant>

#include "extension/bridge_constants.h"
#include "json/strict_json.h"
#include "platform/foundation/json_writer.h"
#include "wire/extension_response.h"
#include "wire/native_frame_sanitizer.h"
#include "wire/wire_failure.h"
#include "wire/wire_request.h"
#include "wire/wire_validation.h"

namespace quendle {
namespace {

foundation::Dictionary Reply(const WireFailure& failure) {
  return *failure.jsonObject().dictionaryValue();
}

foundation::Dictionary Failure(std::string code, std::string message,
                               std::optional<bool> recoverable = {}) {
  return Reply(WireFailure(std::move(code), std::move(message), recoverable));
}

foundation::Dictionary ProtocolFailure(std::string message) {
  return Failure("BRIDGE_PROTOCOL_ERROR", std::move(message));
}

// The message as the bytes that are measured, parsed and, for a start
// request, sent to the agent.
std::optional<foundation::Bytes> MessageBytes(
    const foundation::Value& message) {
  if (const foundation::Bytes* bytes = message.bytesValue()) return *bytes;
  if (const std::string* text = message.stringValue()) {
    return foundation::Bytes(text->begin(), text->end());
  }
  if (!foundation::IsValidJSONObject(message)) return std::nullopt;
  // Written as the platform's writer writes it, "/" as "\/": the size limit
  // and the agent see the same bytes as they would there.
  std::expected<std::string, foundation::JSONWriteError> written =
      foundation::WriteJSON(message, foundation::SlashStyle::kEscaped);
  if (!written) return std::nullopt;
  return foundation::Bytes(written->begin(), written->end());
}

foundation::Dictionary ClientFailure(const BridgeClientError& error) {
  switch (error.kind()) {
    case BridgeClientError::Kind::unavailable:
    case BridgeClientError::Kind::timedOut:
      return Failure("UPDATER_UNAVAILABLE", error.description(), true);
    case BridgeClientError::Kind::untrustedServer:
      return Failure("UNTRUSTED_PEER", error.description(), false);
    case BridgeClientError::Kind::protocolError:
      return Failure("BRIDGE_PROTOCOL_ERROR", error.description(), false);
  }
  return Failure("BRIDGE_PROTOCOL_ERROR", error.description(), false);
}

}  // namespace

SafariBridgeMessageHandler::SafariBridgeMessageHandler(
    std::shared_ptr<BridgeClientProtocol> client)
    : client_(std::move(client)) {}

std::shared_ptr<SafariBridgeMessageHandler> SafariBridgeMessageHandler::create(
    std::shared_ptr<BridgeClientProtocol> client) {
  return std::shared_ptr<SafariBridgeMessageHandler>(
      new SafariBridgeMessageHandler(std::move(client)));
}

std::string_view SafariBridgeMessageHandler::expectedReplyType(
    std::string_view requestType) {
  if (requestType == "ping") return "pong";
  if (requestType == "check" || requestType == "update") return "accepted";
  if (requestType == "poll") return "batch";
  if (requestType == "cancel") return "cancelled";
  return {};
}

void SafariBridgeMessageHandler::handle(foundation::Value message,
                                        std::optional<foundation::Uuid> profile,
                                        Completion completion) {
  std::optional<foundation::Bytes> bytes = MessageBytes(message);
  if (!bytes) {
    completion(Failure("INVALID_REQUEST", "message is not JSON"));
    return;
  }
  if (bytes->size() >
      static_cast<std::size_t>(BridgeConstants::maxRequestBytes)) {
    completion(
        Failure("REQUEST_TOO_LARGE", "message exceeds the bridge limit"));
    return;
  }
  // parse() reports every refusal as a WireFailure, which is passed on
  // whole; it has no other way to fail, so "message could not be parsed"
  // never arises here.
  std::expected<WireRequest, WireFailure> request = WireRequest::parse(*bytes);
  if (!request) {
    completion(Reply(request.error()));
    return;
  }
  const std::string token = WireValidation::profileToken(profile);
  const std::string_view expected = expectedReplyType(request->type());

  // The callback holds the handler, and through it the client, until the
  // client delivers its one result.
  BridgeClientCompletion done =
      [self = shared_from_this(), expected,
       completion = std::move(completion)](BridgeClientResult result) {
        self->finish(result, expected, completion);
      };

  struct Dispatch {
    BridgeClientProtocol& client;
    foundation::Bytes& bytes;
    const std::string& token;
    BridgeClientCompletion& done;
    // Start requests go to the agent as the very bytes that were checked.
    void operator()(const WireRequest::Check&) const { start(); }
    void operator()(const WireRequest::Update&) const { start(); }
    void operator()(const WireRequest::Poll& poll) const {
      client.poll(poll.job, poll.cursor, token, std::move(done));
    }
    void operator()(const WireRequest::Cancel& cancel) const {
      client.cancel(cancel.job, token, std::move(done));
    }
    void operator()(const WireRequest::Ping&) const {
      client.ping(std::move(done));
    }
    void start() const {
      client.start(std::move(bytes), token, std::move(done));
    }
  };
  std::visit(Dispatch{*client_, *bytes, token, done}, request->payload());
}

void SafariBridgeMessageHandler::finish(const BridgeClientResult& result,
                                        std::string_view expected,
                                        const Completion& completion) const {
  completion(finishReply(result, expected));
}

foundation::Dictionary SafariBridgeMessageHandler::finishReply(
    const BridgeClientResult& result, std::string_view expected) {
  if (!result) return ClientFailure(result.error());
  const foundation::Bytes& bytes = *result;
  if (bytes.size() >
      static_cast<std::size_t>(BridgeConstants::maxOutboundFrameBytes)) {
    return ProtocolFailure("agent response is too large");
  }
  // Parsing bytes checks UTF-8 first, so invalid UTF-8 lands here too.
  std::expected<StrictJSONValue, StrictJSONError> parsed =
      StrictJSON::parse(std::span<const std::uint8_t>(bytes));
  if (!parsed) return ProtocolFailure("agent returned invalid JSON");
  const StrictJSONObject* object = parsed->objectValue();
  const StrictJSONValue* typeValue = object ? object->find("type") : nullptr;
  const std::string* type = typeValue ? typeValue->stringValue() : nullptr;
  if (type == nullptr)
    return ProtocolFailure("agent response is not an object");
  if (*type == "error") {
    std::optional<foundation::Dictionary> frame =
        NativeFrameSanitizer::sanitize(*parsed);
    if (!frame) return ProtocolFailure("agent error response was malformed");
    return std::move(*frame);
  }
  if (!expected.empty() && *type == expected) {
    std::optional<foundation::Dictionary> reply =
        ExtensionResponse::normalize(*parsed);
    if (reply) return std::move(*reply);
  }
  return ProtocolFailure("agent returned an unexpected response");
}

}  // namespace quendle
