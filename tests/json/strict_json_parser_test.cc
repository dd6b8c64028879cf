#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "json/strict_json.h"

namespace quendle {
namespace {

using Kind = StrictJSONError::Kind;

std::string Nested(int depth, const std::string& inner) {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

struct ErrorCase {
  std::string input;
  StrictJSONError expected;
};

class StrictJSONParseErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(StrictJSONParseErrorTest, FailsWithTheExpectedError) {
  const ErrorCase& c = GetParam();
  auto result = StrictJSON::parse(std::string_view(c.input));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), c.expected)
      << "got: " << result.error().description();
}

StrictJSONError E(Kind kind) { return StrictJSONError(kind); }
StrictJSONError Byte(std::int64_t byte) {
  return StrictJSONError::unexpectedCharacter(byte);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, StrictJSONParseErrorTest,
    testing::Values(
        // Where the text ends.
        ErrorCase{"", E(Kind::truncated)},
        ErrorCase{" \t\r\n", E(Kind::truncated)},
        ErrorCase{"[1", E(Kind::truncated)}, ErrorCase{"[", E(Kind::truncated)},
        ErrorCase{"{", E(Kind::truncated)},
        ErrorCase{"\"abc", E(Kind::truncated)},
        ErrorCase{"\"", E(Kind::truncated)},
        ErrorCase{"\"ab\\", E(Kind::truncated)},
        ErrorCase{"\"\\n", E(Kind::truncated)},
        ErrorCase{"\"\\u0041", E(Kind::truncated)},
        ErrorCase{"\"\\u12", E(Kind::truncated)},
        ErrorCase{"nul", E(Kind::truncated)},
        ErrorCase{"-", E(Kind::truncated)},
        ErrorCase{"{\"a\":1", E(Kind::truncated)},
        ErrorCase{"{\"a\":1,", E(Kind::truncated)},
        ErrorCase{"{\"a\"", E(Kind::truncated)},
        // Missing keys and colons read as an unfinished object.
        ErrorCase{"{1:2}", E(Kind::truncated)},
        ErrorCase{"{\"a\" 1}", E(Kind::truncated)},
        ErrorCase{"{\"a\":1,}", E(Kind::truncated)},
        ErrorCase{"{,}", E(Kind::truncated)},
        // Stray bytes carry the byte, never a position.
        ErrorCase{"{\"a\":1 \"b\":2}", Byte(34)}, ErrorCase{"[1,]", Byte(93)},
        ErrorCase{"[,1]", Byte(44)}, ErrorCase{"[1 2]", Byte(50)},
        ErrorCase{"[01]", Byte(49)}, ErrorCase{"[truex]", Byte(120)},
        ErrorCase{"]", Byte(93)}, ErrorCase{"+1", Byte(43)},
        ErrorCase{".5", Byte(46)}, ErrorCase{"\xEF\xBB\xBF{}", Byte(239)},
        ErrorCase{"\x0C{}", Byte(12)}, ErrorCase{"nul1", Byte(110)},
        ErrorCase{"nulL", Byte(110)}, ErrorCase{"trux", Byte(116)},
        ErrorCase{std::string("\0", 1), Byte(0)},
        ErrorCase{"\xC3\xA9", Byte(195)},
        // After a complete value.
        ErrorCase{"01", E(Kind::trailingData)},
        ErrorCase{"truex", E(Kind::trailingData)},
        ErrorCase{"{} x", E(Kind::trailingData)},
        ErrorCase{"[] []", E(Kind::trailingData)},
        // UTF-8 is checked before anything else, also inside strings.
        ErrorCase{"\"\xC0\xAF\"", E(Kind::invalidUTF8)},
        ErrorCase{"\"\xED\xA0\x80\"", E(Kind::invalidUTF8)},
        ErrorCase{"\"\xF4\x90\x80\x80\"", E(Kind::invalidUTF8)},
        ErrorCase{"[1,2] \xFF", E(Kind::invalidUTF8)},
        ErrorCase{"{\"a\":1,\"a\":2} \xE2\x82", E(Kind::invalidUTF8)},
        // Escapes.
        ErrorCase{"\"a\tb\"", E(Kind::invalidEscape)},
        ErrorCase{"\"a\nb\"", E(Kind::invalidEscape)},
        ErrorCase{"\"\\a\"", E(Kind::invalidEscape)},
        ErrorCase{"\"\\x41\"", E(Kind::invalidEscape)},
        ErrorCase{"\"\\u12G4\"", E(Kind::invalidUnicodeEscape)},
        ErrorCase{"\"\\uD83D\\u12G4\"", E(Kind::invalidUnicodeEscape)},
        ErrorCase{"\"\\uD83D\\u12", E(Kind::truncated)},
        ErrorCase{"\"\\uD83D\"", E(Kind::loneSurrogate)},
        ErrorCase{"\"\\uD83Dx\"", E(Kind::loneSurrogate)},
        ErrorCase{"\"\\uDE00\"", E(Kind::loneSurrogate)},
        ErrorCase{"\"\\uD83D\\u0041\"", E(Kind::loneSurrogate)},
        ErrorCase{"\"\\uD83D\\n\"", E(Kind::loneSurrogate)},
        ErrorCase{"\"\\uD83D", E(Kind::loneSurrogate)},
        // Numbers.
        ErrorCase{"9223372036854775808", E(Kind::invalidNumber)},
        ErrorCase{"-9223372036854775809", E(Kind::invalidNumber)},
        ErrorCase{"123456789012345678901234567890", E(Kind::invalidNumber)},
        ErrorCase{"1.5", E(Kind::invalidNumber)},
        ErrorCase{"1e3", E(Kind::invalidNumber)},
        ErrorCase{"0E1", E(Kind::invalidNumber)},
        ErrorCase{"-a", E(Kind::invalidNumber)},
        ErrorCase{"- 1", E(Kind::invalidNumber)},
        ErrorCase{"-.5", E(Kind::invalidNumber)},
        // Depth is tested before whitespace and the end of the text.
        ErrorCase{Nested(32, "0"), E(Kind::depthExceeded)},
        ErrorCase{Nested(33, ""), E(Kind::depthExceeded)},
        ErrorCase{std::string(40, '['), E(Kind::depthExceeded)},
        ErrorCase{std::string(31, '[') + "{\"a\":[]}", E(Kind::depthExceeded)},
        // Duplicates are found as soon as the key is read.
        ErrorCase{"{\"a\":1,\"a\":2}", StrictJSONError::duplicateKey("a")},
        ErrorCase{"{\"a\":1,\"a\"", StrictJSONError::duplicateKey("a")},
        ErrorCase{"{\"a\":1,\"a\" x", StrictJSONError::duplicateKey("a")},
        ErrorCase{"{\"\xC3\xA9\":1,\"e\xCC\x81\":2}",
                  StrictJSONError::duplicateKey("e\xCC\x81")},
        ErrorCase{"{\"K\":1,\"\\u212A\":2}",
                  StrictJSONError::duplicateKey("\xE2\x84\xAA")},
        // Keys of nested objects belong to those objects alone.
        ErrorCase{"{\"a\":{\"b\":1},\"b\":{\"c\":2,\"c\":3}}",
                  StrictJSONError::duplicateKey("c")}));

TEST(StrictJSONParseTest, DuplicateKeyCarriesTheKeyAsRead) {
  auto result =
      StrictJSON::parse(std::string_view("{\"a\\\"\\n\":1,\"a\\\"\\n\":2}"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), Kind::duplicateKey);
  EXPECT_EQ(result.error().key(), "a\"\n");
}

TEST(StrictJSONParseTest, FindsDuplicatesInLargeObjects) {
  // Above the linear-search size the hash index must see every key,
  // including those inserted before it was built and equivalent forms.
  std::string text = "{";
  for (int i = 0; i < 200; ++i) text += "\"k" + std::to_string(i) + "\":0,";
  text += "\"caf\xC3\xA9\":0,";
  std::string late = text + "\"k3\":1}";
  std::string equivalent = text + "\"cafe\xCC\x81\":1}";
  auto a = StrictJSON::parse(std::string_view(late));
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error(), StrictJSONError::duplicateKey("k3"));
  auto b = StrictJSON::parse(std::string_view(equivalent));
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error(), StrictJSONError::duplicateKey("cafe\xCC\x81"));

  text += "\"last\":1}";
  auto c = StrictJSON::parse(std::string_view(text));
  ASSERT_TRUE(c.has_value()) << c.error().description();
  const StrictJSONObject* object = c->objectValue();
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->size(), 202u);
  EXPECT_EQ(object->find("k150")->intValue(), 0);
  EXPECT_NE(object->find("cafe\xCC\x81"), nullptr);
  EXPECT_EQ(object->find("k200"), nullptr);
}

