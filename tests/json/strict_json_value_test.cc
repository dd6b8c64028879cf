#include "json/strict_json_value.h"

#include <cstdint>
#include <string>

#include "gtest/gtest.h"
#include "json/strict_json.h"

namespace quendle {
namespace {

StrictJSONValue Parse(std::string_view text) {
  auto value = StrictJSON::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : StrictJSONValue();
}

TEST(StrictJSONValueTest, AccessorsNeverConvertBetweenCases) {
  const StrictJSONValue yes = StrictJSONValue::boolean(true);
  const StrictJSONValue one = StrictJSONValue::integer(1);
  const StrictJSONValue digits = StrictJSONValue::string("1");
  EXPECT_EQ(yes.intValue(), std::nullopt);
  EXPECT_EQ(yes.boolValue(), true);
  EXPECT_EQ(one.boolValue(), std::nullopt);
  EXPECT_EQ(one.intValue(), 1);
  EXPECT_EQ(digits.intValue(), std::nullopt);
  EXPECT_EQ(*digits.stringValue(), "1");
  EXPECT_EQ(one.stringValue(), nullptr);
  EXPECT_EQ(one.objectValue(), nullptr);
  EXPECT_EQ(one.arrayValue(), nullptr);
  EXPECT_FALSE(one.isNull());
  EXPECT_TRUE(StrictJSONValue::null().isNull());
}

TEST(StrictJSONValueTest, DifferentCasesAreNeverEqual) {
  EXPECT_NE(StrictJSONValue::integer(1), StrictJSONValue::boolean(true));
  EXPECT_NE(StrictJSONValue::integer(0), StrictJSONValue::null());
  EXPECT_NE(StrictJSONValue::string(""), StrictJSONValue::null());
  EXPECT_NE(Parse("[]"), Parse("{}"));
  EXPECT_EQ(StrictJSONValue::null(), StrictJSONValue::null());
}

TEST(StrictJSONValueTest, ObjectsIgnoreOrderArraysDoNot) {
  EXPECT_EQ(Parse(R"({"a":1,"b":[true]})"), Parse(R"({"b":[true],"a":1})"));
  EXPECT_NE(Parse(R"({"a":1})"), Parse(R"({"a":1,"b":2})"));
  EXPECT_NE(Parse(R"({"a":1,"b":2})"), Parse(R"({"a":1,"c":2})"));
  EXPECT_NE(Parse(R"({"a":1})"), Parse(R"({"a":2})"));
  EXPECT_NE(Parse("[1,2]"), Parse("[2,1]"));
  EXPECT_NE(Parse("[1]"), Parse("[1,1]"));
}

TEST(StrictJSONValueTest, TextsCompareUnderCanonicalEquivalence) {
  EXPECT_EQ(StrictJSONValue::string("\xC3\xA9"),
            StrictJSONValue::string("e\xCC\x81"));
  EXPECT_NE(StrictJSONValue::string("e"), StrictJSONValue::string("\xC3\xA9"));
  EXPECT_EQ(Parse("{\"caf\xC3\xA9\":\"x\"}"),
            Parse("{\"cafe\xCC\x81\":\"x\"}"));
}

TEST(StrictJSONObjectTest, KeysAreOneUnderCanonicalEquivalence) {
  StrictJSONObject object;
  EXPECT_TRUE(object.insert("e\xCC\x81", StrictJSONValue::integer(1)));
  EXPECT_FALSE(object.insert("\xC3\xA9", StrictJSONValue::integer(2)));
  EXPECT_TRUE(object.insert("K", StrictJSONValue::integer(3)));
  EXPECT_FALSE(object.insert("\xE2\x84\xAA", StrictJSONValue::integer(4)));
  EXPECT_EQ(object.size(), 2u);
  // The first-inserted form is kept; lookups accept either form.
  EXPECT_EQ(object.begin()->first, "e\xCC\x81");
  EXPECT_EQ(object.find("\xC3\xA9")->intValue(), 1);
  EXPECT_EQ(object.find("e\xCC\x81")->intValue(), 1);
  EXPECT_EQ(object.find("\xE2\x84\xAA")->intValue(), 3);
  EXPECT_EQ(object.find("e"), nullptr);
  EXPECT_TRUE(object.contains("K"));
}

TEST(StrictJSONObjectTest, ManyMembersStayFindableAndCopiesAreIndependent) {
  StrictJSONObject object;
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(
        object.insert("k" + std::to_string(i), StrictJSONValue::integer(i)));
  }
  ASSERT_TRUE(object.insert("\xC3\x85", StrictJSONValue::integer(100)));
  EXPECT_FALSE(object.insert("k42", StrictJSONValue::null()));
  // U+212B ANGSTROM SIGN and A with combining ring are both U+00C5 in NFC.
  EXPECT_FALSE(object.insert("\xE2\x84\xAB", StrictJSONValue::null()));
  EXPECT_FALSE(object.insert("A\xCC\x8A", StrictJSONValue::null()));

