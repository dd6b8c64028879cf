// The code-requirement language, as far as this system writes it:
//
//   requirement := clause ("or" clause)*
//   clause      := term ("and" term)*
//   term        := "(" requirement ")"
//                | "identifier" STRING
//                | "anchor" "apple" "generic"
//                | "certificate" "leaf" "[" "subject.OU" "]" "=" STRING
//
// STRING is double-quoted; inside it a backslash escapes a backslash or a
// double quote and nothing else. Tokens may be separated by white space.
// "and" binds tighter than "or". Anything else is refused.
//
// Compiled requirements are immutable and may be evaluated from any thread.
#ifndef QUENDLE_PLATFORM_SECURITY_REQUIREMENT_LANGUAGE_H_
#define QUENDLE_PLATFORM_SECURITY_REQUIREMENT_LANGUAGE_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendle::security {

// What a requirement can ask about a verified signature.
struct RequirementFacts {
  std::optional<std::string> identifier;
  bool anchored = false;  // the chain leads to the trust anchor
  std::vector<std::string> leafOrganizationalUnits;
};

class RequirementExpression {
 public:
  enum class Kind { anyOf, allOf, identifier, anchorAppleGeneric, leafOU };

  // nullopt for a text outside the language.
  static std::optional<RequirementExpression> Parse(std::string_view text);

  // Texts are compared byte for byte; a leaf OU clause holds when any OU
  // of the leaf's subject is the text.
  bool evaluate(const RequirementFacts& facts) const;

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  const std::vector<RequirementExpression>& operands() const {
    return operands_;
  }

 private:
  friend class RequirementParser;
  Kind kind_ = Kind::anyOf;
  std::string text_;
  std::vector<RequirementExpression> operands_;
};

}  // namespace quendle::security

#endif  // QUENDLE_PLATFORM_SECURITY_REQUIREMENT_LANGUAGE_H_
