// Typed look-ups of one member of a strict JSON object: the member's value
// when it is present and of the asked type, else nothing. Absent and of
// another type read alike, since every caller refuses both. Pure; any
// thread.
#ifndef QUENDLE_WIRE_OBJECT_MEMBERS_H_
#define QUENDLE_WIRE_OBJECT_MEMBERS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/strict_json_value.h"

namespace quendle {

inline const std::string* StringMember(const StrictJSONObject& object,
                                       std::string_view key) {
  const StrictJSONValue* value = object.find(key);
  return value ? value->stringValue() : nullptr;
}

inline std::optional<std::int64_t> IntMember(const StrictJSONObject& object,
                                             std::string_view key) {
  const StrictJSONValue* value = object.find(key);
  return value ? value->intValue() : std::nullopt;
}

inline std::optional<bool> BoolMember(const StrictJSONObject& object,
                                      std::string_view key) {
  const StrictJSONValue* value = object.find(key);
  return value ? value->boolValue() : std::nullopt;
}

}  // namespace quendle

#endif  // QUENDLE_WIRE_OBJECT_MEMBERS_H_
