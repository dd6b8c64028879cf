// Scanning of string contents for the bytes that end a plain run: the
// closing quote, a backslash, or a raw control byte (below 0x20). Sixteen
// bytes at a time where the CPU allows. Pure functions; any thread.
#ifndef QUENDLE_JSON_STRING_SCAN_H_
#define QUENDLE_JSON_STRING_SCAN_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quendle::json_internal {

inline bool EndsPlainRun(std::uint8_t byte) {
  return byte == '"' || byte == '\\' || byte < 0x20;
}

#if defined(__SSE2__)
// One bit per byte of `chunk` that ends a plain run.
inline int EndsPlainRunMask(__m128i chunk) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i highestControl = _mm_set1_epi8(0x1F);
  // Unsigned byte <= 0x1F exactly when min(byte, 0x1F) == byte.
  const __m128i control =
      _mm_cmpeq_epi8(_mm_min_epu8(chunk, highestControl), chunk);
  return _mm_movemask_epi8(
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote),
                                _mm_cmpeq_epi8(chunk, backslash)),
                   control));
}
#endif

// The position of the first byte at or after `i` that ends a plain run, or
// `size` when there is none.
inline std::size_t FindEndOfPlainRun(const std::uint8_t* data, std::size_t i,
                                     std::size_t size) {
#if defined(__SSE2__)
  while (size - i >= 16) {
    const __m128i chunk =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const int mask = EndsPlainRunMask(chunk);
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    i += 16;
  }
#endif
  while (i < size && !EndsPlainRun(data[i])) ++i;
  return i;
}

// Like FindEndOfPlainRun, and tells whether the run holds a byte from 0x80
// up, so that a key needs no second pass to be known as ASCII.
inline std::size_t FindEndOfPlainRun(const std::uint8_t* data, std::size_t i,
                                     std::size_t size, bool& ascii) {
  unsigned high = 0;
#if defined(__SSE2__)
  while (size - i >= 16) {
    const __m128i chunk =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const unsigned top = static_cast<unsigned>(_mm_movemask_epi8(chunk));
    const int mask = EndsPlainRunMask(chunk);
    if (mask != 0) {
      const auto length = static_cast<unsigned>(__builtin_ctz(mask));
      ascii = (high | (top & ((1u << length) - 1))) == 0;
      return i + length;
    }
    high |= top;
    i += 16;
  }
#endif
  while (i < size && !EndsPlainRun(data[i])) high |= data[i++] & 0x80;
  ascii = high == 0;
  return i;
}

// Like FindEndOfPlainRun, and copies the plain bytes to `w` on the way,
// advancing it past them. Whole blocks are stored before they are tested,
// so up to 15 bytes beyond the copied run may be written: `w` needs that
// much room past the longest run.
inline std::size_t CopyPlainRun(const std::uint8_t* data, std::size_t i,
                                std::size_t size, char*& w) {
#if defined(__SSE2__)
  while (size - i >= 16) {
    const __m128i chunk =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), chunk);
    const int mask = EndsPlainRunMask(chunk);
    if (mask != 0) {
      const auto length = static_cast<std::size_t>(__builtin_ctz(mask));
      w += length;
      return i + length;
    }
    w += 16;
    i += 16;
  }
#endif
  while (i < size && !EndsPlainRun(data[i]))
    *w++ = static_cast<char>(data[i++]);
  return i;
}

// Copies and comparisons of the short texts that keys and most values are,
// done inline with at most two overlapping loads per side instead of a call.
// Both take n from sizeof(Word) to 2 * sizeof(Word).
template <typename Word>
inline void CopyEnds(char* to, const char* from, std::size_t n) {
  Word head, tail;
  std::memcpy(&head, from, sizeof(Word));
  std::memcpy(&tail, from + n - sizeof(Word), sizeof(Word));
  std::memcpy(to, &head, sizeof(Word));
  std::memcpy(to + n - sizeof(Word), &tail, sizeof(Word));
}

template <typename Word>
inline bool SameEnds(const char* a, const char* b, std::size_t n) {
  Word a1, a2, b1, b2;
  std::memcpy(&a1, a, sizeof(Word));
  std::memcpy(&b1, b, sizeof(Word));
  std::memcpy(&a2, a + n - sizeof(Word), sizeof(Word));
  std::memcpy(&b2, b + n - sizeof(Word), sizeof(Word));
  return ((a1 ^ b1) | (a2 ^ b2)) == 0;
}

inline void CopyText(char* to, const char* from, std::size_t n) {
  if (n > 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {
    CopyEnds<std::uint64_t>(to, from, n);
  } else if (n >= 4) {
    CopyEnds<std::uint32_t>(to, from, n);
  } else {
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

inline bool SameBytes(const char* a, const char* b, std::size_t n) {
  if (n > 16) return std::memcmp(a, b, n) == 0;
  if (n >= 8) return SameEnds<std::uint64_t>(a, b, n);
  if (n >= 4) return SameEnds<std::uint32_t>(a, b, n);
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace quendle::json_internal

#endif  // QUENDLE_JSON_STRING_SCAN_H_
