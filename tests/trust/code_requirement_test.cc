/*
 * Pins down the text a CodeRequirement produces, the values of the ready-made requirements, and
 * what compiles. Requirements built by hand from identifiers and a team are compared with literal
 * strings, so a change to wording, spacing or escaping shows up here. The last test then compiles
 * such text, including characters that need escaping.
 */
#include "trust/code_requirement.h"

#include <gtest/gtest.h>

#include "extension/bridge_constants.h"

namespace quendle {
namespace {

// Backslash and double quote each gain a backslash, in identifiers and team alike, so the two
// characters \" come out as the four \\\". A list without identifiers still gives text, with empty
// parentheses.
TEST(CodeRequirementTest, TextEscapesAndJoinsClauses) {
  struct Case {
    std::vector<std::string> identifiers;
    std::string team;
    std::string text;
  };
  const Case cases[] = {
      {{"A", "B"},
       "T",
       R"((identifier "A" or identifier "B") and anchor apple generic and )"
       R"(certificate leaf[subject.OU] = "T")"},
      {{"a\"b"},
       "T",
       R"((identifier "a\"b") and anchor apple generic and )"
       R"(certificate leaf[subject.OU] = "T")"},
      {{"a\\b", "\\\""},
       "T\\\"",
       R"((identifier "a\\b" or identifier "\\\"") and anchor apple generic )"
       R"(and certificate leaf[subject.OU] = "T\\\"")"},
      {{},
       "",
       R"(() and anchor apple generic and )"
       R"(certificate leaf[subject.OU] = "")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ((CodeRequirement{c.identifiers, c.team}.string()), c.text);
  }
}

TEST(CodeRequirementTest, StaticsComeFromTheBuildSettings) {
  const std::string team(BridgeConstants::teamIdentifier);
  EXPECT_EQ(
      CodeRequirement::agent(),
      (CodeRequirement{{BridgeConstants::agentBundleIdentifier()}, team}));
  EXPECT_EQ(
      CodeRequirement::client(),
      (CodeRequirement{{BridgeConstants::extensionBundleIdentifier()}, team}));
  EXPECT_EQ(
      CodeRequirement::updater(),
      (CodeRequirement{{BridgeConstants::updaterBundleIdentifier()}, team}));
  EXPECT_EQ(CodeRequirement::agent().string(),
            "(identifier \"" + BridgeConstants::agentBundleIdentifier() +
                "\") and anchor apple generic and certificate "
                "leaf[subject.OU] = \"" +
                team + "\"");
  // Compares addresses: repeated calls must return a reference to one stored object.
  EXPECT_EQ(&CodeRequirement::agent(), &CodeRequirement::agent());
}

TEST(CodeRequirementTest, CompilesWhatItWritesAndRefusesAnEmptyList) {
  EXPECT_TRUE(CodeRequirement::agent().compiled().has_value());
  EXPECT_TRUE((CodeRequirement{{"a\"b", "c\\d"}, "T\""}.compiled()));
  // An empty list has text, as shown above, but no compiled form.
  auto empty = CodeRequirement{{}, "T"}.compiled();
  ASSERT_FALSE(empty.has_value());
  EXPECT_TRUE(std::holds_alternative<CodeSignatureError::invalidRequirement>(
      empty.error().value()));
}

}  // namespace
}  // namespace quendle