TEST(StrictJSONParseTest, SmallContainersAfterALargeOneStaySmall) {
  // A large container must not make the small ones after it large too.
  std::string text = "[[";
  for (int i = 0; i < 1000; ++i) text += i == 0 ? "0" : ",0";
  text += "]";
  for (int i = 0; i < 50; ++i) text += ",[1]";
  text += "]";
  auto value = StrictJSON::parse(std::string_view(text));
  ASSERT_TRUE(value.has_value()) << value.error().description();
  const auto& outer = *value->arrayValue();
  ASSERT_EQ(outer.size(), 51u);
  EXPECT_EQ(outer[0].arrayValue()->size(), 1000u);
  for (std::size_t i = 1; i < outer.size(); ++i) {
    EXPECT_LE(outer[i].arrayValue()->capacity(), 8u) << i;
  }
}

TEST(StrictJSONParseTest, AcceptsEveryKindOfValueAtTheTop) {
  EXPECT_TRUE(StrictJSON::parse(std::string_view("true"))->boolValue().value());
  EXPECT_FALSE(
      StrictJSON::parse(std::string_view("false"))->boolValue().value());
  EXPECT_TRUE(StrictJSON::parse(std::string_view(" null "))->isNull());
  EXPECT_EQ(*StrictJSON::parse(std::string_view("\"x\""))->stringValue(), "x");
  EXPECT_EQ(StrictJSON::parse(std::string_view("-0"))->intValue(), 0);
  EXPECT_EQ(
      StrictJSON::parse(std::string_view("9223372036854775807"))->intValue(),
      INT64_MAX);
  EXPECT_EQ(
      StrictJSON::parse(std::string_view("-9223372036854775808"))->intValue(),
      INT64_MIN);
  EXPECT_TRUE(StrictJSON::parse(std::string_view("{} \t\r\n")).has_value());
  EXPECT_TRUE(StrictJSON::parse(std::string_view(Nested(32, ""))).has_value());
}

