/*
 * Signs small programs with certificates made for the test, damages some of them, and checks which
 * verdict the validator gives on the files. The path taken is open the file, check signature and
 * requirement, read the identity, then compare that identity once more in enforce(). Expected
 * results name the failing step as well as its status, so a change in the order of the steps
 * breaks these tests even where the program is still refused. One test calls the platform check
 * directly from several threads.
 */
#include "trust/code_signature_validator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "build_settings.h"
#include "platform/security/security.h"
#include "platform/security/signature_format.h"
#include "tests/trust/signing_fixture.h"

namespace quendle {

// Gives the tests a way to call enforce() with an identity of their own choosing. It stands
// outside the unnamed namespace because a type declared inside would be a different one from any
// quendle type a header can name as a friend.
struct CodeSignatureValidatorTestAccess {
  static std::expected<void, CodeSignatureError> enforce(
      const CodeIdentity& identity, const CodeRequirement& requirement,
      bool requireHardenedRuntime) {
    return CodeSignatureValidator::enforce(identity, requirement,
                                           requireHardenedRuntime);
  }
};

namespace {

using security::testing::IssueTestSigningCertificate;
using security::testing::MakeTestAuthority;
using E = CodeSignatureError;
namespace testing = ::quendle::testing;

using testing::kIdentifier;
using testing::kRequirement;
using testing::kTeam;
using testing::Status;

class CodeSignatureValidatorTest : public testing::SigningTest {};

// Every way a program on disk can fail, each with the error of the step
// that refuses it first.
TEST_F(CodeSignatureValidatorTest, StaticCodeCases) {
  const auto wrong_team = IssueTestSigningCertificate(
      testing::DevelopmentAuthority(), {"WRONGTEAM1"});
  const auto no_team =
      IssueTestSigningCertificate(testing::DevelopmentAuthority(), {});
  const auto two_teams = IssueTestSigningCertificate(
      testing::DevelopmentAuthority(), {kTeam, "OTHERTEAM1"});
  // Authority and team are the right ones, so only the missing code signing use can cause the
  // refusal.
  const auto mail_only = IssueTestSigningCertificate(
      testing::DevelopmentAuthority(), {kTeam}, /*codeSigning=*/false);
  // The leaf below names the expected team, which shows that a matching name counts for nothing
  // under another authority.
  const auto stranger_ca = MakeTestAuthority("Not The Anchor");
  const auto stranger = IssueTestSigningCertificate(stranger_ca, {kTeam});
  const auto& dev = testing::DevelopmentSigner();

  const std::string good = signedProgram("good", &dev, kIdentifier);
  const std::string soft =
      signedProgram("soft", &dev, kIdentifier, /*flags=*/0);

  // One flipped bit near the start leaves the length and the end of the file alone. The signature
  // is still found and read, so this case gets a status of its own, -67061, unlike the two cuts
  // that follow.
  const std::string changed = signedProgram("changed", &dev, kIdentifier);
  auto bytes = testing::ReadBytes(changed);
  bytes[100] ^= 0x01;
  testing::WriteBytes(changed, bytes);

  // Cut inside the signature, the trailer kept: the blob no longer parses.
  const std::string cut = signedProgram("cut", &dev, kIdentifier);
  bytes = testing::ReadBytes(cut);
  const std::size_t trailer = security::kSignatureTrailerSize;
  // Removes the 40 bytes just in front of the trailer. The signature must be longer than that, or
  // the cut would reach into the program itself.
  bytes.erase(bytes.end() - trailer - 40, bytes.end() - trailer);
  testing::WriteBytes(cut, bytes);
  // Cut at the end: without its trailer the file reads as unsigned.
  const std::string truncated = signedProgram("truncated", &dev, kIdentifier);
  std::filesystem::resize_file(truncated,
                               std::filesystem::file_size(truncated) - 10);

  const CodeIdentity identity{kIdentifier, kTeam, true};
  struct Case {
    std::string name;
    std::string path;
    bool requireHardenedRuntime;
    // Holds either the identity or the error, so one comparison covers accepted and refused
    // programs and also checks the details.
    CodeSignatureValidator::Result expected;
  };
  // A wrong or absent team is reported by the platform as -67050, not as unexpectedTeam, because
  // the requirement is evaluated before the validator's own comparison. The case without hardened
  // runtime therefore needs the right identifier and team, or an earlier step would answer for it.
  // The same file passes once the runtime is not required, and its identity then says false.
  const Case cases[] = {
      {"development chain", good, true, identity},
      {"wrong identifier", signedProgram("id", &dev, "app.quendle.Other"), true,
       std::unexpected(Status("SecStaticCodeCheckValidity", -67050))},
      {"wrong team", signedProgram("team", &wrong_team, kIdentifier), true,
       std::unexpected(Status("SecStaticCodeCheckValidity", -67050))},
      {"no team", signedProgram("noteam", &no_team, kIdentifier), true,
       std::unexpected(Status("SecStaticCodeCheckValidity", -67050))},
      {"no hardened runtime", soft, true,
       std::unexpected(E(E::hardenedRuntimeMissing{}))},
      {"no hardened runtime, not required", soft, false,
       CodeIdentity{kIdentifier, kTeam, false}},
      {"CA that is not the anchor",
       signedProgram("stranger", &stranger, kIdentifier), true,
       std::unexpected(Status("SecStaticCodeCheckValidity", -67045))},
      {"leaf not for code signing",
       signedProgram("mail", &mail_only, kIdentifier), true,
       std::unexpected(Status("SecStaticCodeCheckValidity", -67045))},
      {"one byte changed", changed, true,
       std::unexpected(Status("SecStaticCodeCheckValidity", -67061))},
      {"unsigned", signedProgram("unsigned", nullptr, ""), true,
       std::unexpected(Status("SecStaticCodeCheckValidity", -67062))},
      {"signature cut short", cut, true,
       std::unexpected(Status("SecStaticCodeCheckValidity", -67049))},
      {"trailer cut off", truncated, true,
       std::unexpected(Status("SecStaticCodeCheckValidity", -67062))},
      // The platform matches any OU of the leaf; the team of such a leaf is
      // ambiguous, so the identity names none and the team check refuses.
      {"two OUs", signedProgram("twoteams", &two_teams, kIdentifier), true,
       std::unexpected(E(E::unexpectedTeam{kTeam, std::nullopt}))},
      {"no such file", (directory_ / "missing").string(), true,
       std::unexpected(Status("SecStaticCodeCreateWithPath", -67068))},
      {"a folder", directory_.string(), true,
       std::unexpected(Status("SecStaticCodeCreateWithPath", -67049))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodeSignatureValidator::validateStaticCode(
                  c.path, kRequirement, c.requireHardenedRuntime),
              c.expected)
        << c.name;
  }
  // The overload taking a URL must reach the same result as the one taking a path.
  EXPECT_EQ(CodeSignatureValidator::validateStaticCode(
                foundation::FileURL(good, false), kRequirement, true),
            identity);
}

TEST_F(CodeSignatureValidatorTest, RequirementIsCompiledAfterTheCodeIsFound) {
  // Without identifiers the requirement does not compile, so two failures can compete. A real file
  // brings out the requirement error; a missing file hides it behind its own. Compiling first
  // would turn the second result into invalidRequirement.
  const CodeRequirement uncompilable{{}, kTeam};
  const std::string good =
      signedProgram("good", &testing::DevelopmentSigner(), kIdentifier);
  EXPECT_EQ(
      CodeSignatureValidator::validateStaticCode(good, uncompilable, false),
      std::unexpected(E(E::invalidRequirement{})));
  EXPECT_EQ(CodeSignatureValidator::validateStaticCode(
                (directory_ / "missing").string(), uncompilable, false),
            std::unexpected(Status("SecStaticCodeCreateWithPath", -67068)));
}

TEST_F(CodeSignatureValidatorTest, AnyListedIdentifierIsAccepted) {
  // Signed under the second name in the list, so a comparison with the first entry alone would
  // fail.
  const std::string good = signedProgram("good", &testing::DevelopmentSigner(),
                                         "second", /*flags=*/0);
  EXPECT_EQ(CodeSignatureValidator::validateStaticCode(
                good, CodeRequirement{{"first", "second"}, kTeam}, false),
            (CodeIdentity{"second", kTeam, false}));
}

TEST_F(CodeSignatureValidatorTest, SigningIdentityReadsWithoutChecking) {
  // Unknown authority and no team: validation would refuse this program, yet its identity can be
  // read. What signingIdentity() returns is a claim until a validity check has passed.
  const auto stranger =
      IssueTestSigningCertificate(MakeTestAuthority("Stranger"), {});
  const std::string foreign = signedProgram("foreign", &stranger, "x.y", 0);
  auto code = security::StaticCodeCreateWithPath(foreign);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(CodeSignatureValidator::signingIdentity(*code),
            (CodeIdentity{"x.y", std::nullopt, false}));

  // An unsigned file still opens as a code object; the lack of an identifier shows only when the
  // identity is read.
  code = security::StaticCodeCreateWithPath(
      signedProgram("unsigned", nullptr, ""));
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(CodeSignatureValidator::signingIdentity(*code),
            std::unexpected(E(E::identityMissing{})));

  const std::string cut =
      signedProgram("cut", &testing::DevelopmentSigner(), kIdentifier);
  auto bytes = testing::ReadBytes(cut);
  // Takes out one byte, the last before the trailer. Opening the file still succeeds, and the
  // damage surfaces when the signing information is read.
  bytes.erase(bytes.end() - security::kSignatureTrailerSize - 1);
  testing::WriteBytes(cut, bytes);
  code = security::StaticCodeCreateWithPath(cut);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(CodeSignatureValidator::signingIdentity(*code),
            std::unexpected(Status("SecCodeCopySigningInformation", -67049)));
}

// The platform has accepted these identities already; the second layer
// still compares them itself, as canonically equivalent texts.
TEST_F(CodeSignatureValidatorTest, EnforceOnIdentitiesFromRealSignatures) {
  const std::string path = signedProgram("good", &testing::DevelopmentSigner(),
                                         "caf\u00e9", /*flags=*/0);
  auto code = security::StaticCodeCreateWithPath(path);
  ASSERT_TRUE(code.has_value());
  auto identity = CodeSignatureValidator::signingIdentity(*code);
  ASSERT_TRUE(identity.has_value());

  using Access = CodeSignatureValidatorTestAccess;
  // In UTF-8 the signed name is 5 bytes long and this one 6, as the accent is a separate code
  // point here. A comparison of bytes would refuse it.
  EXPECT_TRUE(Access::enforce(*identity, {{"cafe\u0301"}, kTeam}, false));
  // The program was signed without the hardened runtime, so this call has two faults and the next
  // one too. The answers fix the order: identifier first, then team, then runtime, which is
  // reported only when both others match.
  EXPECT_EQ(Access::enforce(*identity, {{"other", "more"}, kTeam}, true),
            std::unexpected(
                E(E::unexpectedIdentity{{"other", "more"}, "caf\u00e9"})));
  EXPECT_EQ(Access::enforce(*identity, {{"caf\u00e9"}, "ANOTHERTEAM"}, true),
            std::unexpected(E(E::unexpectedTeam{"ANOTHERTEAM", kTeam})));
  EXPECT_EQ(Access::enforce(*identity, {{"caf\u00e9"}, kTeam}, true),
            std::unexpected(E(E::hardenedRuntimeMissing{})));

  // A copy with the team removed stands for a signature that names none. The runtime is missing as
  // well, but the team is compared first.
  CodeIdentity no_team = *identity;
  no_team.teamIdentifier.reset();
  const auto refused = Access::enforce(no_team, {{"caf\u00e9"}, kTeam}, true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().description(),
            "team identifier none does not match " + kTeam);
}

// One code object may be checked from several threads at once.
TEST_F(CodeSignatureValidatorTest, SharedCodeObjectAcrossThreads) {
  auto code = security::StaticCodeCreateWithPath(
      signedProgram("shared", &testing::DevelopmentSigner(), kIdentifier));
  auto requirement = kRequirement.compiled();
  ASSERT_TRUE(code && requirement);
  // Starts at -1, which is not the success status, so a thread that never stored a result counts
  // as a failure.
  std::vector<security::OSStatus> results(8, -1);
  std::vector<std::thread> threads;
  for (auto& result : results) {
    // Each thread writes to its own element, so no lock is needed. The vector must not be resized
    // while they run, as that would move the elements.
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        result = security::StaticCodeCheckValidity(*code, *requirement);
        // Stops at the first failure, since a later round that succeeds would overwrite it.
        if (result != security::errSecSuccess) return;
      }
    });
  }
  // Joining comes before reading: it makes the results visible here and keeps the shared code and
  // requirement alive until the last check is done.
  for (auto& thread : threads) thread.join();
  for (const auto result : results) EXPECT_EQ(result, security::errSecSuccess);
}

