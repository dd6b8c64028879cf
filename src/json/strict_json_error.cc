#include "json/strict_json_error.h"

#include <utility>

#include "platform/unicode/unicode.h"

namespace quendle {

StrictJSONError StrictJSONError::unexpectedCharacter(std::int64_t byte) {
  StrictJSONError error(Kind::unexpectedCharacter);
  error.byte_ = byte;
  return error;
}

StrictJSONError StrictJSONError::duplicateKey(std::string key) {
  StrictJSONError error(Kind::duplicateKey);
  error.key_ = std::move(key);
  return error;
}

std::string StrictJSONError::description() const {
  switch (kind_) {
    case Kind::unexpectedCharacter:
      return "unexpected JSON byte " + std::to_string(byte_);
    case Kind::duplicateKey:
      return "duplicate JSON key " + key_;
    case Kind::invalidUTF8:
      return "input is not valid UTF-8";
    case Kind::truncated:
      return "JSON ends unexpectedly";
    case Kind::invalidEscape:
      return "invalid JSON escape";
    case Kind::invalidUnicodeEscape:
      return "invalid JSON unicode escape";
    case Kind::loneSurrogate:
      return "JSON contains an unpaired surrogate";
    case Kind::depthExceeded:
      return "JSON nesting is too deep";
    case Kind::invalidNumber:
      return "JSON number is not a signed 64-bit integer";
    case Kind::trailingData:
      return "JSON has trailing data";
    case Kind::expectedObject:
      return "JSON top level is not an object";
  }
  return {};
}

bool operator==(const StrictJSONError& a, const StrictJSONError& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case StrictJSONError::Kind::unexpectedCharacter:
      return a.byte_ == b.byte_;
    case StrictJSONError::Kind::duplicateKey:
      return unicode::CanonicallyEqual(a.key_, b.key_);
    default:
      return true;
  }
}

}  // namespace quendle
