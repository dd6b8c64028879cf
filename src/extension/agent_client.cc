// Kept apart from the dispatch so that programs and tests that bring their
// own clients do not link the transport and trust code.
#include "extension/bridge_constants.h"
#include "extension/bridge_dispatch.h"
#include "transport/bridge_xpc_client.h"
#include "trust/code_requirement.h"

namespace quendle {

std::shared_ptr<BridgeClientProtocol> MakeAgentClient() {
  return BridgeXPCClient::create(BridgeConstants::serviceName(),
                                 CodeRequirement::agent(),
                                 kBridgeClientTimeoutSeconds);
}

}  // namespace quendle
