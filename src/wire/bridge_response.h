// The reply envelopes that go back to the script, built from values that
// have already been checked, and the serialisation and parsing of reply
// objects. The builders check nothing themselves.
//
// Pure functions; any thread.
#ifndef QUENDLE_WIRE_BRIDGE_RESPONSE_H_
#define QUENDLE_WIRE_BRIDGE_RESPONSE_H_

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "json/strict_json_error.h"
#include "platform/foundation/json_writer.h"
#include "platform/foundation/value.h"

namespace quendle {

struct BridgeResponse {
  // {"type": "accepted", "job": job}.
  static foundation::Dictionary accepted(std::string job);

  // {"type": "batch", "messages", "cursor", "finished"}.
  static foundation::Dictionary batch(foundation::Array messages,
                                      std::int64_t cursor, bool finished);

  // {"type": "cancelled", "job", "cancelled", "finished"}, plus "reason"
  // when one is given (already cut by the caller).
  static foundation::Dictionary cancelled(std::string job, bool cancelled,
                                          std::optional<std::string> reason,
                                          bool finished);

  // Compact UTF-8 JSON with the members in ascending key order, "/" written
  // as "\/" as the platform's writer writes it.
  static std::expected<foundation::Bytes, foundation::JSONWriteError> data(
      const foundation::Dictionary& reply);

  // Strict parse of `from`, which must hold an object; its members as
  // reply values.
  static std::expected<foundation::Dictionary, StrictJSONError> object(
      std::span<const std::uint8_t> from);
};

}  // namespace quendle

#endif  // QUENDLE_WIRE_BRIDGE_RESPONSE_H_
