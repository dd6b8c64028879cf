// Shared test material: the development chain of the build, throw-away
// certificates, and signed copies of a real program in a temporary folder.
#ifndef QUENDLE_TESTS_TRUST_SIGNING_FIXTURE_H_
#define QUENDLE_TESTS_TRUST_SIGNING_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "build_settings.h"
#include "platform/security/code_signer.h"
#include "tests/support/test_certificates.h"
#include "trust/code_requirement.h"

namespace quendle::testing {

using security::testing::TestIdentity;

// A program that runs until it is killed when given a long time.
inline constexpr const char* kProgram = "/bin/sleep";

inline constexpr std::uint64_t kHardened = 0x10000;

// The identity the tests sign with, and the requirement that accepts it.
inline const std::string kTeam = build::kTeamIdentifier;
inline const std::string kIdentifier = "app.quendle.Translator.updater.agent";
inline const CodeRequirement kRequirement{{kIdentifier}, kTeam};

// The error of a failed platform call.
inline CodeSignatureError Status(const char* call, security::OSStatus status) {
  return CodeSignatureError(CodeSignatureError::osStatus{call, status});
}

std::string ReadFile(const std::filesystem::path& path);
std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path,
                const std::vector<std::uint8_t>& bytes);

// The development CA (the build's anchor) and its signing certificate.
const TestIdentity& DevelopmentAuthority();
const TestIdentity& DevelopmentSigner();

class SigningTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A fresh copy of `source`, signed by `signer` unless `signer` is null.
  std::string signedProgram(const std::string& name, const TestIdentity* signer,
                            const std::string& identifier,
                            std::uint64_t flags = kHardened,
                            const std::string& source = kProgram);

  std::filesystem::path directory_;
};

}  // namespace quendle::testing

#endif  // QUENDLE_TESTS_TRUST_SIGNING_FIXTURE_H_
