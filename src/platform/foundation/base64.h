// Strict base64 (the standard alphabet with '=' padding): the input must be
// whole groups of four characters, padding only at the very end, and nothing
// else, no space and no line break. Pure; any thread.
#ifndef QUENDLE_PLATFORM_FOUNDATION_BASE64_H_
#define QUENDLE_PLATFORM_FOUNDATION_BASE64_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

namespace quendle::foundation {

// The decoded bytes, or nullopt for any deviation from the strict form. The
// empty text decodes to no bytes.
std::optional<Bytes> DecodeBase64(std::string_view text);

// The strict form of `bytes`, padded.
std::string EncodeBase64(std::span<const std::uint8_t> bytes);

}  // namespace quendle::foundation

#endif  // QUENDLE_PLATFORM_FOUNDATION_BASE64_H_
