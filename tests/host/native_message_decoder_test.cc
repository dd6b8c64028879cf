#include "platform/host/native_message_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace quendle::host {
namespace {

using foundation::Array;
using foundation::Value;

TEST(NativeMessageDecoder, DecodesOrdinaryJSONIntoPlainValues) {
  struct Case {
    std::string text;
    Value value;
  };
  const Case cases[] = {
      {R"({"type":"ping","n":[1,-2,true,null,"é"]})",
       Value::Object(
           {{"type", "ping"}, {"n", Value(Array{1, -2, true, Value(), "é"})}})},
      {"9223372036854775807", Value(std::numeric_limits<std::int64_t>::max())},
      {"-9223372036854775808", Value(std::numeric_limits<std::int64_t>::min())},
      {"9223372036854775808", Value(9223372036854775808.0)},
      {"18446744073709551616", Value(18446744073709551616.0)},
      {"1.0", Value(1.0)},
      {"0.1", Value(0.1)},
      {"1e2", Value(100.0)},
      {"0e56", Value(0.0)},
      {"-0", Value(0)},
      {"1e-400", Value(0.0)},
      {"-9223372036854775809", Value(-9223372036854775809.0)},
      {" \"a\\u0000b\\ud83d\\ude00\" ",
       Value(std::string("a\0b\xF0\x9F\x98\x80", 7))},
      {R"({"a":1,"a":2})", Value::Object({{"a", 2}})},
      {"[]", Value(Array{})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = DecodeNativeMessage(c.text);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, c.value);
    std::string text = c.text;
    EXPECT_EQ(DecodeNativeMessageInPlace(text), decoded);
  }
}

TEST(NativeMessageDecoder, RefusesWhatIsNotJSON) {
  struct Case {
    std::string text;
    NativeMessageError error;
  };
  const Case cases[] = {
      {"", NativeMessageError::kNotJSON},
      {"{\"type\":\"ping\"", NativeMessageError::kNotJSON},
      {"{} {}", NativeMessageError::kNotJSON},
      {std::string("{}\0garbage", 10), NativeMessageError::kNotJSON},
      {"NaN", NativeMessageError::kNotJSON},
      {"1e400", NativeMessageError::kNotJSON},
      {"\"tab\there\"", NativeMessageError::kNotJSON},
      {"\"\xC3\x28\"", NativeMessageError::kInvalidUTF8},
      {"\"\xED\xA0\x80\"", NativeMessageError::kInvalidUTF8},
      {"\"\\ud800\"", NativeMessageError::kInvalidUTF8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = DecodeNativeMessage(c.text);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), c.error);
    std::string text = c.text;
    EXPECT_EQ(DecodeNativeMessageInPlace(text), decoded);
  }
}

TEST(NativeMessageDecoder, BoundsNestingWithoutRecursing) {
  auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  EXPECT_TRUE(DecodeNativeMessage(nested(kMaxNativeMessageDepth)).has_value());
  EXPECT_EQ(DecodeNativeMessage(nested(kMaxNativeMessageDepth + 1)).error(),
            NativeMessageError::kTooDeep);
  // Far deeper than any stack would take, unbalanced on purpose.
  EXPECT_EQ(DecodeNativeMessage(std::string(1 << 22, '[')).error(),
            NativeMessageError::kTooDeep);
}

// Texts take about their own length as values; small values take many
// times theirs, so a message of them is bounded by what it would take.
TEST(NativeMessageDecoder, BoundsTheMemoryOfTheValues) {
  auto repeated = [](std::string_view open, std::string_view item,
                     std::size_t count, std::string_view close) {
    std::string text(open);
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) text += ',';
      text += item;
    }
    return text + std::string(close);
  };
  const std::string longText = '"' + std::string(32 << 20, 'A') + '"';
  std::size_t footprint = 0;
  ASSERT_TRUE(DecodeNativeMessage(longText, &footprint).has_value());
  EXPECT_GE(footprint, longText.size() - 2);
  EXPECT_LE(footprint, longText.size() + 128);

  // 400,000 values in 800 kB take over 22 MB.
  const std::string zeros = repeated("[", "0", 400'000, "]");
  EXPECT_EQ(DecodeNativeMessage(zeros).error(), NativeMessageError::kTooLarge);
  std::string members = "{";
  for (int i = 0; i < 200'000; ++i) {
    members += (i > 0 ? ",\"" : "\"") + std::to_string(i) + "\":0";
  }
  members += "}";
  EXPECT_EQ(DecodeNativeMessage(members).error(),
            NativeMessageError::kTooLarge);
  // A tenth of that is an ordinary, if large, message.
  EXPECT_TRUE(DecodeNativeMessage(repeated("[", "0", 40'000, "]")).has_value());
}

}  // namespace
}  // namespace quendle::host
