#include "trust/code_requirement.h"

#include "extension/bridge_constants.h"

namespace quendle {
namespace {

// Backslashes first, so that the backslash written before a quote is not
// doubled again.
std::string Escaped(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    if (c == '\\' || c == '"') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

CodeRequirement ForIdentifier(const std::string& identifier) {
  return CodeRequirement{{identifier},
                         std::string(BridgeConstants::teamIdentifier)};
}

}  // namespace

std::string CodeRequirement::string() const {
  std::string text = "(";
  for (std::size_t i = 0; i < identifiers.size(); ++i) {
    if (i > 0) text += " or ";
    text += "identifier \"";
    text += Escaped(identifiers[i]);
    text += '"';
  }
  text += ") and anchor apple generic and certificate leaf[subject.OU] = \"";
  text += Escaped(teamIdentifier);
  text += '"';
  return text;
}

std::expected<security::RequirementRef, CodeSignatureError>
CodeRequirement::compiled() const {
  auto requirement = security::RequirementCreateWithString(string());
  if (!requirement || !*requirement) {
    return std::unexpected(
        CodeSignatureError(CodeSignatureError::invalidRequirement{}));
  }
  return *std::move(requirement);
}

// Function-local statics give the thread-safe one-time initialisation.
const CodeRequirement& CodeRequirement::client() {
  static const CodeRequirement requirement =
      ForIdentifier(BridgeConstants::extensionBundleIdentifier());
  return requirement;
}

const CodeRequirement& CodeRequirement::agent() {
  static const CodeRequirement requirement =
      ForIdentifier(BridgeConstants::agentBundleIdentifier());
  return requirement;
}

const CodeRequirement& CodeRequirement::updater() {
  static const CodeRequirement requirement =
      ForIdentifier(BridgeConstants::updaterBundleIdentifier());
  return requirement;
}

}  // namespace quendle
