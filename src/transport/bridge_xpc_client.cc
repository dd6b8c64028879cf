#include "transport/bridge_xpc_client.h"

#include <chrono>
#include <cmath>

#include "extension/bridge_constants.h"
#include "platform/version/platform_version.h"
#include "platform/xpc/xpc.h"
#include "transport/one_shot.h"
#include "transport/xpc_wire.h"

namespace quendle {
namespace {

std::string QueueLabel() {
  std::string label(BridgeConstants::appBundleIdentifier);
  label.append(".updater.bridge.client");
  return label;
}

std::chrono::steady_clock::duration Seconds(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  // A week is far beyond any use and keeps the cast in range.
  seconds = std::min(seconds, 7 * 24 * 3600.0);
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds));
}

// The result of the reply handler, in the order the checks must run.
BridgeClientResult Classify(const xpc::ObjectRef& reply,
                            const xpc::ConnectionRef& connection) {
  // Only newer platforms have an error object of their own for a peer that
  // fails the requirement; older ones report it as any other error.
  if (platform::MajorVersion() >= 15 &&
      xpc::Equal(reply, xpc::ErrorPeerCodeSigningRequirement())) {
    return std::unexpected(
        BridgeClientError::untrustedServer("agent signing requirement failed"));
  }
  if (xpc::GetType(reply) == xpc::Type::error) {
    return std::unexpected(
        BridgeClientError::unavailable("agent connection failed"));
  }
  if (xpc::ConnectionGetEuid(connection) != xpc::ProcessEuid()) {
    return std::unexpected(
        BridgeClientError::untrustedServer("agent user does not match"));
  }
  std::optional<foundation::Bytes> data = XPCWire::replyData(reply);
  if (!data) {
    return std::unexpected(
        BridgeClientError::protocolError("agent reply has no data"));
  }
  return std::move(*data);
}

}  // namespace

std::shared_ptr<BridgeXPCClient> BridgeXPCClient::create(
    std::string serviceName, CodeRequirement agentRequirement, double timeout) {
  return std::make_shared<BridgeXPCClient>(
      std::move(serviceName), std::move(agentRequirement), timeout);
}

BridgeXPCClient::BridgeXPCClient(std::string serviceName,
                                 CodeRequirement agentRequirement,
                                 double timeout)
    : serviceName_(std::move(serviceName)),
      agentRequirement_(std::move(agentRequirement)),
      timeout_(timeout),
      queue_(dispatch::CreateSerialQueue(QueueLabel())) {}

void BridgeXPCClient::ping(BridgeClientCompletion completion) {
  perform("ping", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
          std::move(completion));
}

void BridgeXPCClient::start(foundation::Bytes request, std::string profile,
                            BridgeClientCompletion completion) {
  perform("start", std::move(request), std::move(profile), std::nullopt,
          std::nullopt, std::move(completion));
}

void BridgeXPCClient::poll(std::string job, std::int64_t cursor,
                           std::string profile,
                           BridgeClientCompletion completion) {
  perform("poll", std::nullopt, std::move(profile), std::move(job), cursor,
          std::move(completion));
}

void BridgeXPCClient::cancel(std::string job, std::string profile,
                             BridgeClientCompletion completion) {
  perform("cancel", std::nullopt, std::move(profile), std::move(job),
          std::nullopt, std::move(completion));
}

void BridgeXPCClient::perform(const std::string& kind,
                              std::optional<foundation::Bytes> request,
                              std::optional<std::string> profile,
                              std::optional<std::string> job,
                              std::optional<std::int64_t> cursor,
                              BridgeClientCompletion completion) {
  if (cursor && *cursor < 0) {
    completion(std::unexpected(
        BridgeClientError::protocolError("cursor is negative")));
    return;
  }

  xpc::ConnectionRef connection =
      xpc::ConnectionCreateMachService(serviceName_.c_str(), queue_, 0);
  // Connection-level events are not ours to act on: the reply handler and
  // the time-out alone decide the outcome.
  xpc::ConnectionSetEventHandler(connection, [](xpc::ObjectRef) {});
  const std::string requirement = agentRequirement_.string();
  if (xpc::ConnectionSetPeerCodeSigningRequirement(connection,
                                                   requirement.c_str()) != 0) {
    xpc::ConnectionCancel(connection);
    completion(std::unexpected(BridgeClientError::untrustedServer(
        "invalid agent signing requirement")));
    return;
  }
  xpc::ConnectionResume(connection);

  xpc::ObjectRef message = xpc::DictionaryCreate();
  XPCWire::setString(message, "kind", kind);
  if (request) {
    xpc::DictionarySetData(message, "request", request->data(),
                           request->size());
  }
  if (profile) XPCWire::setString(message, "profile", *profile);
  if (job) XPCWire::setString(message, "job", *job);
  if (cursor) xpc::DictionarySetInt64(message, "cursor", *cursor);

  auto one_shot = std::make_shared<OneShot>();
  // Only the callback that wins the one-shot touches the completion, and it
  // lets go of it once called, so what the completion holds is released
  // with the operation.
  auto shared_completion =
      std::make_shared<BridgeClientCompletion>(std::move(completion));

  auto timeout = std::make_shared<dispatch::WorkItem>(
      [one_shot, connection, shared_completion] {
        if (!one_shot->fire()) return;
        xpc::ConnectionCancel(connection);
        BridgeClientCompletion done = std::move(*shared_completion);
        done(std::unexpected(BridgeClientError::timedOut()));
      });
  dispatch::AsyncAfter(
      std::chrono::steady_clock::now() + Seconds(timeout_),
      dispatch::GlobalQueue(dispatch::QualityOfService::utility), timeout);

  xpc::ConnectionSendMessageWithReply(
      connection, message, queue_,
      [one_shot, timeout, connection, shared_completion](xpc::ObjectRef reply) {
        // A time-out that has already started is not stopped by this; the
        // one-shot decides.
        timeout->cancel();
        if (!one_shot->fire()) return;
        BridgeClientResult result = Classify(reply, connection);
        BridgeClientCompletion done = std::move(*shared_completion);
        done(std::move(result));
        xpc::ConnectionCancel(connection);
      });
}

}  // namespace quendle
