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

}  // namespace
}  // namespace quendle::host
