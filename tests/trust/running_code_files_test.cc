#include "platform/security/running_code_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/security/security.h"
#include "tests/support/child_process.h"
#include "tests/trust/signing_fixture.h"
#include "trust/code_signature_validator.h"

namespace quendle {
namespace {

using security::AuditToken;
using security::CodeFile;
using security::RunningCodeFiles;
using security::testing::ChildProcess;
namespace testing = ::quendle::testing;

constexpr RunningCodeFiles::Condition kYes = [] { return true; };
constexpr RunningCodeFiles::Condition kNo = [] { return false; };

AuditToken Token(std::uint32_t pid, std::uint32_t startTime) {
  AuditToken token;
  token.val[5] = pid;
  token.val[7] = startTime;
  return token;
}

// A file read through the cache with a reader that counts its calls.
class RunningCodeFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = std::filesystem::temp_directory_path() /
            ("quendle-running-code-" + std::to_string(::getpid()));
    write("first contents");
  }
  void TearDown() override { std::filesystem::remove(path_); }

  void write(const std::string& contents) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << contents;
  }

  RunningCodeFiles::Reader countingReader() {
    return [this](int fd) -> std::expected<CodeFile, security::OSStatus> {
      ++reads_;
      return security::ReadCodeFile(fd);
    };
  }

  // Reads the file as the executable of `token`.
  void read(RunningCodeFiles& files, const AuditToken& token) {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(files.read(token, fd).has_value());
    ::close(fd);
  }

  std::filesystem::path path_;
  int reads_ = 0;
};

TEST_F(RunningCodeFilesTest, ReadsOncePerProcessAndFile) {
  RunningCodeFiles files(kYes, countingReader());
  read(files, Token(100, 7));
  read(files, Token(100, 7));
  EXPECT_EQ(reads_, 1);

  // A new process at the same pid has another start time.
  read(files, Token(100, 8));
  EXPECT_EQ(reads_, 2);
  // Another process running the same file.
  read(files, Token(101, 7));
  EXPECT_EQ(reads_, 3);
}

TEST_F(RunningCodeFilesTest, AChangedOrReplacedFileIsReadAgain) {
  RunningCodeFiles files(kYes, countingReader());
  read(files, Token(100, 7));

  // Same size, new contents: the change time moves.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  write("other contents");
  read(files, Token(100, 7));
  EXPECT_EQ(reads_, 2);

  // Another file at the same path (a new inode), as after a re-install.
  const std::filesystem::path other = path_.string() + ".new";
  std::ofstream(other, std::ios::binary) << "other contents";
  std::filesystem::rename(other, path_);
  read(files, Token(100, 7));
  EXPECT_EQ(reads_, 3);
  read(files, Token(100, 7));
  EXPECT_EQ(reads_, 3);
}

TEST_F(RunningCodeFilesTest, ReadsEveryTimeWhereRunningCodeCanBeWritten) {
  RunningCodeFiles files(kNo, countingReader());
  read(files, Token(100, 7));
  read(files, Token(100, 7));
  EXPECT_EQ(reads_, 2);
}

TEST_F(RunningCodeFilesTest, FailedReadsAreNotRemembered) {
  RunningCodeFiles files(
      kYes, [this](int) -> std::expected<CodeFile, security::OSStatus> {
        ++reads_;
        return std::unexpected(security::errSecCSBadObjectFormat);
      });
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(files.read(Token(100, 7), fd).has_value());
  EXPECT_FALSE(files.read(Token(100, 7), fd).has_value());
  ::close(fd);
  EXPECT_EQ(reads_, 2);
}

// Live processes through the process-wide cache, which remembers only where
// this kernel refuses writes to running executables.
class RunningCodeProcessTest : public testing::SigningTest {
 protected:
  void SetUp() override {
    testing::SigningTest::SetUp();
    if (!security::RunningExecutablesAreWriteProtected()) {
      GTEST_SKIP() << "running executables can be written here: no cache";
    }
  }

  static AuditToken tokenOf(int pid) {
    auto token = security::AuditTokenForPid(pid);
    EXPECT_TRUE(token.has_value());
    return token.value_or(AuditToken{});
  }

  static std::expected<CodeIdentity, CodeSignatureError> validate(
      const AuditToken& token) {
    return CodeSignatureValidator::validateGuest(token, testing::kRequirement,
                                                 false, true);
  }

  const CodeIdentity identity_{testing::kIdentifier, testing::kTeam, true};
};

TEST_F(RunningCodeProcessTest, AProcessThatExecutesAnotherProgramIsReadAgain) {
  const std::filesystem::path flag = directory_ / "exec-now";
  const std::string shell =
      signedProgram("agent-shell", &testing::DevelopmentSigner(),
                    testing::kIdentifier, testing::kHardened, "/bin/sh");
  auto child = ChildProcess::Start(
      shell, {"-c", "while [ ! -e '" + flag.string() +
                        "' ]; do sleep 0.01; done; exec /bin/sleep 60"});
  ASSERT_TRUE(child.has_value());
  const AuditToken token = tokenOf(child->pid());
  EXPECT_EQ(validate(token), identity_);
  EXPECT_EQ(validate(token), identity_);

  // Same pid, same start time, now running the unsigned /bin/sleep.
  std::ofstream(flag) << "";
  const std::string exe = "/proc/" + std::to_string(child->pid()) + "/exe";
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::filesystem::read_symlink(exe) != "/bin/sleep" &&
         std::filesystem::read_symlink(exe) != "/usr/bin/sleep" &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(tokenOf(child->pid()), token);
  EXPECT_EQ(validate(token),
            std::unexpected(testing::Status("SecCodeCheckValidity", -67062)));
}

// Signed without the hardened runtime: a hardened process whose executable
// is replaced on disk fails the check of its mappings whatever is
// remembered, and this test is about the file.
TEST_F(RunningCodeProcessTest, AReplacedProgramIsCheckedInItsNewProcess) {
  const std::string path = signedProgram("agent", &testing::DevelopmentSigner(),
                                         testing::kIdentifier, 0);
  const CodeIdentity identity{testing::kIdentifier, testing::kTeam, false};
  auto first = ChildProcess::Start(path, {"60"});
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(validate(tokenOf(first->pid())), identity);

  // Re-installed under the same name, signed for another identifier.
  const std::string replacement = signedProgram(
      "agent.new", &testing::DevelopmentSigner(), "app.example.other", 0);
  std::filesystem::rename(replacement, path);
  auto second = ChildProcess::Start(path, {"60"});
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(validate(tokenOf(second->pid())),
            std::unexpected(testing::Status("SecCodeCheckValidity", -67050)));
  // The first process still runs what was checked.
  EXPECT_EQ(validate(tokenOf(first->pid())), identity);
}

}  // namespace
}  // namespace quendle
