#include "trust/code_signature_error.h"

namespace quendle {
namespace {

struct Describe {
  std::string operator()(const CodeSignatureError::osStatus& e) const {
    return e.call + " failed with OSStatus " + std::to_string(e.status);
  }
  std::string operator()(
      const CodeSignatureError::unexpectedIdentity& e) const {
    std::string text = "code identifier " + e.actual + " does not match ";
    for (std::size_t i = 0; i < e.expected.size(); ++i) {
      if (i > 0) text += '|';
      text += e.expected[i];
    }
    return text;
  }
  std::string operator()(const CodeSignatureError::unexpectedTeam& e) const {
    return "team identifier " + e.actual.value_or("none") + " does not match " +
           e.expected;
  }
  std::string operator()(const CodeSignatureError::unexpectedUID& e) const {
    // uid_t is unsigned; widen without a sign.
    return "peer uid " + std::to_string(static_cast<unsigned long>(e.actual)) +
           " does not match " +
           std::to_string(static_cast<unsigned long>(e.expected));
  }
  std::string operator()(CodeSignatureError::invalidRequirement) const {
    return "code requirement could not be compiled";
  }
  std::string operator()(CodeSignatureError::identityMissing) const {
    return "code signature has no identifier";
  }
  std::string operator()(CodeSignatureError::hardenedRuntimeMissing) const {
    return "hardened runtime is required for this helper";
  }
  std::string operator()(CodeSignatureError::emptyAuditToken) const {
    return "XPC peer has no audit token";
  }
};

}  // namespace

std::string CodeSignatureError::description() const {
  return std::visit(Describe{}, case_);
}

}  // namespace quendle
