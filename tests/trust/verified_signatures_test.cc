#include "platform/security/verified_signatures.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "build_settings.h"
#include "platform/security/security.h"
#include "platform/security/signature_reader.h"
#include "tests/support/child_process.h"
#include "tests/trust/signing_fixture.h"
#include "trust/code_signature_validator.h"

namespace quendle {
namespace {

using security::testing::IssueTestSigningCertificate;
using security::testing::MakeTestAuthority;
using E = CodeSignatureError;
namespace testing = ::quendle::testing;

using testing::kIdentifier;
using testing::kRequirement;
using testing::kTeam;
using testing::Status;

const CodeIdentity kIdentity{kIdentifier, kTeam, true};

class RepeatedValidationTest : public testing::SigningTest {};

// Once a file has passed, every later change to it is still found: the
// remembered verification never stands in for the file's own bytes.
TEST_F(RepeatedValidationTest, ChangesAfterASuccessAreRefused) {
  const auto& dev = testing::DevelopmentSigner();
  const auto stranger =
      IssueTestSigningCertificate(MakeTestAuthority("Not The Anchor"), {kTeam});
  const std::string path = signedProgram("agent", &dev, kIdentifier);
  const auto original = testing::ReadBytes(path);

  auto flipped = original;
  flipped[100] ^= 0x01;
  // The same code with another signature.
  auto signed_copy = [&](const std::string& name,
                         const testing::TestIdentity& signer,
                         const std::string& identifier) {
    return testing::ReadBytes(signedProgram(name, &signer, identifier));
  };
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    security::OSStatus expected;
  };
  const Case cases[] = {
      {"one byte of code changed", flipped, -67061},
      {"signed for another identifier",
       signed_copy("other", dev, "app.quendle.Other"), -67050},
      {"signed by a CA that is not the anchor",
       signed_copy("stranger", stranger, kIdentifier), -67045},
  };
  for (const Case& c : cases) {
    testing::WriteBytes(path, original);
    ASSERT_EQ(
        CodeSignatureValidator::validateStaticCode(path, kRequirement, true),
        kIdentity)
        << c.name;
    testing::WriteBytes(path, c.bytes);
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_EQ(
          CodeSignatureValidator::validateStaticCode(path, kRequirement, true),
          std::unexpected(Status("SecStaticCodeCheckValidity", c.expected)))
          << c.name;
    }
  }
  // A refusal is not remembered either.
  testing::WriteBytes(path, original);
  EXPECT_EQ(
      CodeSignatureValidator::validateStaticCode(path, kRequirement, true),
      kIdentity);
}

// The same for live processes, as a connection checks its peer: a process
// started from a changed copy is refused after the original has passed.
TEST_F(RepeatedValidationTest, ChangedProgramOfALaterProcessIsRefused) {
  const std::string good =
      signedProgram("good", &testing::DevelopmentSigner(), kIdentifier);
  auto bytes = testing::ReadBytes(good);
  bytes[200] ^= 0x01;
  const std::string changed = (directory_ / "changed").string();
  testing::WriteBytes(changed, bytes);
  std::filesystem::permissions(changed, std::filesystem::perms::owner_all);

  auto validate = [](const std::string& program) {
    auto child =
        security::testing::ChildProcess::Start(program, {"60"}, std::nullopt);
    EXPECT_TRUE(child.has_value()) << program;
    if (!child) return CodeSignatureValidator::Result();
    auto token = security::AuditTokenForPid(child->pid());
    EXPECT_TRUE(token.has_value());
    return CodeSignatureValidator::validateGuest(
        token.value_or(security::AuditToken{}), kRequirement, true, true);
  };
  EXPECT_EQ(validate(good), kIdentity);
  EXPECT_EQ(validate(changed),
            std::unexpected(Status("SecCodeCheckValidity", -67061)));
  EXPECT_EQ(validate(good), kIdentity);
}

// Entries are found by their exact bytes only, and the oldest goes first.
TEST(VerifiedSignaturesTest, ExactBytesAndBoundedSize) {
  security::VerifiedSignatures signatures(2);
  auto entry = [](std::uint64_t flags) {
    security::VerifiedSignature verified;
    verified.contents.directory.flags = flags;
    return std::make_shared<const security::VerifiedSignature>(verified);
  };
  const std::vector<std::uint8_t> a = {1, 2, 3}, b = {1, 2, 4}, c = {1, 2};
  signatures.insert(a, entry(1));
  EXPECT_EQ(signatures.find(a)->contents.directory.flags, 1u);
  EXPECT_EQ(signatures.find(b), nullptr);
  EXPECT_EQ(signatures.find(c), nullptr);

  signatures.insert(a, entry(2));  // replaces, takes no second place
  signatures.insert(b, entry(3));
  EXPECT_EQ(signatures.find(a)->contents.directory.flags, 2u);
  signatures.insert(c, entry(4));
  EXPECT_EQ(signatures.find(a), nullptr);
  EXPECT_EQ(signatures.find(b)->contents.directory.flags, 3u);
  EXPECT_EQ(signatures.find(c)->contents.directory.flags, 4u);
}

// The validity of a PEM certificate, in seconds since the epoch.
std::pair<std::int64_t, std::int64_t> ValidityOf(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  std::tm before{}, after{};
  EXPECT_TRUE(certificate &&
              ASN1_TIME_to_tm(X509_get0_notBefore(certificate), &before) &&
              ASN1_TIME_to_tm(X509_get0_notAfter(certificate), &after));
  X509_free(certificate);
  return {::timegm(&before), ::timegm(&after)};
}

// The window kept for a verified chain is where all its certificates are
// valid: the latest start and the earliest end of the leaf and the anchor.
TEST_F(RepeatedValidationTest, ValidityWindowIsTheChainsIntersection) {
  const auto leaf =
      IssueTestSigningCertificate(testing::DevelopmentAuthority(), {kTeam});
  const auto bytes =
      testing::ReadBytes(signedProgram("leaf", &leaf, kIdentifier));
  auto signature = security::Signature::Read(bytes);
  ASSERT_TRUE(signature.has_value());
  auto window = signature->verifySigner(security::TrustAnchor::BuiltIn());
  ASSERT_TRUE(window.has_value());

  const auto [leaf_from, leaf_until] = ValidityOf(leaf.certificatePEM);
  const auto [ca_from, ca_until] =
      ValidityOf(testing::DevelopmentAuthority().certificatePEM);
  EXPECT_EQ(window->notBefore, std::max(leaf_from, ca_from));
  EXPECT_EQ(window->notAfter, std::min(leaf_until, ca_until));
  EXPECT_TRUE(window->contains(std::time(nullptr)));
  EXPECT_FALSE(window->contains(window->notAfter + 1));
  EXPECT_FALSE(window->contains(window->notBefore - 1));
}

}  // namespace
}  // namespace quendle
