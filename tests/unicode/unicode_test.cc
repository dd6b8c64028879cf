#include "platform/unicode/unicode.h"

#include <string>

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <vector>

#include "gtest/gtest.h"

namespace quendle::unicode {
namespace {

TEST(UnicodeTest, CanonicalEquivalence) {
  EXPECT_TRUE(CanonicallyEqual("caf\xC3\xA9", "cafe\xCC\x81"));
  EXPECT_TRUE(CanonicallyEqual("\xE2\x84\xAA", "K"));         // KELVIN SIGN
  EXPECT_TRUE(CanonicallyEqual("\xE2\x84\xAB", "\xC3\x85"));  // ANGSTROM SIGN
  // Combining marks of different classes commute; of the same class not.
  EXPECT_TRUE(CanonicallyEqual("a\xCC\x81\xCC\xA3", "a\xCC\xA3\xCC\x81"));
  EXPECT_FALSE(CanonicallyEqual("a\xCC\x81\xCC\x80", "a\xCC\x80\xCC\x81"));
  EXPECT_FALSE(CanonicallyEqual("e", "\xC3\xA9"));
  EXPECT_FALSE(CanonicallyEqual("abc", "abd"));
  // Compatibility forms are not canonical ones.
  EXPECT_FALSE(CanonicallyEqual("\xEF\xAC\x81", "fi"));
  EXPECT_TRUE(CanonicallyEqual(std::string("a\0b", 3), std::string("a\0b", 3)));
  EXPECT_FALSE(CanonicallyEqual(std::string("a\0b", 3), "a"));
}

TEST(UnicodeTest, ToNFC) {
  EXPECT_EQ(ToNFC("cafe\xCC\x81"), "caf\xC3\xA9");
  EXPECT_EQ(ToNFC("\xE1\x84\x80\xE1\x85\xA1"), "\xEA\xB0\x80");  // Hangul
  EXPECT_EQ(ToNFC("plain"), "plain");
  EXPECT_EQ(ToNFC(""), "");
  EXPECT_EQ(ToNFC("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
}

TEST(UnicodeTest, PrefixGraphemesNeverSplitsACluster) {
  EXPECT_EQ(PrefixGraphemes("abcdef", 3), "abc");
  EXPECT_EQ(PrefixGraphemes("abc", 10), "abc");
  EXPECT_EQ(PrefixGraphemes("abc", 0), "");
  // CR LF is one cluster, in ASCII and in other text alike.
  EXPECT_EQ(PrefixGraphemes("a\r\nb", 2), "a\r\n");
  EXPECT_EQ(PrefixGraphemes("\xC3\xA9\r\nb", 2), "\xC3\xA9\r\n");
  EXPECT_EQ(PrefixGraphemes("\r\r\n", 1), "\r");
  // A base letter with its combining marks.
  EXPECT_EQ(PrefixGraphemes("e\xCC\x81\xCC\xA3x", 1), "e\xCC\x81\xCC\xA3");
  // A flag (two regional indicators) and a family joined by ZWJ.
  EXPECT_EQ(PrefixGraphemes("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7!", 1),
            "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7");
  const std::string family =
      "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91"
      "\xA7";
  EXPECT_EQ(PrefixGraphemes(family + "x", 1), family);
  EXPECT_EQ(PrefixGraphemes("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 2),
            "\xE6\x97\xA5\xE6\x9C\xAC");
}

// The first `count` clusters as ICU alone finds them.
std::string IcuPrefix(const std::string& text, std::size_t count) {
  UErrorCode status = U_ZERO_ERROR;
  UBreakIterator* iterator = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
  UText* utext = utext_openUTF8(nullptr, text.data(), text.size(), &status);
  ubrk_setUText(iterator, utext, &status);
  int32_t end = ubrk_first(iterator);
  for (std::size_t i = 0; i < count; ++i) {
    const int32_t next = ubrk_next(iterator);
    if (next == UBRK_DONE) break;
    end = next;
  }
  utext_close(utext);
  ubrk_close(iterator);
  return text.substr(0, end);
}

TEST(UnicodeTest, PrefixGraphemesAgreesWithICUOnMixedText) {
  // Latin text takes a fast path; everything after the first scalar that
  // needs the full rules goes to ICU. Both must cut where ICU alone does.
  const std::vector<std::string> texts = {
      "T\xC3\xA9l\xC3\xA9" "chargement en cours",
      "cafe\xCC\x81 cre\xCC\x80me",            // combining marks mid-text
      "a\r\nb\xC3\xA9\r\n\xC3\xA0",              // CR LF among Latin letters
      "\xC2\xA9\xE2\x80\x8D\xF0\x9F\x98\x80 ok",  // a ZWJ after a symbol
      "1\xEF\xB8\x8F\xE2\x83\xA3 keycap",          // digit + VS16 + keycap
      "abc \xD8\x80" "1 prepend",                 // Arabic number sign
      "\xC5\x93uvre \xEA\xB0\x80\xEA\xB0\x81 \xF0\x9F\x87\xAB\xF0\x9F\x87\xB7",
  };
  for (const std::string& text : texts) {
    for (std::size_t count = 0; count <= text.size(); ++count) {
      EXPECT_EQ(PrefixGraphemes(text, count), IcuPrefix(text, count))
          << text << " count " << count;
    }
  }
}

TEST(UnicodeTest, WhitespaceAndNewlineSet) {
  for (char32_t c : {U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0',
                     U'\u1680', U'\u2000', U'\u200A', U'\u2028', U'\u2029',
                     U'\u202F', U'\u205F', U'\u3000'}) {
    EXPECT_TRUE(IsWhitespaceOrNewline(c)) << static_cast<int>(c);
  }
  for (char32_t c : {U'a', U'\0', U'\u0008', U'\u200B', U'\u180E', U'\uFEFF',
                     U'\u00AD', U'\U0001F600'}) {
    EXPECT_FALSE(IsWhitespaceOrNewline(c)) << static_cast<int>(c);
  }
}

TEST(UnicodeTest, TrimsTheSetAtBothEndsOnly) {
  EXPECT_EQ(TrimWhitespaceAndNewlines("  a b  "), "a b");
  EXPECT_EQ(TrimWhitespaceAndNewlines("\r\n\xC2\x85x\xE2\x80\xA8\xE3\x80\x80"),
            "x");
  EXPECT_EQ(TrimWhitespaceAndNewlines("\xC2\xA0mid\xC2\xA0"
                                      "dle\xC2\xA0"),
            "mid\xC2\xA0"
            "dle");
  EXPECT_EQ(TrimWhitespaceAndNewlines(" \n\xE2\x80\x89 "), "");
  EXPECT_EQ(TrimWhitespaceAndNewlines(""), "");
  // Zero-width space and the byte-order mark are not in the set.
  EXPECT_EQ(TrimWhitespaceAndNewlines("\xE2\x80\x8Bx\xEF\xBB\xBF"),
            "\xE2\x80\x8Bx\xEF\xBB\xBF");
}

TEST(UnicodeTest, IsASCII) {
  EXPECT_TRUE(IsASCII(""));
  EXPECT_TRUE(IsASCII(std::string("0123456789abcdef\x7F", 17)));
  EXPECT_FALSE(IsASCII("0123456789abcdef\x80"));
  EXPECT_FALSE(IsASCII("\xC3\xA9"));
}

}  // namespace
}  // namespace quendle::unicode
