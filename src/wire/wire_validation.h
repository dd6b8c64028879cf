// The format checks that bridge requests and agent replies share, and the
// profile token that stands for the browser profile in every call to the
// updater agent. Every length counts UTF-8 bytes.
//
// Pure functions with no state; any thread.
#ifndef QUENDLE_WIRE_WIRE_VALIDATION_H_
#define QUENDLE_WIRE_WIRE_VALIDATION_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/foundation/uuid.h"

namespace quendle {

struct WireValidation {
  // The longest release version, in bytes.
  static constexpr std::size_t maxVersionBytes = 64;

  // A release version: two to four groups of ASCII digits joined by single
  // dots, optionally followed by one '-' or '+' and one or more of ASCII
  // letters, digits, '.' and '-'; 1 to 64 bytes, matched as a whole string
  // (a trailing line break is not tolerated).
  static bool isVersion(std::string_view text);

  // Exactly 32 bytes, each 0-9 or a-f.
  static bool isJobHandle(std::string_view text);

  // Exactly 64 bytes, each 0-9 or a-f.
  static bool isProfileToken(std::string_view text);

  // SHA-256 of the lower-case UUID text of the profile, or of "default"
  // when there is none, as 64 lower-case hexadecimal digits. The same
  // profile always gives the same token.
  static std::string profileToken(std::optional<foundation::Uuid> for_);

  // SHA-256 of `bytes`, two lower-case hexadecimal digits per byte.
  static std::string sha256Hex(std::span<const std::uint8_t> bytes);
  static std::string sha256Hex(std::string_view bytes);
};

}  // namespace quendle

#endif  // QUENDLE_WIRE_WIRE_VALIDATION_H_
