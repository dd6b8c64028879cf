// Standard base64 (RFC 4648, with padding) for the agent's scripts and
// echo replies. Pure functions.
#ifndef QUENDLE_TOOLS_QUENDLE_AGENT_BASE64_H_
#define QUENDLE_TOOLS_QUENDLE_AGENT_BASE64_H_

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

namespace quendle::agent {

std::string Base64Encode(const foundation::Bytes& bytes);
// Nothing for text that is not padded base64 of the standard alphabet.
std::optional<foundation::Bytes> Base64Decode(std::string_view text);

}  // namespace quendle::agent

#endif  // QUENDLE_TOOLS_QUENDLE_AGENT_BASE64_H_
