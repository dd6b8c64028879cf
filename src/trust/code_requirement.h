// Which signed code is acceptable: code-signing identifiers and the signing
// team, rendered as a text in the requirement language and compiled by the
// security layer. Plain value; the three statics are built once, on first
// use, and may be read from any thread.
#ifndef QUENDLE_TRUST_CODE_REQUIREMENT_H_
#define QUENDLE_TRUST_CODE_REQUIREMENT_H_

#include <expected>
#include <string>
#include <vector>

#include "platform/security/security.h"
#include "trust/code_identity.h"
#include "trust/code_signature_error.h"

namespace quendle {

struct CodeRequirement {
  std::vector<std::string> identifiers;
  std::string teamIdentifier;

  // (identifier "A" or identifier "B") and anchor apple generic and
  // certificate leaf[subject.OU] = "T", with backslashes and quotes escaped.
  std::string string() const;

  // Fails only with invalidRequirement.
  std::expected<security::RequirementRef, CodeSignatureError> compiled() const;

  static const CodeRequirement& client();
  static const CodeRequirement& agent();
  static const CodeRequirement& updater();

  friend bool operator==(const CodeRequirement&,
                         const CodeRequirement&) = default;
};

}  // namespace quendle

#endif  // QUENDLE_TRUST_CODE_REQUIREMENT_H_
