// UTF-8 well-formedness in the sense of the Unicode Standard: no overlong
// forms, no encoded surrogates, nothing above U+10FFFF, no truncated or stray
// sequences. Pure function; any thread.
#ifndef QUENDLE_PLATFORM_FOUNDATION_UTF8_H_
#define QUENDLE_PLATFORM_FOUNDATION_UTF8_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quendle::foundation {

bool IsValidUTF8(const std::uint8_t* data, std::size_t size);

inline bool IsValidUTF8(std::string_view text) {
  return IsValidUTF8(reinterpret_cast<const std::uint8_t*>(text.data()),
                     text.size());
}

// The longest prefix of `text` of at most `maxBytes` that ends where a
// character begins, so that cutting valid UTF-8 leaves it valid.
inline std::string_view PrefixUTF8(std::string_view text,
                                   std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  std::size_t size = maxBytes;
  while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) {
    --size;
  }
  return text.substr(0, size);
}

}  // namespace quendle::foundation

#endif  // QUENDLE_PLATFORM_FOUNDATION_UTF8_H_
