// The agent client in a shared module of its own, loaded the first time a
// message goes to the updater agent. The client brings the transport and
// the code-signature checks with OpenSSL; a malformed request, answered
// before the agent is contacted, needs none of it, and a browser starts a
// new host process for most messages.
//
// The module exports the function below with C linkage; the program and the
// module are built together, so they share the C++ types.
//
// While the module cannot be loaded, every operation fails with
// BridgeClientError::unavailable naming the missing module, and the first
// reason goes to `diagnostic`. Each later operation tries the load again:
// what stopped it (a process out of descriptors) may have passed.
//
// Thread-safe; a module that loaded stays loaded. Each client made by the
// factory creates the module's client on its first operation that can.
#ifndef QUENDLE_EXTENSION_AGENT_CLIENT_MODULE_H_
#define QUENDLE_EXTENSION_AGENT_CLIENT_MODULE_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "extension/bridge_dispatch.h"
#include "transport/bridge_client.h"

extern "C" {
// MakeAgentClient().
using QuendleMakeAgentClientFunction =
    void (*)(std::shared_ptr<quendle::BridgeClientProtocol>* client);
}

namespace quendle {

inline constexpr char kMakeAgentClientSymbol[] = "QuendleMakeAgentClient";

// Clients for the updater agent from the module at `modulePath`.
BridgeClientFactory MakeAgentClientModuleFactory(
    std::string modulePath,
    std::function<void(std::string_view)> diagnostic = nullptr);

}  // namespace quendle

#endif  // QUENDLE_EXTENSION_AGENT_CLIENT_MODULE_H_
