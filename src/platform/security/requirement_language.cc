#include "platform/security/requirement_language.h"

#include <algorithm>

namespace quendle::security {

// Recursive descent over the text; every failure is a refusal of the whole
// text.
class RequirementParser {
 public:
  explicit RequirementParser(std::string_view text) : text_(text) {}

  std::optional<RequirementExpression> parseAll() {
    auto expression = parseRequirement(0);
    skipSpace();
    if (!expression || position_ != text_.size()) return std::nullopt;
    return expression;
  }

 private:
  // Nesting deeper than any requirement this system writes is refused
  // rather than allowed to exhaust the stack.
  static constexpr int kMaxDepth = 32;

  using Kind = RequirementExpression::Kind;

  static bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
  }
  static bool IsWordCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') || c == '.' || c == '_';
  }

  void skipSpace() {
    while (position_ < text_.size() && IsSpace(text_[position_])) ++position_;
  }

  std::string_view peekWord() {
    skipSpace();
    std::size_t end = position_;
    while (end < text_.size() && IsWordCharacter(text_[end])) ++end;
    return text_.substr(position_, end - position_);
  }

  bool acceptWord(std::string_view word) {
    if (peekWord() != word) return false;
    position_ += word.size();
    return true;
  }

  bool acceptSymbol(char symbol) {
    skipSpace();
    if (position_ >= text_.size() || text_[position_] != symbol) return false;
    ++position_;
    return true;
  }

  std::optional<std::string> parseString() {
    if (!acceptSymbol('"')) return std::nullopt;
    std::string value;
    while (position_ < text_.size()) {
      const char c = text_[position_++];
      if (c == '"') return value;
      if (c == '\\') {
        if (position_ >= text_.size()) return std::nullopt;
        const char escaped = text_[position_++];
        if (escaped != '\\' && escaped != '"') return std::nullopt;
        value.push_back(escaped);
      } else {
        value.push_back(c);
      }
    }
    return std::nullopt;  // no closing quote
  }

  static RequirementExpression Leaf(Kind kind, std::string text) {
    RequirementExpression expression;
    expression.kind_ = kind;
    expression.text_ = std::move(text);
    return expression;
  }

  // A list of operands joined by `joiner`; one operand stands for itself.
  template <typename ParseOperand>
  std::optional<RequirementExpression> parseJoined(Kind kind,
                                                   std::string_view joiner,
                                                   ParseOperand parseOperand) {
    auto first = parseOperand();
    if (!first) return std::nullopt;
    if (peekWord() != joiner) return first;
    RequirementExpression joined;
    joined.kind_ = kind;
    joined.operands_.push_back(*std::move(first));
    while (acceptWord(joiner)) {
      auto next = parseOperand();
      if (!next) return std::nullopt;
      joined.operands_.push_back(*std::move(next));
    }
    return joined;
  }

  std::optional<RequirementExpression> parseRequirement(int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    return parseJoined(Kind::anyOf, "or", [&] {
      return parseJoined(Kind::allOf, "and", [&] { return parseTerm(depth); });
    });
  }

  std::optional<RequirementExpression> parseTerm(int depth) {
    if (acceptSymbol('(')) {
      auto inner = parseRequirement(depth + 1);
      if (!inner || !acceptSymbol(')')) return std::nullopt;
      return inner;
    }
    if (acceptWord("identifier")) {
      auto value = parseString();
      if (!value) return std::nullopt;
      return Leaf(Kind::identifier, *std::move(value));
    }
    if (acceptWord("anchor")) {
      if (!acceptWord("apple") || !acceptWord("generic")) return std::nullopt;
      return Leaf(Kind::anchorAppleGeneric, "");
    }
    if (acceptWord("certificate")) {
      if (!acceptWord("leaf") || !acceptSymbol('[') ||
          !acceptWord("subject.OU") || !acceptSymbol(']') ||
          !acceptSymbol('=')) {
        return std::nullopt;
      }
      auto value = parseString();
      if (!value) return std::nullopt;
      return Leaf(Kind::leafOU, *std::move(value));
    }
    return std::nullopt;
  }

  std::string_view text_;
  std::size_t position_ = 0;
};

std::optional<RequirementExpression> RequirementExpression::Parse(
    std::string_view text) {
  return RequirementParser(text).parseAll();
}

bool RequirementExpression::evaluate(const RequirementFacts& facts) const {
  switch (kind_) {
    case Kind::anyOf:
      return std::any_of(operands_.begin(), operands_.end(),
                         [&](const auto& e) { return e.evaluate(facts); });
    case Kind::allOf:
      return std::all_of(operands_.begin(), operands_.end(),
                         [&](const auto& e) { return e.evaluate(facts); });
    case Kind::identifier:
      return facts.identifier == text_;
    case Kind::anchorAppleGeneric:
      return facts.anchored;
    case Kind::leafOU:
      return std::find(facts.leafOrganizationalUnits.begin(),
                       facts.leafOrganizationalUnits.end(),
                       text_) != facts.leafOrganizationalUnits.end();
  }
  return false;
}

}  // namespace quendle::security