TEST(StrictJSONParseTest, DecodesEscapes) {
  auto value = StrictJSON::parse(std::string_view(
      "\"a\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\u0000\\uD83D\\uDE00\\uFFFFz\""));
  ASSERT_TRUE(value.has_value()) << value.error().description();
  EXPECT_EQ(*value->stringValue(), std::string("a\"\\/\b\f\n\r\t\xC3\xA9", 11) +
                                       std::string(1, '\0') +
                                       "\xF0\x9F\x98\x80\xEF\xBF\xBFz");
}

TEST(StrictJSONParseTest, DecodesEscapesAnywhereInLongStrings) {
  // Plain runs are copied in blocks; every split of run, escape and run
  // must come out whole.
  const std::pair<const char*, std::string> escapes[] = {
      {"\\n", "\n"},
      {"\\u00e9", "\xC3\xA9"},
      {"\\ud83d\\ude00", "\xF0\x9F\x98\x80"}};
  for (const auto& [escape, decoded] : escapes) {
    for (int before = 0; before < 40; ++before) {
      for (int after = 0; after < 40; after += 7) {
        const std::string head(static_cast<std::size_t>(before), 'a');
        const std::string tail =
            std::string(static_cast<std::size_t>(after), 'z') + "\xC3\xBC";
        const std::string text = "\"" + head + escape + tail + escape + "\" ";
        auto value = StrictJSON::parse(std::string_view(text));
        ASSERT_TRUE(value.has_value()) << text;
        EXPECT_EQ(*value->stringValue(), head + decoded + tail + decoded)
            << text;
      }
    }
  }
}

TEST(StrictJSONParseTest, KeepsPlainTextsOfEveryLengthWhole) {
  // Short texts are copied inline and long ones to the heap; every length
  // on both sides of each boundary, as a value, an element and a key.
  for (std::size_t length = 0; length < 70; ++length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
      text.push_back(static_cast<char>('a' + i % 26));
    }
    if (length >= 2) text.replace(length / 2, 2, "\xC3\xA9");
    const std::string json =
        "[\"" + text + "\",{\"" + text + "\":\"" + text + "\",\"k\":0}]";
    auto value = StrictJSON::parse(std::string_view(json));
    ASSERT_TRUE(value.has_value()) << json;
    const auto& elements = *value->arrayValue();
    EXPECT_EQ(*elements[0].stringValue(), text);
    const StrictJSONObject& object = *elements[1].objectValue();
    EXPECT_EQ(object.begin()->first, text);
    EXPECT_EQ(*object.begin()->second.stringValue(), text);
    EXPECT_EQ(*object.find(text)->stringValue(), text);
  }
}

