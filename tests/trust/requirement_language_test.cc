#include "platform/security/requirement_language.h"

#include <gtest/gtest.h>

#include "platform/security/security.h"

namespace quendle::security {
namespace {

TEST(RequirementLanguageTest, RefusesTextOutsideTheLanguage) {
  const char* refused[] = {
      "",
      "()",
      "identifier",
      "identifier X",
      "identifier = \"X\"",
      "identifier \"X",
      "identifier \"X\\n\"",  // only \\ and \" are escapes
      "identifier \"X\" or",
      "identifier \"X\" and and identifier \"Y\"",
      "(identifier \"X\"",
      "identifier \"X\")",
      "anchor apple",
      "anchor apple generic extra",
      "certificate leaf[subject.CN] = \"T\"",
      "certificate root[subject.OU] = \"T\"",
      "certificate leaf[subject.OU] \"T\"",
      "identifier \"X\" xor identifier \"Y\"",
      "identifierx \"X\"",
      "!identifier \"X\"",
  };
  for (const char* text : refused) {
    EXPECT_FALSE(RequirementExpression::Parse(text).has_value()) << text;
  }
  // Nesting is bounded rather than left to exhaust the stack.
  EXPECT_FALSE(RequirementExpression::Parse(std::string(100000, '(') +
                                            "anchor apple generic" +
                                            std::string(100000, ')')));
}

TEST(RequirementLanguageTest, EvaluatesWithAndBindingTighterThanOr) {
  RequirementFacts facts;
  facts.identifier = "a\"b\\";
  facts.anchored = true;
  facts.leafOrganizationalUnits = {"T1", "T2"};
  const std::pair<const char*, bool> cases[] = {
      {R"((identifier "a\"b\\") and anchor apple generic and )"
       R"(certificate leaf[subject.OU] = "T2")",
       true},
      {R"(identifier "x" or identifier "a\"b\\")", true},
      {R"(identifier "x" and anchor apple generic or anchor apple generic)",
       true},
      {R"(identifier "x" and (anchor apple generic or anchor apple generic))",
       false},
      {R"(certificate leaf[subject.OU] = "T3")", false},
      {" \n( identifier\t\"a\\\"b\\\\\" )\r\n", true},
      {R"(certificate leaf [ subject.OU ] = "T1")", true},
      {R"(identifier "A\"B\\")", false},  // texts are compared exactly
  };
  for (const auto& [text, expected] : cases) {
    auto expression = RequirementExpression::Parse(text);
    ASSERT_TRUE(expression.has_value()) << text;
    EXPECT_EQ(expression->evaluate(facts), expected) << text;
  }

  RequirementFacts unanchored = facts;
  unanchored.anchored = false;
  unanchored.identifier.reset();
  EXPECT_FALSE(RequirementExpression::Parse("anchor apple generic")
                   ->evaluate(unanchored));
  EXPECT_FALSE(
      RequirementExpression::Parse("identifier \"\"")->evaluate(unanchored));
}

// Compiled texts are kept: one object per text while it is among the last
// few compiled; an older one is compiled anew, and refusals are not kept.
TEST(RequirementLanguageTest, CompiledRequirementsAreKeptByTheirText) {
  auto first = RequirementCreateWithString("identifier \"A\"");
  auto again = RequirementCreateWithString("identifier \"A\"");
  auto other = RequirementCreateWithString("identifier \"B\"");
  ASSERT_TRUE(first && again && other);
  EXPECT_EQ(first->get(), again->get());
  EXPECT_NE(first->get(), other->get());
  for (int i = 0; i < 16; ++i) {
    ASSERT_TRUE(RequirementCreateWithString("identifier \"" +
                                            std::to_string(i) + "\""));
  }
  // Pushed out by newer texts.
  auto later = RequirementCreateWithString("identifier \"A\"");
  ASSERT_TRUE(later);
  EXPECT_NE(later->get(), first->get());
  EXPECT_EQ(RequirementCreateWithString("identifier \"A\" or").error(),
            errSecCSReqInvalid);
}

}  // namespace
}  // namespace quendle::security
