#include "platform/security/signature_reader.h"

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <climits>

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

}  // namespace

Signature::Signature(Signature&&) noexcept = default;
Signature& Signature::operator=(Signature&&) noexcept = default;
Signature::~Signature() = default;

std::expected<Signature, OSStatus> Signature::Read(
    std::span<const std::uint8_t> file) {
  auto parts = SplitAppendedSignature(file);
  if (!parts) return std::unexpected(parts.error());
  if (parts->blob.size() > static_cast<std::size_t>(LONG_MAX)) {
    return std::unexpected(errSecCSBadObjectFormat);
  }

  Signature signature;
  signature.code_ = parts->code;
  signature.cms_ = std::make_unique<Cms>();
  const unsigned char* cursor = parts->blob.data();
  signature.cms_->cms.reset(d2i_CMS_ContentInfo(
      nullptr, &cursor, static_cast<long>(parts->blob.size())));
  CMS_ContentInfo* cms = signature.cms_->cms.get();
  // The blob must be the DER of one SignedData and nothing else.
  if (!cms || cursor != parts->blob.data() + parts->blob.size() ||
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
  signature.directory_ = *std::move(directory);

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
  signature.leaf_units_ = OrganizationalUnits(leaf, signature.leaf_unit_count_);
  ERR_clear_error();
  return signature;
}

std::optional<std::string> Signature::teamIdentifier() const {
  if (leaf_unit_count_ != 1 || leaf_units_.size() != 1) return std::nullopt;
  return leaf_units_.front();
}

OSStatus Signature::verify(const TrustAnchor* anchor) const {
  CMS_ContentInfo* cms = cms_->cms.get();
  if (CMS_verify(cms, nullptr, nullptr, nullptr, nullptr,
                 CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
    return Cleared(errSecCSSignatureFailed);
  }

  if (!anchor) return errSecCSSignatureInvalid;
  X509StackPtr chain(CMS_get1_certs(cms));
  StoreCtxPtr context(X509_STORE_CTX_new());
  if (!context ||
      X509_STORE_CTX_init(context.get(), anchor->store().store.get(),
                          cms_->leaf, chain.get()) != 1 ||
      X509_verify_cert(context.get()) != 1 || !MaySignCode(cms_->leaf)) {
    return Cleared(errSecCSSignatureInvalid);
  }

  if (directory_.codeLength != code_.size() ||
      crypto::Sha256(code_.data(), code_.size()) != directory_.codeHash) {
    return errSecCSSignatureFailed;
  }
  return errSecSuccess;
}

}  // namespace quendle::security
