#include "platform/foundation/utf8.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUENDLE_UTF8_SSSE3 1
#endif

namespace quendle::foundation {
namespace {

// Byte by byte, for the tail of a buffer and for CPUs without SSSE3.
bool IsValidUTF8Scalar(const std::uint8_t* data, std::size_t size) {
  std::size_t i = 0;
  while (i < size) {
    // ASCII runs are the common case: test eight bytes at a time.
    if (i + 8 <= size) {
      std::uint64_t word;
      std::memcpy(&word, data + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const std::uint8_t lead = data[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    std::uint8_t low = 0x80, high = 0xBF;  // bounds of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // overlong
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    if (size - i < length) return false;
    if (data[i + 1] < low || data[i + 1] > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if ((data[i + k] & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

#if defined(QUENDLE_UTF8_SSSE3)

// Sixteen bytes at a time. Every malformed sequence shows in the pair of a
// byte and the byte before it, classified by three nibble lookups: the high
// and low nibble of the earlier byte and the high nibble of the later one.
// Each lookup yields a set of error classes; a class survives the AND of
// the three only when all three nibbles fit it. Continuation bytes that a
// three- or four-byte lead demands are the one "error" (two continuations
// in a row) that is expected, so it is cancelled where the lead two or
// three bytes back calls for it.
constexpr std::uint8_t kTooShort = 1 << 0;   // lead, then no continuation
constexpr std::uint8_t kTooLong = 1 << 1;    // ASCII, then continuation
constexpr std::uint8_t kOverlong3 = 1 << 2;  // E0, then 80..9F
constexpr std::uint8_t kTooLarge = 1 << 3;   // F4 then 90..BF; F5.. then cont
constexpr std::uint8_t kSurrogate = 1 << 4;  // ED, then A0..BF
constexpr std::uint8_t kOverlong2 = 1 << 5;  // C0 or C1, then continuation
constexpr std::uint8_t kTooLarge1000 = 1 << 6;  // F5.., then 80..8F
constexpr std::uint8_t kOverlong4 = 1 << 6;     // F0, then 80..8F
constexpr std::uint8_t kTwoConts = 1 << 7;      // continuation, then cont
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

__attribute__((target("ssse3"))) inline __m128i Table(
    std::uint8_t t0, std::uint8_t t1, std::uint8_t t2, std::uint8_t t3,
    std::uint8_t t4, std::uint8_t t5, std::uint8_t t6, std::uint8_t t7,
    std::uint8_t t8, std::uint8_t t9, std::uint8_t t10, std::uint8_t t11,
    std::uint8_t t12, std::uint8_t t13, std::uint8_t t14, std::uint8_t t15) {
  return _mm_setr_epi8(
      static_cast<char>(t0), static_cast<char>(t1), static_cast<char>(t2),
      static_cast<char>(t3), static_cast<char>(t4), static_cast<char>(t5),
      static_cast<char>(t6), static_cast<char>(t7), static_cast<char>(t8),
      static_cast<char>(t9), static_cast<char>(t10), static_cast<char>(t11),
      static_cast<char>(t12), static_cast<char>(t13), static_cast<char>(t14),
      static_cast<char>(t15));
}

struct Validator {
  __m128i error = _mm_setzero_si128();
  __m128i previous = _mm_setzero_si128();
  __m128i previousIncomplete = _mm_setzero_si128();

  __attribute__((target("ssse3"))) void check(__m128i input) {
    if (_mm_movemask_epi8(input) == 0) {
      // An ASCII block is fine unless the block before it stopped inside a
      // sequence.
      error = _mm_or_si128(error, previousIncomplete);
      previous = input;
      previousIncomplete = _mm_setzero_si128();
      return;
    }
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i prev1 = _mm_alignr_epi8(input, previous, 15);
    const __m128i byte1High = _mm_shuffle_epi8(
        Table(kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
              kTooLong, kTooLong, kTwoConts, kTwoConts, kTwoConts, kTwoConts,
              kTooShort | kOverlong2, kTooShort,
              kTooShort | kOverlong3 | kSurrogate,
              kTooShort | kTooLarge | kTooLarge1000 | kOverlong4),
        _mm_and_si128(_mm_srli_epi16(prev1, 4), nibble));
    const __m128i byte1Low = _mm_shuffle_epi8(
        Table(kCarry | kOverlong3 | kOverlong2 | kOverlong4,
              kCarry | kOverlong2, kCarry, kCarry, kCarry | kTooLarge,
              kCarry | kTooLarge | kTooLarge1000,
              kCarry | kTooLarge | kTooLarge1000,
              kCarry | kTooLarge | kTooLarge1000,
              kCarry | kTooLarge | kTooLarge1000,
              kCarry | kTooLarge | kTooLarge1000,
              kCarry | kTooLarge | kTooLarge1000,
              kCarry | kTooLarge | kTooLarge1000,
              kCarry | kTooLarge | kTooLarge1000,
              kCarry | kTooLarge | kTooLarge1000 | kSurrogate,
              kCarry | kTooLarge | kTooLarge1000,
              kCarry | kTooLarge | kTooLarge1000),
        _mm_and_si128(prev1, nibble));
    constexpr std::uint8_t kCont =
        kTooLong | kOverlong2 | kTwoConts;  // every continuation byte
    const __m128i byte2High = _mm_shuffle_epi8(
        Table(kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
              kTooShort, kTooShort,
              kCont | kOverlong3 | kTooLarge1000 | kOverlong4,
              kCont | kOverlong3 | kTooLarge, kCont | kSurrogate | kTooLarge,
              kCont | kSurrogate | kTooLarge, kTooShort, kTooShort, kTooShort,
              kTooShort),
        _mm_and_si128(_mm_srli_epi16(input, 4), nibble));
    const __m128i special =
        _mm_and_si128(_mm_and_si128(byte1High, byte1Low), byte2High);

    // Where the byte two back is E0 or above, or three back F0 or above,
    // this byte must be a continuation: bit 7 of the saturated difference.
    const __m128i prev2 = _mm_alignr_epi8(input, previous, 14);
    const __m128i prev3 = _mm_alignr_epi8(input, previous, 13);
    const __m128i third = _mm_subs_epu8(prev2, _mm_set1_epi8(0xE0 - 0x80));
    const __m128i fourth =
        _mm_subs_epu8(prev3, _mm_set1_epi8(static_cast<char>(0xF0 - 0x80)));
    const __m128i mustContinue = _mm_and_si128(
        _mm_or_si128(third, fourth), _mm_set1_epi8(static_cast<char>(0x80)));
    error = _mm_or_si128(error, _mm_xor_si128(mustContinue, special));

    // Non-zero where one of the last three bytes starts a sequence that
    // this block does not finish.
    previousIncomplete = _mm_subs_epu8(
        input, Table(0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                     0xFF, 0xFF, 0xFF, 0xF0 - 1, 0xE0 - 1, 0xC0 - 1));
    previous = input;
  }

  __attribute__((target("ssse3"))) bool valid() const {
    const __m128i all = _mm_or_si128(error, previousIncomplete);
    return _mm_movemask_epi8(_mm_cmpeq_epi8(all, _mm_setzero_si128())) ==
           0xFFFF;
  }
};

__attribute__((target("ssse3"))) bool IsValidUTF8SSSE3(const std::uint8_t* data,
                                                       std::size_t size) {
  Validator validator;
  std::size_t i = 0;
  while (size - i >= 64) {
    // Skip ASCII quickly, four blocks at a time, when nothing is pending.
    const __m128i a =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i b =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 16));
    const __m128i c =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 32));
    const __m128i d =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 48));
    if (_mm_movemask_epi8(
            _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) == 0) {
      validator.check(d);  // settles a pending sequence; records the block
      i += 64;
      continue;
    }
    validator.check(a);
    validator.check(b);
    validator.check(c);
    validator.check(d);
    i += 64;
  }
  for (; size - i >= 16; i += 16) {
    validator.check(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)));
  }
  if (i < size) {
    // The tail, padded with ASCII zeros: a sequence cut by the end of the
    // buffer shows as a lead without its continuation.
    std::uint8_t tail[16] = {};
    std::memcpy(tail, data + i, size - i);
    validator.check(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tail)));
  }
  return validator.valid();
}

