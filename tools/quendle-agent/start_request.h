// A start request as every updater reads it: the profile token that scopes
// the job, whether it is a check or an update, and the versions the
// extension expects, or the error frame to answer with. Plain value.
#ifndef QUENDLE_TOOLS_QUENDLE_AGENT_START_REQUEST_H_
#define QUENDLE_TOOLS_QUENDLE_AGENT_START_REQUEST_H_

#include <expected>
#include <optional>
#include <string>

#include "platform/foundation/value.h"
#include "platform/xpc/xpc_object.h"

namespace quendle::agent {

struct StartRequest {
  std::string profile;
  bool update = false;  // otherwise a check
  std::optional<std::string> currentVersion;
  std::optional<std::string> expectedVersion;
};

std::expected<StartRequest, foundation::Value> ReadStartRequest(
    const xpc::ObjectRef& request);

}  // namespace quendle::agent

#endif  // QUENDLE_TOOLS_QUENDLE_AGENT_START_REQUEST_H_
