// The shared module that holds the agent client, for the native host to
// load when the first message goes to the updater agent. Only the entry
// point is exported (agent_client_exports.map).
#include "extension/agent_client_module.h"

extern "C" {

void QuendleMakeAgentClient(
    std::shared_ptr<quendle::BridgeClientProtocol>* client) {
  *client = quendle::MakeAgentClient();
}

}  // extern "C"

// Checked here so that a change of the signature breaks the build.
static_assert(std::is_same_v<decltype(&QuendleMakeAgentClient),
                             QuendleMakeAgentClientFunction>);