// The same test on 32-byte blocks. AVX2 shuffles and shifts work on each
// 16-byte lane alone, so the tables are repeated in both lanes and the
// bytes before each byte are taken from a block that straddles the
// previous input and this one.
alignas(16) constexpr std::uint8_t kByte1High[16] = {
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTwoConts,
    kTwoConts,
    kTwoConts,
    kTwoConts,
    kTooShort | kOverlong2,
    kTooShort,
    kTooShort | kOverlong3 | kSurrogate,
    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};
alignas(16) constexpr std::uint8_t kByte1Low[16] = {
    kCarry | kOverlong3 | kOverlong2 | kOverlong4,
    kCarry | kOverlong2,
    kCarry,
    kCarry,
    kCarry | kTooLarge,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000 | kSurrogate,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000};
constexpr std::uint8_t kContinuation = kTooLong | kOverlong2 | kTwoConts;
alignas(16) constexpr std::uint8_t kByte2High[16] = {
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kContinuation | kOverlong3 | kTooLarge1000 | kOverlong4,
    kContinuation | kOverlong3 | kTooLarge,
    kContinuation | kSurrogate | kTooLarge,
    kContinuation | kSurrogate | kTooLarge,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort};

// Plain members, set by start(): a constructor would be compiled without
// AVX.
struct WideValidator {
  __m256i error;
  __m256i previous;
  __m256i previousIncomplete;

