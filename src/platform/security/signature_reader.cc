#include "platform/security/signature_reader.h"

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <ctime>

#include "platform/crypto/sha256.h"
#include "platform/security/openssl_handles.h"

namespace quendle::security {

struct Signature::Cms {
  CmsPtr cms;
  X509* leaf = nullptr;  // owned by cms
};

namespace {

// OpenSSL keeps failures in a per-thread queue; a refused signature must not
// leave them behind for the next, unrelated call on this thread.
template <typename T>
T Cleared(T result) {
  ERR_clear_error();
  return result;
}

std::vector<std::string> OrganizationalUnits(X509* certificate,
                                             std::size_t& count) {
  std::vector<std::string> units;
  count = 0;
  const X509_NAME* subject = X509_get_subject_name(certificate);
  for (int index = -1;;) {
    index =
        X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, index);
    if (index < 0) break;
    ++count;
    const ASN1_STRING* value =
        X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    unsigned char* utf8 = nullptr;
    const int size = ASN1_STRING_to_UTF8(&utf8, value);
    if (size >= 0) {
      units.emplace_back(reinterpret_cast<const char*>(utf8),
                         static_cast<std::size_t>(size));
    }
    OPENSSL_free(utf8);
  }
  return units;
}

// A leaf that states its uses must allow signing, and code signing.
bool MaySignCode(X509* leaf) {
  const std::uint32_t flags = X509_get_extension_flags(leaf);
  if ((flags & EXFLAG_KUSAGE) &&
      !(X509_get_key_usage(leaf) & KU_DIGITAL_SIGNATURE)) {
    return false;
  }
  if ((flags & EXFLAG_XKUSAGE) &&
      !(X509_get_extended_key_usage(leaf) & XKU_CODE_SIGN)) {
    return false;
  }
  return true;
}

// Seconds since the epoch; false for a time OpenSSL cannot read.
bool ToEpochSeconds(const ASN1_TIME* time, std::int64_t& seconds) {
  std::tm parts{};
  if (ASN1_TIME_to_tm(time, &parts) != 1) return false;
  seconds = static_cast<std::int64_t>(::timegm(&parts));
  return true;
}

// Where every certificate of `chain` is valid at once.
std::optional<ValidityWindow> WindowOf(STACK_OF(X509) * chain) {
  if (!chain || sk_X509_num(chain) == 0) return std::nullopt;
  ValidityWindow window{INT64_MIN, INT64_MAX};
  for (int i = 0; i < sk_X509_num(chain); ++i) {
    X509* certificate = sk_X509_value(chain, i);
    std::int64_t not_before, not_after;
    if (!ToEpochSeconds(X509_get0_notBefore(certificate), not_before) ||
        !ToEpochSeconds(X509_get0_notAfter(certificate), not_after)) {
      return std::nullopt;
    }
    window.notBefore = std::max(window.notBefore, not_before);
    window.notAfter = std::min(window.notAfter, not_after);
  }
  return window;
}

}  // namespace

std::optional<std::string> SignatureContents::teamIdentifier() const {
  if (leafUnitCount != 1 || leafOrganizationalUnits.size() != 1) {
    return std::nullopt;
  }
  return leafOrganizationalUnits.front();
}

Signature::Signature(Signature&&) noexcept = default;
Signature& Signature::operator=(Signature&&) noexcept = default;
Signature::~Signature() = default;

std::expected<Signature, OSStatus> Signature::Read(
    std::span<const std::uint8_t> file) {
  auto parts = SplitAppendedSignature(file);
  if (!parts) return std::unexpected(parts.error());
  auto signature = ReadBlob(parts->blob);
  if (signature) signature->code_ = parts->code;
  return signature;
}

std::expected<Signature, OSStatus> Signature::ReadBlob(
    std::span<const std::uint8_t> blob) {
  if (blob.size() > static_cast<std::size_t>(LONG_MAX)) {
    return std::unexpected(errSecCSBadObjectFormat);
  }

  StartOpenSSL();
  Signature signature;
  signature.cms_ = std::make_unique<Cms>();
  const unsigned char* cursor = blob.data();
  signature.cms_->cms.reset(
      d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(blob.size())));
  CMS_ContentInfo* cms = signature.cms_->cms.get();
  // The blob must be the DER of one SignedData and nothing else.
  if (!cms || cursor != blob.data() + blob.size() ||
      OBJ_obj2nid(CMS_get0_type(cms)) != NID_pkcs7_signed ||
      OBJ_obj2nid(CMS_get0_eContentType(cms)) != NID_pkcs7_data) {
    return Cleared(std::unexpected(errSecCSBadObjectFormat));
  }
  ASN1_OCTET_STRING** content = CMS_get0_content(cms);
  if (!content || !*content) {
    return Cleared(std::unexpected(errSecCSBadObjectFormat));
  }
  auto directory = DecodeCodeDirectory(std::span<const std::uint8_t>(
      ASN1_STRING_get0_data(*content),
      static_cast<std::size_t>(ASN1_STRING_length(*content))));
  if (!directory) return Cleared(std::unexpected(directory.error()));
  signature.contents_.directory = *std::move(directory);

  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
  if (!signers || sk_CMS_SignerInfo_num(signers) != 1) {
    return Cleared(std::unexpected(errSecCSSignatureInvalid));
  }
  // Matches the signer to its certificate among those the CMS carries.
  if (CMS_set1_signers_certs(cms, nullptr, 0) < 0) {
    return Cleared(std::unexpected(errSecCSSignatureInvalid));
  }
  X509* leaf = nullptr;
  CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(signers, 0), nullptr, &leaf,
                           nullptr, nullptr);
  if (!leaf) return Cleared(std::unexpected(errSecCSSignatureInvalid));
  signature.cms_->leaf = leaf;
  signature.contents_.leafOrganizationalUnits =
      OrganizationalUnits(leaf, signature.contents_.leafUnitCount);
  ERR_clear_error();
  return signature;
}

std::expected<ValidityWindow, OSStatus> Signature::verifySigner(
    const TrustAnchor* anchor) const {
  CMS_ContentInfo* cms = cms_->cms.get();
  if (CMS_verify(cms, nullptr, nullptr, nullptr, nullptr,
                 CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
    return Cleared(std::unexpected(errSecCSSignatureFailed));
  }

  if (!anchor) return std::unexpected(errSecCSSignatureInvalid);
  X509StackPtr certificates(CMS_get1_certs(cms));
  StoreCtxPtr context(X509_STORE_CTX_new());
  if (!context ||
      X509_STORE_CTX_init(context.get(), anchor->store().store.get(),
                          cms_->leaf, certificates.get()) != 1 ||
      X509_verify_cert(context.get()) != 1 || !MaySignCode(cms_->leaf)) {
    return Cleared(std::unexpected(errSecCSSignatureInvalid));
  }
  // The chain as verified, from the leaf to the anchor.
  auto window = WindowOf(X509_STORE_CTX_get0_chain(context.get()));
  if (!window) return Cleared(std::unexpected(errSecCSSignatureInvalid));
  return *window;
}

OSStatus Signature::verify(const TrustAnchor* anchor) const {
  auto signer = verifySigner(anchor);
  if (!signer) return signer.error();
  const CodeDirectory& directory = contents_.directory;
  if (directory.codeLength != code_.size() ||
      crypto::Sha256(code_.data(), code_.size()) != directory.codeHash) {
    return errSecCSSignatureFailed;
  }
  return errSecSuccess;
}

}  // namespace quendle::security
