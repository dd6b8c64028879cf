// Throw-away certificate authorities and signing certificates for tests and
// benchmarks, made in memory with fresh P-256 keys. Never for the product.
// Thread-safe.
#ifndef QUENDLE_TESTS_SUPPORT_TEST_CERTIFICATES_H_
#define QUENDLE_TESTS_SUPPORT_TEST_CERTIFICATES_H_

#include <string>
#include <string_view>
#include <vector>

namespace quendle::security::testing {

struct TestIdentity {
  std::string certificatePEM;
  std::string keyPEM;
};

// A self-signed CA. Aborts the test program if OpenSSL fails.
TestIdentity MakeTestAuthority(std::string_view commonName);

// A leaf issued by `issuer`, with one OU attribute per entry of
// `organizationalUnits` (none for an empty list). `codeSigning` false gives
// a leaf whose extended key usage is e-mail protection only.
TestIdentity IssueTestSigningCertificate(
    const TestIdentity& issuer,
    const std::vector<std::string>& organizationalUnits,
    bool codeSigning = true);

}  // namespace quendle::security::testing

#endif  // QUENDLE_TESTS_SUPPORT_TEST_CERTIFICATES_H_
