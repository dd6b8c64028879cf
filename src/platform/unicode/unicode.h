// Unicode text services on UTF-8 text: canonical equivalence, extended
// grapheme clusters and the whitespace-and-newline set. All functions are
// pure and may be called from any thread at the same time. Input must be
// valid UTF-8; ASCII input takes a fast path that never enters ICU.
#ifndef QUENDLE_PLATFORM_UNICODE_UNICODE_H_
#define QUENDLE_PLATFORM_UNICODE_UNICODE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace quendle::unicode {

bool IsASCII(std::string_view text);

// The NFC form of `text`. An ASCII text is its own NFC form.
std::string ToNFC(std::string_view text);

// True when the two texts are canonically equivalent (equal NFC forms).
bool CanonicallyEqual(std::string_view a, std::string_view b);

// The first `count` extended grapheme clusters of `text` (UAX #29); the
// whole text when it has fewer. A cluster is never split.
std::string_view PrefixGraphemes(std::string_view text, std::size_t count);

// The platform's whitespace-and-newline set: general category Z, U+000A to
// U+000D and U+0085.
bool IsWhitespaceOrNewline(char32_t scalar);

// `text` without the characters of that set at either end.
std::string_view TrimWhitespaceAndNewlines(std::string_view text);

}  // namespace quendle::unicode

#endif  // QUENDLE_PLATFORM_UNICODE_UNICODE_H_
