#include "platform/foundation/json_writer.h"

#include <cmath>
#include <limits>
#include <string>

#include "gtest/gtest.h"

namespace quendle::foundation {
namespace {

std::string Written(const Value& value) {
  auto text = WriteJSON(value);
  EXPECT_TRUE(text.has_value());
  return text.value_or("");
}

TEST(JSONWriterTest, WritesCompactTextWithSortedKeys) {
  const Value value = Value::Object({
      {"type", "error"},
      {"recoverable", false},
      {"message", "m"},
      {"code", "X"},
      {"nested",
       Value::Object({{"b", 1}, {"a", Array{}}, {"B", Dictionary{}}})},
  });
  EXPECT_EQ(Written(value),
            R"({"code":"X","message":"m","nested":{"B":{},"a":[],"b":1},)"
            R"("recoverable":false,"type":"error"})");
}

TEST(JSONWriterTest, BooleansAreNeverNumbers) {
  EXPECT_EQ(Written(Array{true, false, 1, 0, Null{}}), "[true,false,1,0,null]");
}

TEST(JSONWriterTest, WritesNumbers) {
  EXPECT_EQ(Written(Array{std::int64_t{INT64_MIN}, std::int64_t{INT64_MAX}, 2.0,
                          0.5, -1.25}),
            "[-9223372036854775808,9223372036854775807,2,0.5,-1.25]");
}

TEST(JSONWriterTest, EscapesWhatJSONRequiresAndNothingElse) {
  EXPECT_EQ(Written(Array{"q\" b\\ n\n r\r t\t \b\f \x01\x1F"}),
            R"(["q\" b\\ n\n r\r t\t \b\f \u0001\u001f"])");
  EXPECT_EQ(Written(Array{std::string("nul\0!", 5)}), R"(["nul\u0000!"])");
  // Non-ASCII text stays UTF-8.
  EXPECT_EQ(Written(Array{"caf\xC3\xA9 \xF0\x9F\x98\x80 \x7F"}),
            "[\"caf\xC3\xA9 \xF0\x9F\x98\x80 \x7F\"]");
  // Keys are escaped like any text.
  EXPECT_EQ(Written(Value::Object({{"a\"b", 1}})), R"({"a\"b":1})");
}

TEST(JSONWriterTest, SlashesAreEscapedOnlyWhenAskedFor) {
  const Value value = Value::Object(
      {{"a/b", Array{"/", "http://x/y", Value::Object({{"k", "1/2"}})}}});
  EXPECT_EQ(Written(value), R"({"a/b":["/","http://x/y",{"k":"1/2"}]})");
  EXPECT_EQ(WriteJSON(value, SlashStyle::kEscaped).value_or(""),
            R"({"a\/b":["\/","http:\/\/x\/y",{"k":"1\/2"}]})");
  // Everything else is escaped as before.
  EXPECT_EQ(WriteJSON(Array{"q\" \\ \n"}, SlashStyle::kEscaped).value_or(""),
            R"(["q\" \\ \n"])");
}

TEST(JSONWriterTest, RefusesWhatIsNotJSON) {
  const Value notJSON[] = {
      Array{Bytes{1, 2}},
      Array{Uuid()},
      Array{std::numeric_limits<double>::infinity()},
      Array{-std::numeric_limits<double>::infinity()},
      Array{std::nan("")},
      Value::Object({{"deep", Array{Value::Object({{"x", Bytes{}}})}}}),
      Array{"\xC0\xAF"},
      Value::Object({{"\xFF", 1}}),
  };
  for (const Value& value : notJSON) {
    EXPECT_FALSE(IsValidJSONObject(value));
    EXPECT_FALSE(WriteJSON(value).has_value());
    EXPECT_FALSE(WriteJSONFragment(value).has_value());
  }
}

TEST(JSONWriterTest, TopLevelMustBeAContainerExceptForFragments) {
  const Value scalars[] = {Null{}, true, 1, 1.5, "text"};
  for (const Value& value : scalars) {
    EXPECT_FALSE(IsValidJSONObject(value));
    EXPECT_FALSE(WriteJSON(value).has_value());
  }
  EXPECT_TRUE(IsValidJSONObject(Array{}));
  EXPECT_TRUE(IsValidJSONObject(Dictionary{}));
  EXPECT_EQ(WriteJSONFragment("x").value(), "\"x\"");
  EXPECT_EQ(WriteJSONFragment(Null{}).value(), "null");
  EXPECT_EQ(WriteJSONFragment(false).value(), "false");
  EXPECT_FALSE(WriteJSONFragment(Bytes{}).has_value());
}

}  // namespace
}  // namespace quendle::foundation
