#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "build_settings.h"
#include "platform/security/process_files.h"
#include "platform/security/security.h"
#include "tests/support/child_process.h"
#include "tests/support/foreign_code.h"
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

// While it lives, this process may open only `spare` more descriptors.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(int spare) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    const int lowest_free = ::dup(0);
    ::close(lowest_free);
    rlimit limit = saved_;
    limit.rlim_cur = static_cast<rlim_t>(lowest_free + spare);
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

// The state letter of a process in /proc/PID/stat, or 0.
char ProcessState(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), {});
  const std::size_t paren = text.rfind(')');
  return paren == std::string::npos || paren + 2 >= text.size()
             ? 0
             : text[paren + 2];
}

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

// Out of descriptors, the code cannot be examined: that is this process's
// failure, never a verdict on the code.
TEST_F(GuestValidationTest, RunningOutOfDescriptorsIsNoVerdictOnTheCode) {
#ifdef __SANITIZE_ADDRESS__
  // The sanitizer build checks dynamic types too, and that check needs a
  // descriptor of its own (a pipe to probe memory): starved, it reports
  // false faults. The plain build runs this test.
  GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
#endif
  ChildProcess child =
      start(signedProgram("agent", &testing::DevelopmentSigner(), kIdentifier));
  const AuditToken token = tokenOf(child);
  auto requirement = kRequirement.compiled();
  ASSERT_TRUE(requirement.has_value());
  // One whole check first, so that what is done once per process (the
  // sanitizers' first look at a type, which itself needs descriptors) is
  // not done under the limit.
  ASSERT_EQ(
      CodeSignatureValidator::validateGuest(token, kRequirement, true, true),
      (CodeIdentity{kIdentifier, kTeam, true}));
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  const security::OSStatus kOutOfDescriptors = security::ErrnoStatus(EMFILE);
  {
    DescriptorLimit none(0);
    EXPECT_EQ(security::AuditTokenForPid(child.pid()).error(),
              kOutOfDescriptors);
    EXPECT_EQ(security::AuditTokenForSocketPeer(fds[0]).error(),
              kOutOfDescriptors);
  }
  // Each step of the check opens a descriptor or two; with a few to spare
  // one of them fails, and then only for want of a descriptor.
  int failed = 0;
  for (int spare = 0; spare <= 4; ++spare) {
    DescriptorLimit limit(spare);
    auto guest = security::CodeCopyGuestWithAuditToken(token);
    const security::OSStatus status =
        guest ? security::CodeCheckValidity(*guest, *requirement)
              : guest.error();
    if (status == security::errSecSuccess) continue;
    ++failed;
    EXPECT_EQ(status, kOutOfDescriptors) << spare << " to spare";
    EXPECT_TRUE(security::IsExaminationFailure(status));
  }
  EXPECT_GT(failed, 0);
  ::close(fds[0]);
  ::close(fds[1]);
  // With descriptors again, the same process passes.
  EXPECT_EQ(
      CodeSignatureValidator::validateGuest(token, kRequirement, true, true),
      (CodeIdentity{kIdentifier, kTeam, true}));
}

// What a process reads of itself once (its own pid namespace) may first be
// wanted while it is out of descriptors, as when its connections are checked
// side by side: the shortage is no verdict then, nor on any later check.
// Run in a process of its own, which has not read it yet.
TEST_F(GuestValidationTest, AShortageAtTheFirstCheckIsNotRemembered) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ChildProcess child =
      start(signedProgram("agent", &testing::DevelopmentSigner(), kIdentifier));
  const AuditToken token = tokenOf(child);
  auto requirement = kRequirement.compiled();
  ASSERT_TRUE(requirement.has_value());
  auto firstChecks = [&] {
    bool starved;
    {
      DescriptorLimit none(0);
      starved = security::OwnPidNamespaceDepth().error() ==
                security::ErrnoStatus(EMFILE);
    }
    auto guest = security::CodeCopyGuestWithAuditToken(token);
    const bool passes =
        guest && security::CodeCheckValidity(*guest, *requirement) ==
                     security::errSecSuccess;
    ::kill(child.pid(), SIGKILL);  // it shares the stream the test reads
    std::_Exit(starved && passes ? 0 : 1);
  };
  EXPECT_EXIT(firstChecks(), ::testing::ExitedWithCode(0), "");
}

// A process that has exited but is not yet reaped still has its pid and
// start time; its executable is gone. It has ended, it is not invalid.
TEST_F(GuestValidationTest, AProcessThatExitedIsGoneNotInvalid) {
  ChildProcess child =
      start(signedProgram("agent", &testing::DevelopmentSigner(), kIdentifier));
  const AuditToken token = tokenOf(child);
  ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ProcessState(child.pid()) != 'Z' &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(ProcessState(child.pid()), 'Z');
  EXPECT_EQ(
      CodeSignatureValidator::validateGuest(token, kRequirement, true, true),
      std::unexpected(Status("SecCodeCopyGuestWithAttributes", -67065)));
}

// Waits until process `pid` has `path` in its memory map.
bool WaitUntilMapped(int pid, const std::string& path) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string text((std::istreambuf_iterator<char>(maps)), {});
    if (text.find(path) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// Code preloaded into a hardened program is refused, though the file that
// runs is the signed one; the same program without it passes, and code
// signed without the hardened runtime is not held to it.
TEST_F(GuestValidationTest, HardenedCodeRunsOnlyItselfAndTheSystem) {
  const std::string foreign =
      security::testing::ForeignCodeIn(directory_.string());
  ASSERT_FALSE(foreign.empty());
  const std::string hardened =
      signedProgram("hardened", &testing::DevelopmentSigner(), kIdentifier);
  const std::string plain =
      signedProgram("plain", &testing::DevelopmentSigner(), kIdentifier, 0);
  auto preloaded = [&](const std::string& program) {
    auto child = ChildProcess::Start(program, {"60"}, std::nullopt,
                                     {"LD_PRELOAD=" + foreign});
    EXPECT_TRUE(child.has_value()) << program;
    EXPECT_TRUE(WaitUntilMapped(child->pid(), foreign));
    return *std::move(child);
  };

  ChildProcess intruded = preloaded(hardened);
  EXPECT_EQ(CodeSignatureValidator::validateGuest(tokenOf(intruded),
                                                  kRequirement, true, true),
            std::unexpected(Status("SecCodeCheckValidity", -67063)));
  ChildProcess clean = start(hardened);
  EXPECT_EQ(CodeSignatureValidator::validateGuest(tokenOf(clean), kRequirement,
                                                  true, true),
            (CodeIdentity{kIdentifier, kTeam, true}));
  ChildProcess not_hardened = preloaded(plain);
  EXPECT_EQ(CodeSignatureValidator::validateGuest(tokenOf(not_hardened),
                                                  kRequirement, false, true),
            (CodeIdentity{kIdentifier, kTeam, false}));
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
