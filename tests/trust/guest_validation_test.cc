#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "build_settings.h"
#include "platform/security/security.h"
#include "tests/support/child_process.h"
#include "tests/trust/signing_fixture.h"
#include "trust/code_signature_validator.h"

namespace quendle {
namespace {

using security::AuditToken;
using security::testing::ChildProcess;
using E = CodeSignatureError;
namespace testing = ::quendle::testing;

using testing::kIdentifier;
using testing::kRequirement;
using testing::kTeam;
using testing::Status;
constexpr std::uint32_t kNobody = 65534;

class GuestValidationTest : public testing::SigningTest {
 protected:
  ChildProcess start(const std::string& program,
                     std::optional<std::uint32_t> user = std::nullopt) {
    auto child = ChildProcess::Start(program, {"60"}, user);
    EXPECT_TRUE(child.has_value()) << program;
    return *std::move(child);
  }

  AuditToken tokenOf(const ChildProcess& child) {
    auto token = security::AuditTokenForPid(child.pid());
    EXPECT_TRUE(token.has_value());
    return token.value_or(AuditToken{});
  }
};

TEST_F(GuestValidationTest, ValidatesALiveSignedProcessByItsToken) {
  ChildProcess child =
      start(signedProgram("agent", &testing::DevelopmentSigner(), kIdentifier));
  const AuditToken token = tokenOf(child);
  EXPECT_EQ(security::AuditTokenToPid(token),
            static_cast<std::uint32_t>(child.pid()));
  EXPECT_EQ(security::AuditTokenToEuid(token), ::geteuid());
  EXPECT_EQ(
      CodeSignatureValidator::validateGuest(token, kRequirement, true, true),
      (CodeIdentity{kIdentifier, kTeam, true}));

  // The running program is what counts, not what is at its path now.
  ChildProcess unsigned_child = start(testing::kProgram);
  EXPECT_EQ(CodeSignatureValidator::validateGuest(tokenOf(unsigned_child),
                                                  kRequirement, false, true),
            std::unexpected(Status("SecCodeCheckValidity", -67062)));
}

TEST_F(GuestValidationTest, AllZeroTokenIsRefusedFirst) {
  const CodeRequirement uncompilable{{}, ""};
  for (bool same_uid : {false, true}) {
    EXPECT_EQ(CodeSignatureValidator::validateGuest(AuditToken{}, uncompilable,
                                                    true, same_uid),
              std::unexpected(E(E::emptyAuditToken{})));
  }
}

TEST_F(GuestValidationTest, AnotherUsersProcess) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting another user needs root";
  ChildProcess child =
      start(signedProgram("agent", &testing::DevelopmentSigner(), kIdentifier),
            kNobody);
  const AuditToken token = tokenOf(child);
  EXPECT_EQ(security::AuditTokenToEuid(token), kNobody);
  // Refused before the process is looked at, whatever the requirement.
  EXPECT_EQ(CodeSignatureValidator::validateGuest(
                token, CodeRequirement{{}, ""}, true, true),
            std::unexpected(E(E::unexpectedUID{0, kNobody})));
  EXPECT_EQ(
      CodeSignatureValidator::validateGuest(token, kRequirement, true, false),
      (CodeIdentity{kIdentifier, kTeam, true}));
}

TEST_F(GuestValidationTest, TokenOfAnEndedOrReusedProcessNamesNoCode) {
  ChildProcess child =
      start(signedProgram("agent", &testing::DevelopmentSigner(), kIdentifier));
  AuditToken token = tokenOf(child);

  AuditToken other_start = token;
  other_start.val[7] ^= 1;  // the same pid, started at another time
  EXPECT_EQ(CodeSignatureValidator::validateGuest(other_start, kRequirement,
                                                  true, true),
            std::unexpected(Status("SecCodeCopyGuestWithAttributes", -67065)));

  auto guest = security::CodeCopyGuestWithAuditToken(token);
  ASSERT_TRUE(guest.has_value());
  child.stop();
  EXPECT_EQ(security::CodeCheckValidity(*guest, nullptr),
            security::errSecCSNoSuchCode);
  EXPECT_EQ(
      CodeSignatureValidator::validateGuest(token, kRequirement, true, true),
      std::unexpected(Status("SecCodeCopyGuestWithAttributes", -67065)));
}

TEST_F(GuestValidationTest, SocketPeerTokenMatchesTheProcessToken) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  auto peer = security::AuditTokenForSocketPeer(fds[0]);
  auto own = security::AuditTokenForPid(::getpid());
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_TRUE(peer.has_value());
  EXPECT_EQ(peer, own);
  EXPECT_EQ(security::AuditTokenForSocketPeer(-1).error(),
            security::errSecParam);
}

}  // namespace
}  // namespace quendle
