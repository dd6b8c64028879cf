// The strict JSON reader of the bridge: well-formed UTF-8 only, integers
// only (signed 64-bit), no duplicate keys, at most 32 levels of nesting,
// four whitespace bytes, nothing after the value. One forward pass; stops at
// the first error. Pure functions; any thread.
#ifndef QUENDLE_JSON_STRICT_JSON_H_
#define QUENDLE_JSON_STRICT_JSON_H_

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "json/strict_json_error.h"
#include "json/strict_json_value.h"
#include "platform/foundation/value.h"

namespace quendle {

struct StrictJSON {
  // Bytes: checks the whole buffer is UTF-8 first, then parses.
  static std::expected<StrictJSONValue, StrictJSONError> parse(
      std::span<const std::uint8_t> bytes);
  // Text: parses its UTF-8 form (the same checks apply).
  static std::expected<StrictJSONValue, StrictJSONError> parse(
      std::string_view text);

  // Parses, then requires an object; the members as reply values.
  static std::expected<foundation::Dictionary, StrictJSONError> object(
      std::span<const std::uint8_t> from);
};

}  // namespace quendle

#endif  // QUENDLE_JSON_STRICT_JSON_H_
