/*
 * Checks the rules for version texts, job handles and profile tokens, and the hashing behind the
 * tokens. Versions are tested in two ways: a table where the hand-written matcher and an ICU
 * regular expression must both give the stated answer, then random texts where the two must agree
 * with each other. The profile token tests rely on sha256Hex, which is compared with fixed digests
 * first.
 */
#include "wire/wire_validation.h"

#include <gtest/gtest.h>
#include <unicode/uregex.h>
#include <unicode/ustring.h>

#include <random>
#include <string>
#include <vector>

#include "tests/wire/value_printer.h"

namespace quendle {
namespace {

// The release-version rule as a regular expression, run by ICU: the
// reference that the hand-written matcher must agree with.
class IcuVersionRule {
 public:
  IcuVersionRule() {
    UErrorCode status = U_ZERO_ERROR;
    // Two to four groups of digits, then at most one suffix of one or more characters. A plus sign
    // can open the suffix but not appear inside it, so 1.2+- matches and 1.2+a+b does not.
    regex_ = uregex_openC("^[0-9]+(?:\\.[0-9]+){1,3}(?:[-+][0-9A-Za-z.-]+)?$",
                          0, nullptr, &status);
    EXPECT_TRUE(U_SUCCESS(status));
  }
  // The object owns the compiled expression and closes it here, so it is used in place and not
  // copied.
  ~IcuVersionRule() { uregex_close(regex_); }

  bool matches(const std::string& text) {
    // The pattern has no length limit, so the 64-byte limit is applied here.
    if (text.empty() || text.size() > 64) return false;
    // One unit per byte is enough, since UTF-8 never needs more UTF-16 units than it has bytes.
    // ASCII text fills the buffer exactly; ICU then reports the missing terminator as a warning,
    // not a failure.
    std::u16string units(text.size(), u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(reinterpret_cast<UChar*>(units.data()),
                  static_cast<int32_t>(units.size()), &length, text.data(),
                  static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status)) return false;
    // ICU works on the caller's buffer without copying it, so units has to outlive the last call
    // on regex_.
    uregex_setText(regex_, reinterpret_cast<const UChar*>(units.data()), length,
                   &status);
    // The dollar sign also matches before a final line break. For 1.2.3 with a newline the match
    // ends at 5 while the length is 6, so the comparison of the end below rejects it.
    if (!uregex_find(regex_, 0, &status) || U_FAILURE(status)) return false;
    // Found somewhere is not enough: the match must span the whole text.
    return uregex_start(regex_, 0, &status) == 0 &&
           uregex_end(regex_, 0, &status) == length;
  }