  __attribute__((target("avx2"))) void start() {
    error = previous = previousIncomplete = _mm256_setzero_si256();
  }

  __attribute__((target("avx2"))) static __m256i Lanes(
      const std::uint8_t* table) {
    return _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i*>(table)));
  }

  __attribute__((target("avx2"))) void check(__m256i input) {
    if (_mm256_movemask_epi8(input) == 0) {
      error = _mm256_or_si256(error, previousIncomplete);
      previous = input;
      previousIncomplete = _mm256_setzero_si256();
      return;
    }
    // Low lane: the high half of the previous block; high lane: the low
    // half of this one.
    const __m256i straddle = _mm256_permute2x128_si256(previous, input, 0x21);
    const __m256i prev1 = _mm256_alignr_epi8(input, straddle, 15);
    const __m256i prev2 = _mm256_alignr_epi8(input, straddle, 14);
    const __m256i prev3 = _mm256_alignr_epi8(input, straddle, 13);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i byte1High = _mm256_shuffle_epi8(
        Lanes(kByte1High),
        _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble));
    const __m256i byte1Low =
        _mm256_shuffle_epi8(Lanes(kByte1Low), _mm256_and_si256(prev1, nibble));
    const __m256i byte2High = _mm256_shuffle_epi8(
        Lanes(kByte2High),
        _mm256_and_si256(_mm256_srli_epi16(input, 4), nibble));
    const __m256i special =
        _mm256_and_si256(_mm256_and_si256(byte1High, byte1Low), byte2High);
    const __m256i third =
        _mm256_subs_epu8(prev2, _mm256_set1_epi8(0xE0 - 0x80));
    const __m256i fourth = _mm256_subs_epu8(
        prev3, _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
    const __m256i mustContinue =
        _mm256_and_si256(_mm256_or_si256(third, fourth),
                         _mm256_set1_epi8(static_cast<char>(0x80)));
    error = _mm256_or_si256(error, _mm256_xor_si256(mustContinue, special));
    const char all = static_cast<char>(0xFF);
    previousIncomplete = _mm256_subs_epu8(
        input, _mm256_setr_epi8(
                   all, all, all, all, all, all, all, all, all, all, all, all,
                   all, all, all, all, all, all, all, all, all, all, all, all,
                   all, all, all, all, all, static_cast<char>(0xF0 - 1),
                   static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1)));
    previous = input;
  }

  __attribute__((target("avx2"))) bool valid() const {
    const __m256i all = _mm256_or_si256(error, previousIncomplete);
    return _mm256_testz_si256(all, all) != 0;
  }
};

__attribute__((target("avx2"))) bool IsValidUTF8AVX2(const std::uint8_t* data,
                                                     std::size_t size) {
  WideValidator validator;
  validator.start();
  std::size_t i = 0;
  while (size - i >= 64) {
    const __m256i a =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    const __m256i b =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 32));
    if (_mm256_movemask_epi8(_mm256_or_si256(a, b)) == 0) {
      validator.check(b);  // settles a pending sequence; records the block
    } else {
      validator.check(a);
      validator.check(b);
    }
    i += 64;
  }
  if (size - i >= 32) {
    validator.check(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i)));
    i += 32;
  }
  if (i < size) {
    std::uint8_t tail[32] = {};
    std::memcpy(tail, data + i, size - i);
    validator.check(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(tail)));
  }
  return validator.valid();
}

bool HasAVX2() {
  static const bool supported =
      (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return supported;
}

bool HasSSSE3() {
  // The CPU model may not be set up yet when this runs during static
  // initialisation.
  static const bool supported =
      (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));
  return supported;
}

#endif  // QUENDLE_UTF8_SSSE3

}  // namespace

bool IsValidUTF8(const std::uint8_t* data, std::size_t size) {
#if defined(QUENDLE_UTF8_SSSE3)
  if (size >= 32 && HasAVX2()) return IsValidUTF8AVX2(data, size);
  if (size >= 16 && HasSSSE3()) return IsValidUTF8SSSE3(data, size);
#endif
  return IsValidUTF8Scalar(data, size);
}

}  // namespace quendle::foundation
