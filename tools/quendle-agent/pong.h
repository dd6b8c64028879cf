// The reply to ping that every agent of this build sends: its version and
// the targets it updates. Plain value.
#ifndef QUENDLE_TOOLS_QUENDLE_AGENT_PONG_H_
#define QUENDLE_TOOLS_QUENDLE_AGENT_PONG_H_

#include "platform/foundation/value.h"

namespace quendle::agent {

inline constexpr char kAgentVersion[] = "1.0.0";

foundation::Value Pong();

}  // namespace quendle::agent

#endif  // QUENDLE_TOOLS_QUENDLE_AGENT_PONG_H_