 private:
  URegularExpression* regex_ = nullptr;
};

struct VersionCase {
  std::string text;
  bool valid;
};

TEST(WireValidationTest, VersionTableAgreesWithTheRegularExpression) {
  // Two characters and 62 zeros make exactly 64 bytes, the longest version allowed.
  const std::string sixtyFour = "1." + std::string(62, '0');
  // The last row gives its length explicitly. Without it the string would stop at the NUL and
  // become the valid text 1.2.
  const std::vector<VersionCase> cases = {
      {"1.2", true},
      {"1.2.3.4", true},
      {"01.002", true},
      {"1.2.3-beta.1", true},
      {"1.2+build-5", true},
      {"1.2+-", true},
      {"1.2.3.4-rc.1", true},
      {sixtyFour, true},
      {sixtyFour + "0", false},  // 65 bytes
      {"", false},
      {"1", false},
      {"1.2.3.4.5", false},
      {"v1.2", false},
      {"1.2-", false},
      {"1.2.3\n", false},
      {"\n1.2", false},
      {" 1.2", false},
      {"1.2 ", false},
      {"1..2", false},
      {"1.2.", false},
      {".1.2", false},
      {"1.2+a+b", false},
      {"1.2-a b", false},
      {"1.2-\xC3\xA9", false},    // é
      {"\xEF\xBC\x91.2", false},  // full-width digit one
      {std::string("1.2\0", 4), false},
  };
  IcuVersionRule icu;
  for (const VersionCase& c : cases) {
    EXPECT_EQ(WireValidation::isVersion(c.text), c.valid) << c.text;
    EXPECT_EQ(icu.matches(c.text), c.valid) << c.text;
  }
}

TEST(WireValidationTest, VersionMatcherAgreesWithIcuOnRandomTexts) {
  static constexpr char kAlphabet[] = "0123456789..--+aZ_ \n";
  // The fixed seed makes a failure repeatable with the same standard library.
  std::mt19937 random(20261230);
  std::uniform_int_distribution<std::size_t> length(0, 14);
  // The bounds are inclusive, so 2 is taken off the array size: one for the terminating NUL and
  // one to reach the last index.
  std::uniform_int_distribution<std::size_t> letter(0, sizeof kAlphabet - 2);
  IcuVersionRule icu;
  for (int i = 0; i < 20000; ++i) {
    std::string text(length(random), ' ');
    for (char& c : text) c = kAlphabet[letter(random)];
    // Stops at the first disagreement. These texts have at most 14 characters, so only the table
    // covers the length limit.
    ASSERT_EQ(WireValidation::isVersion(text), icu.matches(text)) << text;
  }
}

TEST(WireValidationTest, JobHandlesAndProfileTokensAreLowerCaseHex) {
  const std::string job = "0123456789abcdef0123456789abcdef";
  EXPECT_TRUE(WireValidation::isJobHandle(job));
  EXPECT_FALSE(WireValidation::isJobHandle(job.substr(1)));
  EXPECT_FALSE(WireValidation::isJobHandle(job + "0"));
  EXPECT_FALSE(WireValidation::isJobHandle("0123456789ABCDEF0123456789abcdef"));
  EXPECT_FALSE(WireValidation::isJobHandle("g123456789abcdef0123456789abcdef"));
  // A profile token has 64 digits, twice the length of a job handle.
  EXPECT_TRUE(WireValidation::isProfileToken(job + job));
  EXPECT_FALSE(WireValidation::isProfileToken(job));
  EXPECT_FALSE(WireValidation::isProfileToken(job + job + "0"));
  // The length is right at 32 + 16 + 16 digits, so only the upper-case letters can cause the
  // refusal.
  EXPECT_FALSE(WireValidation::isProfileToken(job + "0123456789ABCDEF" +
                                              "0123456789abcdef"));
}

TEST(WireValidationTest, Sha256HexIsLowerCaseAndMostSignificantFirst) {
  EXPECT_EQ(WireValidation::sha256Hex(std::string_view("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(WireValidation::sha256Hex(std::span<const std::uint8_t>()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(WireValidationTest, ProfileTokenHashesTheLowerCaseUuidText) {
  const auto profile =
      foundation::Uuid::parse("6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
  ASSERT_TRUE(profile.has_value());
  const std::string token = WireValidation::profileToken(profile);
  // The token must not depend on how the UUID was written: it was parsed from upper case, but the
  // lower-case text with its hyphens is hashed.
  EXPECT_EQ(token, WireValidation::sha256Hex(std::string_view(
                       "6ba7b810-9dad-11d1-80b4-00c04fd430c8")));
  EXPECT_NE(token, WireValidation::sha256Hex(std::string_view(
                       "6BA7B810-9DAD-11D1-80B4-00C04FD430C8")));
  EXPECT_TRUE(WireValidation::isProfileToken(token));

  // Differs from the first UUID in a single digit, b811 instead of b810.
  const auto other =
      foundation::Uuid::parse("6ba7b811-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_NE(WireValidation::profileToken(other), token);
  // Without a profile the word default is hashed, so the result still has the form of a token.
  EXPECT_EQ(WireValidation::profileToken(std::nullopt),
            WireValidation::sha256Hex(std::string_view("default")));
}

}  // namespace
}  // namespace quendle
