#include "platform/unicode/unicode.h"

#include <unicode/utf8.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/unicode/icu_library.h"

namespace quendle::unicode {
namespace {

std::u16string ToUTF16(std::string_view text) {
  std::u16string out(text.size(), u'\0');  // never more units than bytes
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  Icu().strFromUTF8(reinterpret_cast<UChar*>(out.data()),
                    static_cast<int32_t>(out.size()), &length, text.data(),
                    static_cast<int32_t>(text.size()), &status);
  out.resize(U_SUCCESS(status) ? length : 0);
  return out;
}

std::string ToUTF8(const UChar* text, int32_t length) {
  std::string out(static_cast<std::size_t>(length) * 3, '\0');
  int32_t written = 0;
  UErrorCode status = U_ZERO_ERROR;
  Icu().strToUTF8(out.data(), static_cast<int32_t>(out.size()), &written, text,
                  length, &status);
  out.resize(U_SUCCESS(status) ? written : 0);
  return out;
}

struct BreakIteratorCloser {
  void operator()(UBreakIterator* iterator) const {
    Icu().breakClose(iterator);
  }
};

// Creating a break iterator loads rule data; keep one per thread.
UBreakIterator* CharacterBreakIterator() {
  thread_local std::unique_ptr<UBreakIterator, BreakIteratorCloser> iterator =
      [] {
        UErrorCode status = U_ZERO_ERROR;
        UBreakIterator* created =
            Icu().breakOpen(UBRK_CHARACTER, "", nullptr, 0, &status);
        return std::unique_ptr<UBreakIterator, BreakIteratorCloser>(
            U_SUCCESS(status) ? created : nullptr);
      }();
  return iterator.get();
}

}  // namespace

bool IsASCII(std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (word & 0x8080808080808080ULL) return false;
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

std::string ToNFC(std::string_view text) {
  if (IsASCII(text)) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfc = Icu().nfcInstance(&status);
  if (U_FAILURE(status)) return std::string(text);
  const std::u16string source = ToUTF16(text);
  const auto* units = reinterpret_cast<const UChar*>(source.data());
  const auto length = static_cast<int32_t>(source.size());
  if (Icu().isNormalized(nfc, units, length, &status) && U_SUCCESS(status)) {
    return std::string(text);
  }
  status = U_ZERO_ERROR;
  // NFC expands by at most a factor of three.
  std::vector<UChar> normalized(static_cast<std::size_t>(length) * 3 + 1);
  const int32_t written =
      Icu().normalize(nfc, units, length, normalized.data(),
                      static_cast<int32_t>(normalized.size()), &status);
  if (U_FAILURE(status)) return std::string(text);
  return ToUTF8(normalized.data(), written);
}

bool CanonicallyEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (IsASCII(a) && IsASCII(b)) return false;
  return ToNFC(a) == ToNFC(b);
}

namespace {

// Scalars below U+0300 (ASCII, Latin-1 and Latin Extended, spacing
// modifiers) are never Extend, SpacingMark, Prepend, ZWJ, Hangul or a
// regional indicator, so between two of them there is always a cluster
// boundary, CR LF alone excepted. Most texts are made of them.
constexpr UChar32 kSimpleClusterLimit = 0x300;

// Byte length of the first `count` clusters of `text` by ICU's rules.
std::size_t IcuPrefixLength(std::string_view text, std::size_t count) {
  UBreakIterator* iterator = CharacterBreakIterator();
  if (iterator == nullptr) return text.size();
  UErrorCode status = U_ZERO_ERROR;
  UText* utext = Icu().textOpenUTF8(nullptr, text.data(),
                                    static_cast<int64_t>(text.size()), &status);
  if (U_FAILURE(status)) return text.size();
  Icu().breakSetUText(iterator, utext, &status);
  std::size_t end = text.size();
  if (U_SUCCESS(status)) {
    int32_t boundary = Icu().breakFirst(iterator);
    for (std::size_t clusters = 0; clusters < count; ++clusters) {
      boundary = Icu().breakNext(iterator);
      if (boundary == UBRK_DONE) break;
    }
    // UTF-8 UText indexes are byte offsets.
    if (boundary != UBRK_DONE) end = static_cast<std::size_t>(boundary);
  }
  Icu().textClose(utext);
  return end;
}

}  // namespace

std::string_view PrefixGraphemes(std::string_view text, std::size_t count) {
  if (text.size() <= count) return text;  // never more clusters than bytes
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  // Walk simple clusters until a scalar that needs the full rules follows;
  // the current position is then a cluster boundary to start ICU from.
  int32_t start = 0;
  std::size_t clusters = 0;
  while (clusters < count && start < length) {
    int32_t next = start;
    UChar32 scalar;
    U8_NEXT(bytes, next, length, scalar);
    if (scalar < 0 || scalar >= kSimpleClusterLimit) break;
    if (next < length) {
      int32_t after = next;
      UChar32 following;
      U8_NEXT(bytes, after, length, following);
      if (following < 0 || following >= kSimpleClusterLimit) break;
      if (scalar == '\r' && following == '\n') next = after;
    }
    start = next;
    ++clusters;
  }
  if (clusters == count || start == length) return text.substr(0, start);
  const std::string_view rest = text.substr(start);
  return text.substr(0, start + IcuPrefixLength(rest, count - clusters));
}

bool IsWhitespaceOrNewline(char32_t scalar) {
  if (scalar >= 0x0A && scalar <= 0x0D) return true;
  if (scalar == 0x20) return true;
  if (scalar < 0x80) return false;
  if (scalar == 0x85) return true;
  const int8_t category = Icu().charType(static_cast<UChar32>(scalar));
  return category == U_SPACE_SEPARATOR || category == U_LINE_SEPARATOR ||
         category == U_PARAGRAPH_SEPARATOR;
}

namespace {

// The scalar that ends at `end`, not before `start`, with `end` moved to
// where it begins; negative for bytes that are not one UTF-8 scalar. (ICU's
// U8_PREV would call into the library even for this.)
UChar32 PreviousScalar(const uint8_t* bytes, int32_t start, int32_t& end) {
  int32_t first = end - 1;
  while (first > start && end - first < 4 && (bytes[first] & 0xC0) == 0x80) {
    --first;
  }
  int32_t next = first;
  UChar32 scalar;
  U8_NEXT(bytes, next, end, scalar);
  if (next != end) return -1;
  end = first;
  return scalar;
}

}  // namespace

std::string_view TrimWhitespaceAndNewlines(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 scalar;
    U8_NEXT(bytes, next, length, scalar);
    if (scalar < 0 || !IsWhitespaceOrNewline(static_cast<char32_t>(scalar))) {
      break;
    }
    start = next;
  }
  int32_t end = length;
  while (end > start) {
    int32_t previous = end;
    const UChar32 scalar = PreviousScalar(bytes, start, previous);
    if (scalar < 0 || !IsWhitespaceOrNewline(static_cast<char32_t>(scalar))) {
      break;
    }
    end = previous;
  }
  return text.substr(start, end - start);
}

}  // namespace quendle::unicode