TEST_F(CodeSignatureValidatorTest, SelfIsTheExecutableOnDisk) {
  // The test program itself is not signed.
  EXPECT_EQ(CodeSignatureValidator::validateSelf(kRequirement, false),
            std::unexpected(Status("SecStaticCodeCheckValidity", -67062)));
}

TEST_F(CodeSignatureValidatorTest, ResigningReplacesTheOldSignature) {
  const std::string path =
      signedProgram("twice", &testing::DevelopmentSigner(), "first");
  const auto once = std::filesystem::file_size(path);
  security::SigningRequest request;
  request.identifier = kIdentifier;
  request.flags = testing::kHardened;
  request.certificatePEM = testing::DevelopmentSigner().certificatePEM;
  request.keyPEM = testing::DevelopmentSigner().keyPEM;
  ASSERT_TRUE(security::SignFile(path, request).has_value());
  // The new identifier may be longer than the old one, hence the allowance of 64 bytes. A second
  // signature appended behind the first, with its own certificate, would take more.
  EXPECT_LT(std::filesystem::file_size(path), once + 64);
  EXPECT_EQ(
      CodeSignatureValidator::validateStaticCode(path, kRequirement, true),
      (CodeIdentity{kIdentifier, kTeam, true}));
  // Signing over a damaged signature is refused.
  auto bytes = testing::ReadBytes(path);
  bytes.erase(bytes.end() - security::kSignatureTrailerSize - 1);
  testing::WriteBytes(path, bytes);
  // The same request succeeded a moment ago, so only the damaged file can be the reason.
  EXPECT_FALSE(security::SignFile(path, request).has_value());
}

}  // namespace
}  // namespace quendle
