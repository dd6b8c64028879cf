// The agent client: each operation opens its own connection to the agent's
// per-user service, has the connection demand the agent's code requirement
// of the peer, sends one request dictionary and waits for one reply under a
// time-out. It checks that the agent runs as our effective user and hands
// back the bytes under "reply" without looking inside them.
//
// Every operation completes exactly once: on the caller's thread before the
// call returns (a negative cursor, a requirement the connection refuses), on
// a thread of the global utility queue (time-out), or on the client's
// private serial queue (everything else). The client keeps no per-operation
// state and may be released as soon as an operation has started.
#ifndef QUENDLE_TRANSPORT_BRIDGE_XPC_CLIENT_H_
#define QUENDLE_TRANSPORT_BRIDGE_XPC_CLIENT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/dispatch.h"
#include "transport/bridge_client.h"
#include "trust/code_requirement.h"

namespace quendle {

class BridgeXPCClient final : public BridgeClientProtocol {
 public:
  // `timeout` in seconds, for every operation.
  static std::shared_ptr<BridgeXPCClient> create(
      std::string serviceName, CodeRequirement agentRequirement,
      double timeout);

  BridgeXPCClient(std::string serviceName, CodeRequirement agentRequirement,
                  double timeout);

  void ping(BridgeClientCompletion completion) override;
  void start(foundation::Bytes request, std::string profile,
             BridgeClientCompletion completion) override;
  void poll(std::string job, std::int64_t cursor, std::string profile,
            BridgeClientCompletion completion) override;
  void cancel(std::string job, std::string profile,
              BridgeClientCompletion completion) override;

 private:
  void perform(const std::string& kind,
               std::optional<foundation::Bytes> request,
               std::optional<std::string> profile,
               std::optional<std::string> job,
               std::optional<std::int64_t> cursor,
               BridgeClientCompletion completion);

  const std::string serviceName_;
  const CodeRequirement agentRequirement_;
  const double timeout_;
  const dispatch::QueueRef queue_;
};

}  // namespace quendle

#endif  // QUENDLE_TRANSPORT_BRIDGE_XPC_CLIENT_H_