  StrictJSONObject copy = object;
  ASSERT_TRUE(copy.insert("extra", StrictJSONValue::null()));
  EXPECT_EQ(object.size(), 101u);
  EXPECT_EQ(copy.size(), 102u);
  EXPECT_EQ(object.find("extra"), nullptr);
  EXPECT_EQ(copy.find("k99")->intValue(), 99);
  EXPECT_EQ(copy.find("A\xCC\x8A")->intValue(), 100);
  EXPECT_NE(StrictJSONValue::object(object), StrictJSONValue::object(copy));
}

TEST(StrictJSONValueTest, FoundationObjectKeepsCasesApart) {
  EXPECT_EQ(StrictJSONValue::integer(INT64_MIN).foundationObject(),
            foundation::Value(std::int64_t{INT64_MIN}));
  const foundation::Value no =
      StrictJSONValue::boolean(false).foundationObject();
  ASSERT_NE(no.boolValue(), nullptr);
  EXPECT_FALSE(*no.boolValue());
  EXPECT_EQ(no.intValue(), nullptr);
  EXPECT_TRUE(StrictJSONValue::null().foundationObject().isNull());
  EXPECT_EQ(Parse("{}").foundationObject(),
            foundation::Value(foundation::Dictionary{}));
  EXPECT_EQ(Parse("[]").foundationObject(),
            foundation::Value(foundation::Array{}));
  EXPECT_EQ(Parse(R"({"a":[1,"x",null,{"b":true}]})").foundationObject(),
            foundation::Value::Object(
                {{"a", foundation::Array{
                           std::int64_t{1}, "x", foundation::Null{},
                           foundation::Value::Object({{"b", true}})}}}));
}

TEST(StrictJSONErrorTest, DescriptionsAreExact) {
  using Kind = StrictJSONError::Kind;
  EXPECT_EQ(StrictJSONError::unexpectedCharacter(0).description(),
            "unexpected JSON byte 0");
  EXPECT_EQ(StrictJSONError::unexpectedCharacter(255).description(),
            "unexpected JSON byte 255");
  EXPECT_EQ(StrictJSONError::duplicateKey("a\"b\nc").description(),
            "duplicate JSON key a\"b\nc");
  const std::pair<Kind, const char*> texts[] = {
      {Kind::invalidUTF8, "input is not valid UTF-8"},
      {Kind::truncated, "JSON ends unexpectedly"},
      {Kind::invalidEscape, "invalid JSON escape"},
      {Kind::invalidUnicodeEscape, "invalid JSON unicode escape"},
      {Kind::loneSurrogate, "JSON contains an unpaired surrogate"},
      {Kind::depthExceeded, "JSON nesting is too deep"},
      {Kind::invalidNumber, "JSON number is not a signed 64-bit integer"},
      {Kind::trailingData, "JSON has trailing data"},
      {Kind::expectedObject, "JSON top level is not an object"},
  };
  for (const auto& [kind, text] : texts) {
    EXPECT_EQ(StrictJSONError(kind).description(), text);
  }
}

TEST(StrictJSONErrorTest, EqualityComparesCaseAndPayload) {
  using Kind = StrictJSONError::Kind;
  EXPECT_EQ(StrictJSONError::unexpectedCharacter(93),
            StrictJSONError::unexpectedCharacter(93));
  EXPECT_NE(StrictJSONError::unexpectedCharacter(93),
            StrictJSONError::unexpectedCharacter(44));
  EXPECT_EQ(StrictJSONError::duplicateKey("\xC3\xA9"),
            StrictJSONError::duplicateKey("e\xCC\x81"));
  EXPECT_NE(StrictJSONError::duplicateKey("a"),
            StrictJSONError::duplicateKey("b"));
  EXPECT_NE(StrictJSONError(Kind::truncated),
            StrictJSONError(Kind::trailingData));
  EXPECT_NE(StrictJSONError::unexpectedCharacter(0),
            StrictJSONError(Kind::truncated));
}

}  // namespace
}  // namespace quendle
