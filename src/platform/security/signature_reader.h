// Reads the appended signature of a file: the trailer, the CMS SignedData,
// the code directory inside it and the signer's (leaf) certificate, and
// verifies it against a trust anchor.
//
// A Signature belongs to one thread at a time; it refers to the file's bytes
// and must not outlive them. Reading never looks outside the given bytes.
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

class Signature {
 public:
  // errSecCSUnsigned, errSecCSSignatureUnsupported and errSecCSBadObjectFormat
  // as for SplitAppendedSignature; errSecCSBadObjectFormat for a blob that
  // is not one DER CMS SignedData with embedded content, or whose content is
  // not a code directory; errSecCSSignatureInvalid when there is not exactly
  // one signer or its certificate is not in the CMS.
  static std::expected<Signature, OSStatus> Read(
      std::span<const std::uint8_t> file);

  Signature(Signature&&) noexcept;
  Signature& operator=(Signature&&) noexcept;
  ~Signature();

  const CodeDirectory& directory() const { return directory_; }
  std::span<const std::uint8_t> code() const { return code_; }

  // The texts of the OU attributes of the leaf's subject, in order; values
  // that are not text are left out.
  const std::vector<std::string>& leafOrganizationalUnits() const {
    return leaf_units_;
  }
  // The team: the leaf subject's OU when it has exactly one, which is text.
  // Several OUs name no team, since which one would be ambiguous.
  std::optional<std::string> teamIdentifier() const;

  // In this order: errSecCSSignatureFailed unless the signer's signature
  // over the code directory holds; errSecCSSignatureInvalid unless the
  // chain leads to `anchor` (nullptr: nothing is trusted) and the leaf may
  // sign code; errSecCSSignatureFailed unless the code has the recorded
  // length and SHA-256.
  OSStatus verify(const TrustAnchor* anchor) const;

 private:
  struct Cms;
  Signature() = default;

  std::span<const std::uint8_t> code_;
  CodeDirectory directory_;
  std::vector<std::string> leaf_units_;
  std::size_t leaf_unit_count_ = 0;
  std::unique_ptr<Cms> cms_;
};

}  // namespace quendle::security

#endif  // QUENDLE_PLATFORM_SECURITY_SIGNATURE_READER_H_
