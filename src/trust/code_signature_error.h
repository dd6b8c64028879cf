// The error of every code-signing check, with fixed English descriptions.
// Plain value; any thread.
#ifndef QUENDLE_TRUST_CODE_SIGNATURE_ERROR_H_
#define QUENDLE_TRUST_CODE_SIGNATURE_ERROR_H_

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quendle {

class CodeSignatureError {
 public:
  struct osStatus {
    std::string call;
    std::int32_t status;
    friend bool operator==(const osStatus&, const osStatus&) = default;
  };
  struct unexpectedIdentity {
    std::vector<std::string> expected;
    std::string actual;
    friend bool operator==(const unexpectedIdentity&,
                           const unexpectedIdentity&) = default;
  };
  struct unexpectedTeam {
    std::string expected;
    std::optional<std::string> actual;
    friend bool operator==(const unexpectedTeam&,
                           const unexpectedTeam&) = default;
  };
  struct unexpectedUID {
    uid_t expected;
    uid_t actual;
    friend bool operator==(const unexpectedUID&,
                           const unexpectedUID&) = default;
  };
  struct invalidRequirement {
    friend bool operator==(invalidRequirement, invalidRequirement) = default;
  };
  struct identityMissing {
    friend bool operator==(identityMissing, identityMissing) = default;
  };
  struct hardenedRuntimeMissing {
    friend bool operator==(hardenedRuntimeMissing,
                           hardenedRuntimeMissing) = default;
  };
  struct emptyAuditToken {
    friend bool operator==(emptyAuditToken, emptyAuditToken) = default;
  };

  using Case = std::variant<osStatus, unexpectedIdentity, unexpectedTeam,
                            unexpectedUID, invalidRequirement, identityMissing,
                            hardenedRuntimeMissing, emptyAuditToken>;

  CodeSignatureError(Case value) : case_(std::move(value)) {}

  const Case& value() const { return case_; }
  std::string description() const;

  friend bool operator==(const CodeSignatureError&,
                         const CodeSignatureError&) = default;

 private:
  Case case_;
};

}  // namespace quendle

#endif  // QUENDLE_TRUST_CODE_SIGNATURE_ERROR_H_
