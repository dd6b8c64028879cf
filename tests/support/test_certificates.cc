#include "tests/support/test_certificates.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>

#include "platform/security/openssl_handles.h"

namespace quendle::security::testing {
namespace {

void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "test certificate: %s failed\n", what);
  ERR_print_errors_fp(stderr);
  std::abort();
}

KeyPtr NewKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  Require(key != nullptr, "key generation");
  return key;
}

void AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension =
      X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  Require(extension != nullptr, "extension");
  Require(X509_add_ext(certificate, extension, -1) == 1, "adding extension");
  X509_EXTENSION_free(extension);
}

void AddName(X509_NAME* name, const char* field, const std::string& value) {
  Require(X509_NAME_add_entry_by_txt(
              name, field, MBSTRING_UTF8,
              reinterpret_cast<const unsigned char*>(value.data()),
              static_cast<int>(value.size()), -1, 0) == 1,
          "name entry");
}

X509Ptr NewCertificate(EVP_PKEY* key, X509_NAME* subject) {
  X509Ptr certificate(X509_new());
  Require(certificate != nullptr, "certificate");
  X509_set_version(certificate.get(), 2);
  unsigned char serial[16];
  Require(RAND_bytes(serial, sizeof serial) == 1, "serial");
  serial[0] &= 0x7F;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
  BN_free(number);
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 7 * 24 * 3600);
  X509_set_subject_name(certificate.get(), subject);
  X509_set_pubkey(certificate.get(), key);
  return certificate;
}

std::string ToPEM(X509* certificate) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  Require(PEM_write_bio_X509(bio.get(), certificate) == 1, "PEM");
  return BioContents(bio.get());
}

std::string ToPEM(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  Require(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr,
                                   nullptr) == 1,
          "key PEM");
  return BioContents(bio.get());
}

}  // namespace

TestIdentity MakeTestAuthority(std::string_view commonName) {
  KeyPtr key = NewKey();
  X509_NAME* name = X509_NAME_new();
  AddName(name, "O", "Quendle Tests");
  AddName(name, "CN", std::string(commonName));
  X509Ptr certificate = NewCertificate(key.get(), name);
  X509_set_issuer_name(certificate.get(), name);
  X509_NAME_free(name);
  AddExtension(certificate.get(), certificate.get(), NID_basic_constraints,
               "critical,CA:TRUE");
  AddExtension(certificate.get(), certificate.get(), NID_key_usage,
               "critical,keyCertSign,cRLSign");
  AddExtension(certificate.get(), certificate.get(), NID_subject_key_identifier,
               "hash");
  Require(X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0, "sign");
  return {ToPEM(certificate.get()), ToPEM(key.get())};
}

TestIdentity IssueTestSigningCertificate(
    const TestIdentity& issuer,
    const std::vector<std::string>& organizationalUnits, bool codeSigning) {
  BioPtr issuer_bio = MemoryBio(issuer.certificatePEM);
  X509Ptr issuer_certificate(
      PEM_read_bio_X509(issuer_bio.get(), nullptr, nullptr, nullptr));
  BioPtr issuer_key_bio = MemoryBio(issuer.keyPEM);
  KeyPtr issuer_key(
      PEM_read_bio_PrivateKey(issuer_key_bio.get(), nullptr, nullptr, nullptr));
  Require(issuer_certificate && issuer_key, "reading the issuer");

  KeyPtr key = NewKey();
  X509_NAME* name = X509_NAME_new();
  AddName(name, "O", "Quendle Tests");
  for (const std::string& unit : organizationalUnits) AddName(name, "OU", unit);
  AddName(name, "CN", "Quendle Test Signing");
  X509Ptr certificate = NewCertificate(key.get(), name);
  X509_NAME_free(name);
  X509_set_issuer_name(certificate.get(),
                       X509_get_subject_name(issuer_certificate.get()));
  AddExtension(certificate.get(), issuer_certificate.get(),
               NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(certificate.get(), issuer_certificate.get(), NID_key_usage,
               "critical,digitalSignature");
  AddExtension(certificate.get(), issuer_certificate.get(), NID_ext_key_usage,
               codeSigning ? "codeSigning" : "emailProtection");
  Require(X509_sign(certificate.get(), issuer_key.get(), EVP_sha256()) > 0,
          "sign");
  return {ToPEM(certificate.get()), ToPEM(key.get())};
}

}  // namespace quendle::security::testing
