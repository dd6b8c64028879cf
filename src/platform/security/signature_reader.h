// Reads the appended signature of a file: the trailer, the CMS SignedData,
// the code directory inside it and the signer's (leaf) certificate, and
// verifies it against a trust anchor.
//
// A Signature belongs to one thread at a time; it refers to the bytes it was
// read from and must not outlive them. Reading never looks outside the given
// bytes. SignatureContents and ValidityWindow are plain values.
#ifndef QUENDLE_PLATFORM_SECURITY_SIGNATURE_READER_H_
#define QUENDLE_PLATFORM_SECURITY_SIGNATURE_READER_H_

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/security/security.h"
#include "platform/security/signature_format.h"
#include "platform/security/trust_anchor.h"

namespace quendle::security {

// What a signature blob states, decoded.
struct SignatureContents {
  CodeDirectory directory;
  // The texts of the OU attributes of the leaf's subject, in order; values
  // that are not text are left out.
  std::vector<std::string> leafOrganizationalUnits;
  std::size_t leafUnitCount = 0;  // all OU attributes, text or not

  // The team: the leaf subject's OU when it has exactly one, which is text.
  // Several OUs name no team, since which one would be ambiguous.
  std::optional<std::string> teamIdentifier() const;
};

// When every certificate of a verified chain is valid, in seconds since the
// epoch: the latest notBefore to the earliest notAfter, both included.
struct ValidityWindow {
  std::int64_t notBefore = 0;
  std::int64_t notAfter = 0;
  bool contains(std::int64_t now) const {
    return notBefore <= now && now <= notAfter;
  }
};

class Signature {
 public:
  // errSecCSUnsigned, errSecCSSignatureUnsupported and errSecCSBadObjectFormat
  // as for SplitAppendedSignature; errSecCSBadObjectFormat for a blob that
  // is not one DER CMS SignedData with embedded content, or whose content is
  // not a code directory; errSecCSSignatureInvalid when there is not exactly
  // one signer or its certificate is not in the CMS.
  static std::expected<Signature, OSStatus> Read(
      std::span<const std::uint8_t> file);
  // The blob alone, without the trailer; code() is then empty.
  static std::expected<Signature, OSStatus> ReadBlob(
      std::span<const std::uint8_t> blob);

  Signature(Signature&&) noexcept;
  Signature& operator=(Signature&&) noexcept;
  ~Signature();

  const SignatureContents& contents() const { return contents_; }
  const CodeDirectory& directory() const { return contents_.directory; }
  std::span<const std::uint8_t> code() const { return code_; }
  const std::vector<std::string>& leafOrganizationalUnits() const {
    return contents_.leafOrganizationalUnits;
  }
  std::optional<std::string> teamIdentifier() const {
    return contents_.teamIdentifier();
  }

  // The checks that depend on the blob alone, in this order:
  // errSecCSSignatureFailed unless the signer's signature over the code
  // directory holds; errSecCSSignatureInvalid unless the chain leads to
  // `anchor` (nullptr: nothing is trusted) at the current time and the leaf
  // may sign code. On success, when the chain is valid.
  std::expected<ValidityWindow, OSStatus> verifySigner(
      const TrustAnchor* anchor) const;

  // verifySigner(), then errSecCSSignatureFailed unless the code has the
  // recorded length and SHA-256.
  OSStatus verify(const TrustAnchor* anchor) const;

 private:
  struct Cms;
  Signature() = default;

  std::span<const std::uint8_t> code_;
  SignatureContents contents_;
  std::unique_ptr<Cms> cms_;
};

}  // namespace quendle::security

#endif  // QUENDLE_PLATFORM_SECURITY_SIGNATURE_READER_H_
