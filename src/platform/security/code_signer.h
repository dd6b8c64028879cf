// Signs code: builds the code directory of a program's bytes, signs it as a
// CMS SignedData with the signer's certificate and key (carrying the
// certificate and the given chain), and appends it behind the trailer.
// An older signature on the file is replaced, not signed over.
//
// Functions are thread-safe. Failures are texts meant for a person.
#ifndef QUENDLE_PLATFORM_SECURITY_CODE_SIGNER_H_
#define QUENDLE_PLATFORM_SECURITY_CODE_SIGNER_H_

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace quendle::security {

struct SigningRequest {
  std::string identifier;
  std::uint64_t flags = 0;
  std::string certificatePEM;  // the leaf
  std::string keyPEM;          // its private key
  std::string chainPEM;        // intermediate certificates; may be empty
};

// The file `bytes` signed: without its old signature, then the new one.
std::expected<std::vector<std::uint8_t>, std::string> SignBytes(
    std::span<const std::uint8_t> bytes, const SigningRequest& request);

// Signs the file at `path` in place: the signed file replaces it in one
// rename and keeps its permissions.
std::expected<void, std::string> SignFile(const std::string& path,
                                          const SigningRequest& request);

}  // namespace quendle::security

#endif  // QUENDLE_PLATFORM_SECURITY_CODE_SIGNER_H_
