#include "json/key_index.h"

#include <functional>

#include "platform/unicode/unicode.h"

namespace quendle::json_internal {

std::optional<std::string> NormalizedNonASCIIKeyIfDifferent(
    std::string_view key) {
  std::string nfc = unicode::ToNFC(key);
  if (nfc == key) return std::nullopt;
  return nfc;
}

std::size_t HashKey(std::string_view nfc) {
  return std::hash<std::string_view>{}(nfc);
}

}  // namespace quendle::json_internal