TEST(StrictJSONParseTest, CopiesOutliveTheDocumentTheyCameFrom) {
  StrictJSONValue document;
  StrictJSONValue object;
  StrictJSONValue array;
  StrictJSONValue text;
  {
    auto parsed = StrictJSON::parse(std::string_view(
        R"({"o":{"long key, not inline":"a text too long to sit inline"},)"
        R"("a":[1,"another text that is not short",{"k":[true]}],)"
        R"("s":"one more text of some length"})"));
    ASSERT_TRUE(parsed.has_value()) << parsed.error().description();
    document = *parsed;
    object = *parsed->objectValue()->find("o");
    array = *parsed->objectValue()->find("a");
    text = *parsed->objectValue()->find("s");
  }
  auto again = StrictJSON::parse(std::string_view(
      R"({"o":{"long key, not inline":"a text too long to sit inline"},)"
      R"("a":[1,"another text that is not short",{"k":[true]}],)"
      R"("s":"one more text of some length"})"));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(document, *again);
  EXPECT_EQ(object, *again->objectValue()->find("o"));
  EXPECT_EQ(array, *again->objectValue()->find("a"));
  EXPECT_EQ(*text.stringValue(), "one more text of some length");
  again = StrictJSON::parse(std::string_view("0"));
  EXPECT_EQ(*object.objectValue()->find("long key, not inline")->stringValue(),
            "a text too long to sit inline");
  EXPECT_EQ(*(*array.arrayValue())[2].objectValue()->find("k"),
            *StrictJSON::parse(std::string_view("[true]")));
}

TEST(StrictJSONParseTest, KeepsTextAsDecodedWithoutNormalizing) {
  auto value = StrictJSON::parse(
      std::string_view("{\"e\xCC\x81\":\"\x7F\xE6\x97\xA5 e\xCC\x81\"}"));
  ASSERT_TRUE(value.has_value()) << value.error().description();
  const auto& [key, member] = *value->objectValue()->begin();
  EXPECT_EQ(key, "e\xCC\x81");
  EXPECT_EQ(*member.stringValue(), "\x7F\xE6\x97\xA5 e\xCC\x81");
}

TEST(StrictJSONParseTest, BuildsNestedStructures) {
  auto value = StrictJSON::parse(std::string_view(
      R"({"type":"batch","messages":[{"type":"pong","n":[1,-2,[]]},{}],"ok":true})"));
  ASSERT_TRUE(value.has_value()) << value.error().description();
  const StrictJSONObject* top = value->objectValue();
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->size(), 3u);
  const auto* messages = top->find("messages")->arrayValue();
  ASSERT_NE(messages, nullptr);
  ASSERT_EQ(messages->size(), 2u);
  const auto* n = (*messages)[0].objectValue()->find("n")->arrayValue();
  ASSERT_EQ(n->size(), 3u);
  EXPECT_EQ((*n)[1].intValue(), -2);
  EXPECT_TRUE((*n)[2].arrayValue()->empty());
  EXPECT_TRUE((*messages)[1].objectValue()->empty());
  EXPECT_EQ(top->find("ok")->boolValue(), true);
}

TEST(StrictJSONParseTest, BytesAndTextParseAlike) {
  const std::vector<std::uint8_t> bytes = {'[', '1', ']'};
  EXPECT_EQ(StrictJSON::parse(std::span<const std::uint8_t>(bytes)),
            StrictJSON::parse(std::string_view("[1]")));
  const std::vector<std::uint8_t> bad = {'"', 0xC0, 0xAF, '"'};
  EXPECT_EQ(StrictJSON::parse(std::span<const std::uint8_t>(bad)).error(),
            StrictJSONError(Kind::invalidUTF8));
}

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(StrictJSONObjectFromTest, RequiresAnObjectAfterAValidParse) {
  EXPECT_EQ(StrictJSON::object(Bytes("[1]")).error(),
            StrictJSONError(Kind::expectedObject));
  EXPECT_EQ(StrictJSON::object(Bytes("\"x\"")).error(),
            StrictJSONError(Kind::expectedObject));
  EXPECT_EQ(StrictJSON::object(Bytes("[1] x")).error(),
            StrictJSONError(Kind::trailingData));
  EXPECT_EQ(StrictJSON::object(Bytes("[\xFF]")).error(),
            StrictJSONError(Kind::invalidUTF8));
}

TEST(StrictJSONObjectFromTest, ConvertsMembersToReplyValues) {
  auto object = StrictJSON::object(
      Bytes(R"({"n":null,"b":true,"i":-9223372036854775808,"a":[false,"s"]})"));
  ASSERT_TRUE(object.has_value()) << object.error().description();
  foundation::Dictionary expected;
  expected.emplace("n", foundation::Null{});
  expected.emplace("b", true);
  expected.emplace("i", std::int64_t{INT64_MIN});
  expected.emplace("a", foundation::Array{false, "s"});
  EXPECT_EQ(*object, expected);
  EXPECT_NE(object->at("b").boolValue(), nullptr);
  EXPECT_EQ(object->at("b").intValue(), nullptr);
}

}  // namespace
}  // namespace quendle
