// The strict parser's error: one case per way a text can fail, each with an
// exact English description. Plain value; any thread.
#ifndef QUENDLE_JSON_STRICT_JSON_ERROR_H_
#define QUENDLE_JSON_STRICT_JSON_ERROR_H_

#include <cstdint>
#include <string>

namespace quendle {

class StrictJSONError {
 public:
  enum class Kind {
    unexpectedCharacter,  // payload: the byte value
    duplicateKey,         // payload: the key text
    invalidUTF8,
    truncated,
    invalidEscape,
    invalidUnicodeEscape,
    loneSurrogate,
    depthExceeded,
    invalidNumber,
    trailingData,
    expectedObject,
  };

  static StrictJSONError unexpectedCharacter(std::int64_t byte);
  static StrictJSONError duplicateKey(std::string key);
  explicit StrictJSONError(Kind kind) : kind_(kind) {}

  Kind kind() const { return kind_; }
  // The offending byte of unexpectedCharacter, else 0.
  std::int64_t byte() const { return byte_; }
  // The key of duplicateKey, else empty.
  const std::string& key() const { return key_; }

  std::string description() const;

  // Same case and equal payload (keys under canonical equivalence).
  friend bool operator==(const StrictJSONError& a, const StrictJSONError& b);

 private:
  Kind kind_;
  std::int64_t byte_ = 0;
  std::string key_;
};

}  // namespace quendle

#endif  // QUENDLE_JSON_STRICT_JSON_ERROR_H_
