/*
 * Pins down the text and byte forms of Uuid: parse takes one layout in either letter case,
 * uuidString prints it in upper case, and random gives distinct version 4 values that survive
 * printing and parsing.
 */
#include "platform/foundation/uuid.h"

#include <set>
#include <string>

#include "gtest/gtest.h"

namespace quendle::foundation {
namespace {

TEST(UuidTest, ParsesEitherCaseAndPrintsUpperCase) {
  auto lower = Uuid::parse("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
  auto upper = Uuid::parse("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
  ASSERT_TRUE(lower.has_value());
  ASSERT_TRUE(upper.has_value());
  EXPECT_EQ(*lower, *upper);
  // Bytes follow the order of the text: the first pair, 0f, is byte 0 and the last pair, f0, is
  // byte 15.
  EXPECT_EQ(lower->bytes()[0], 0x0F);
  EXPECT_EQ(lower->bytes()[15], 0xF0);
  EXPECT_EQ(lower->uuidString(), "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
  EXPECT_EQ(Uuid().uuidString(), "00000000-0000-0000-0000-000000000000");
}

TEST(UuidTest, RefusesAnyOtherForm) {
  // The last two entries have 36 characters and well-placed hyphens, so their first character
  // alone must get them refused.
  const char* const bad[] = {
      "",
      "0f1e2d3c4b5a69788796a5b4c3d2e1f0",       // no hyphens
      "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f",    // too short
      "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f00",  // too long
      "0f1e2d3c-4b5a-6978-8796a-5b4c3d2e1f0",   // hyphen misplaced
      "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1fg",   // not hexadecimal
      "{f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}",
      " f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",
      "+f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",
  };
  for (const char* text : bad) EXPECT_FALSE(Uuid::parse(text)) << text;
}

TEST(UuidTest, RandomIdentifiersAreVersionFourAndRoundTrip) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const Uuid uuid = Uuid::random();
    EXPECT_EQ(uuid.bytes()[6] >> 4, 4);
    // The top two bits are binary 10, which puts byte 8 between 0x80 and 0xBF.
    EXPECT_EQ(uuid.bytes()[8] >> 6, 2);
    EXPECT_EQ(Uuid::parse(uuid.uuidString()), uuid);
    seen.insert(uuid.uuidString());
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace quendle::foundation
