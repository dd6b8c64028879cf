// Checks signed code against a CodeRequirement and returns the identity read
// from its signature: the running program's own executable, code on disk,
// or a live process named by its audit token. Each check first has the
// security layer validate the signature against the compiled requirement,
// then enforces the identifier, the team and, on request, the hardened
// runtime itself; the first failing step decides the error.
//
// No state: every operation may run on any thread, at the same time as
// others. Operations block on file reads. Every security object is held by
// an owning handle and released on every path.
#ifndef QUENDLE_TRUST_CODE_SIGNATURE_VALIDATOR_H_
#define QUENDLE_TRUST_CODE_SIGNATURE_VALIDATOR_H_

#include <expected>
#include <string>

#include "platform/foundation/file_url.h"
#include "platform/security/security.h"
#include "trust/code_identity.h"
#include "trust/code_requirement.h"
#include "trust/code_signature_error.h"

namespace quendle {

class CodeSignatureValidator {
 public:
  using Result = std::expected<CodeIdentity, CodeSignatureError>;

  CodeSignatureValidator() = delete;

  // The program's own executable file on disk (not the running image).
  static Result validateSelf(const CodeRequirement& requirement,
                             bool requireHardenedRuntime);

  static Result validateStaticCode(const foundation::FileURL& at,
                                   const CodeRequirement& requirement,
                                   bool requireHardenedRuntime);
  static Result validateStaticCode(const std::string& at,
                                   const CodeRequirement& requirement,
                                   bool requireHardenedRuntime);

  // An all-zero token is refused first; with `requireSameUID` a token of
  // another effective user is refused before any other check.
  static Result validateGuest(const security::AuditToken& auditToken,
                              const CodeRequirement& requirement,
                              bool requireHardenedRuntime, bool requireSameUID);

  // The identity in the code's signing information, without any check.
  static Result signingIdentity(const security::CodeRef& of);

 private:
  friend struct CodeSignatureValidatorTestAccess;

  static std::expected<void, CodeSignatureError> enforce(
      const CodeIdentity& identity, const CodeRequirement& requirement,
      bool requireHardenedRuntime);
};

}  // namespace quendle

#endif  // QUENDLE_TRUST_CODE_SIGNATURE_VALIDATOR_H_
