#include "trust/code_signature_validator.h"

#include <algorithm>

#include "platform/foundation/utf8.h"
#include "platform/unicode/unicode.h"

namespace quendle {
namespace {

using Error = CodeSignatureError;

std::unexpected<Error> Fail(Error::Case error) {
  return std::unexpected(Error(std::move(error)));
}

std::unexpected<Error> StatusFailure(const char* call,
                                     security::OSStatus status) {
  return Fail(Error::osStatus{call, status});
}

// Texts are equal when canonically equivalent; bytes that are not UTF-8
// are only equal to the same bytes.
bool SameText(std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (!foundation::IsValidUTF8(a) || !foundation::IsValidUTF8(b)) {
    return false;
  }
  return unicode::CanonicallyEqual(a, b);
}

}  // namespace

CodeSignatureValidator::Result CodeSignatureValidator::signingIdentity(
    const security::CodeRef& of) {
  auto information = security::CodeCopySigningInformation(of);
  if (!information) {
    return StatusFailure("SecCodeCopySigningInformation", information.error());
  }
  CodeIdentity identity;
  const auto identifier = information->find(security::kSecCodeInfoIdentifier);
  if (identifier == information->end() || !identifier->second.stringValue()) {
    return Fail(Error::identityMissing{});
  }
  identity.identifier = *identifier->second.stringValue();
  const auto team = information->find(security::kSecCodeInfoTeamIdentifier);
  if (team != information->end() && team->second.stringValue()) {
    identity.teamIdentifier = *team->second.stringValue();
  }
  const auto flags = information->find(security::kSecCodeInfoFlags);
  if (flags != information->end() && flags->second.intValue()) {
    const auto bits = static_cast<std::uint64_t>(*flags->second.intValue());
    identity.hardenedRuntime = (bits & security::kSecCodeSignatureRuntime) != 0;
  }
  return identity;
}

std::expected<void, CodeSignatureError> CodeSignatureValidator::enforce(
    const CodeIdentity& identity, const CodeRequirement& requirement,
    bool requireHardenedRuntime) {
  const bool known_identifier = std::any_of(
      requirement.identifiers.begin(), requirement.identifiers.end(),
      [&](const std::string& expected) {
        return SameText(identity.identifier, expected);
      });
  if (!known_identifier) {
    return Fail(Error::unexpectedIdentity{requirement.identifiers,
                                          identity.identifier});
  }
  if (!identity.teamIdentifier ||
      !SameText(*identity.teamIdentifier, requirement.teamIdentifier)) {
    return Fail(Error::unexpectedTeam{requirement.teamIdentifier,
                                      identity.teamIdentifier});
  }
  if (requireHardenedRuntime && !identity.hardenedRuntime) {
    return Fail(Error::hardenedRuntimeMissing{});
  }
  return {};
}

CodeSignatureValidator::Result CodeSignatureValidator::validateStaticCode(
    const std::string& at, const CodeRequirement& requirement,
    bool requireHardenedRuntime) {
  auto code = security::StaticCodeCreateWithPath(at);
  if (!code || !*code) {
    return StatusFailure("SecStaticCodeCreateWithPath",
                         code ? security::errSecSuccess : code.error());
  }
  auto compiled = requirement.compiled();
  if (!compiled) return std::unexpected(compiled.error());
  const security::OSStatus status =
      security::StaticCodeCheckValidity(*code, *compiled);
  if (status != security::errSecSuccess) {
    return StatusFailure("SecStaticCodeCheckValidity", status);
  }
  auto identity = signingIdentity(*code);
  if (!identity) return identity;
  if (auto enforced = enforce(*identity, requirement, requireHardenedRuntime);
      !enforced) {
    return std::unexpected(enforced.error());
  }
  return identity;
}

CodeSignatureValidator::Result CodeSignatureValidator::validateStaticCode(
    const foundation::FileURL& at, const CodeRequirement& requirement,
    bool requireHardenedRuntime) {
  return validateStaticCode(at.path(), requirement, requireHardenedRuntime);
}

CodeSignatureValidator::Result CodeSignatureValidator::validateSelf(
    const CodeRequirement& requirement, bool requireHardenedRuntime) {
  return validateStaticCode(
      foundation::FileURL(security::MainExecutablePath(), false), requirement,
      requireHardenedRuntime);
}

CodeSignatureValidator::Result CodeSignatureValidator::validateGuest(
    const security::AuditToken& auditToken, const CodeRequirement& requirement,
    bool requireHardenedRuntime, bool requireSameUID) {
  if (auditToken == security::AuditToken{}) {
    return Fail(Error::emptyAuditToken{});
  }
  if (requireSameUID) {
    const uid_t own = security::CurrentEffectiveUserID();
    const uid_t peer = security::AuditTokenToEuid(auditToken);
    if (peer != own) return Fail(Error::unexpectedUID{own, peer});
  }
  auto guest = security::CodeCopyGuestWithAuditToken(auditToken);
  if (!guest || !*guest) {
    return StatusFailure("SecCodeCopyGuestWithAttributes",
                         guest ? security::errSecSuccess : guest.error());
  }
  auto compiled = requirement.compiled();
  if (!compiled) return std::unexpected(compiled.error());
  const security::OSStatus status =
      security::CodeCheckValidity(*guest, *compiled);
  if (status != security::errSecSuccess) {
    return StatusFailure("SecCodeCheckValidity", status);
  }
  auto identity = signingIdentity(*guest);
  if (!identity) return identity;
  if (auto enforced = enforce(*identity, requirement, requireHardenedRuntime);
      !enforced) {
    return std::unexpected(enforced.error());
  }
  return identity;
}

}  // namespace quendle
