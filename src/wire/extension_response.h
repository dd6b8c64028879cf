// Checks the envelope of one agent reply ("pong", "accepted", "batch" or
// "cancelled") and rebuilds it for the script from checked values only; a
// missing or wrong required member refuses the whole reply. A batch passes
// at most 64 messages, each through the status frame sanitizer, and is
// delivered whole or not at all.
//
// Pure functions; any thread at the same time.
#ifndef QUENDLE_WIRE_EXTENSION_RESPONSE_H_
#define QUENDLE_WIRE_EXTENSION_RESPONSE_H_

#include <optional>

#include "json/strict_json_value.h"
#include "platform/foundation/value.h"

namespace quendle {

struct ExtensionResponse {
  // The rebuilt reply, or nothing when it is refused. "error" and the
  // status frame types other than "pong" are refused at the top level.
  static std::optional<foundation::Dictionary> normalize(
      const StrictJSONValue& reply);
};

}  // namespace quendle

#endif  // QUENDLE_WIRE_EXTENSION_RESPONSE_H_
