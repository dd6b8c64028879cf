// The platform's JSON writer for plain values: compact UTF-8 text with the
// members of every dictionary in ascending key order, and the test of whether
// a value can be written at all. Pure functions; any thread.
#ifndef QUENDLE_PLATFORM_FOUNDATION_JSON_WRITER_H_
#define QUENDLE_PLATFORM_FOUNDATION_JSON_WRITER_H_

#include <expected>
#include <string>

#include "platform/foundation/value.h"

namespace quendle::foundation {

enum class JSONWriteError {
  kNotJSON,  // the value fails IsValidJSONObject
};

// True for a dictionary or array at the top whose contents are all plain
// JSON values: null, booleans, integers, finite numbers, valid UTF-8 texts,
// arrays and dictionaries. Byte buffers and UUIDs are not JSON.
bool IsValidJSONObject(const Value& value);

// How "/" is written. The platform's writer escapes it as "\/": the same
// text once parsed, but two bytes, which counts wherever a written form is
// measured (a bridge message against its size limit). Files that other
// programs read keep it plain.
enum class SlashStyle { kPlain, kEscaped };

// Writes `value` (which must pass IsValidJSONObject) as compact JSON with
// sorted keys. Non-ASCII text is written as UTF-8, never escaped.
std::expected<std::string, JSONWriteError> WriteJSON(
    const Value& value, SlashStyle slashes = SlashStyle::kPlain);

// Writes any value that is made of JSON values, also a scalar at the top.
// Used for tool output and agent replies; same rules as WriteJSON otherwise.
std::expected<std::string, JSONWriteError> WriteJSONFragment(
    const Value& value);

}  // namespace quendle::foundation

#endif  // QUENDLE_PLATFORM_FOUNDATION_JSON_WRITER_H_
