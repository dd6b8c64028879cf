// What a process of the agent's own user can do to the trusted path, with
// real processes: trace the agent, write into its memory, or answer in its
// stead from a pid and user namespace of its own. No such attempt may end
// in a reply that the client trusts and the agent never gave.
//
// Root may trace and write any process, so under root the agent, the
// attacker and the client all run as nobody; otherwise as the current
// user. Under root, and where no agent is installed yet, the agent also
// runs as the package installs it (set-group-ID to a group of its own, at
// the installed path), where the kernel refuses the attempts outright.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "extension/bridge_constants.h"
#include "platform/security/installed_identity.h"
#include "tests/support/temp_folder.h"
#include "tests/transport/agent_process.h"
#include "tests/transport/installed_agent.h"
#include "tests/transport/signed_agents.h"

namespace quendle::testing {
namespace {

constexpr char kPong[] =
    R"({"targets":["safari"],"type":"pong","updaterVersion":"1.0.0"})";
constexpr char kUntrusted[] =
    "updater agent signature is not trusted: agent signing requirement "
    "failed\n";
constexpr char kUnavailable[] =
    "updater agent unavailable: agent connection failed\n";

constexpr uid_t kNobody = 65534;

class SameUserAttackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() == 0) {
      user_ = RunAs{kNobody, kNobody};
      ASSERT_EQ(chown(runtime_.path().c_str(), kNobody, kNobody), 0);
      // The installed agent's own socket is nobody's in every runtime
      // folder: one of these tests at a time, so that no client of one
      // reaches the agent of another.
      lock_ = InstallationLock();
      ASSERT_GE(lock_, 0);
    }
  }
  void TearDown() override {
    installed_.reset();
    if (lock_ >= 0) close(lock_);
  }

  // `command` as the attacking user.
  std::vector<std::string> AsUser(std::vector<std::string> command) const {
    if (!user_) return command;
    std::vector<std::string> wrapped{
        "/usr/bin/setpriv", "--reuid=" + std::to_string(user_->uid),
        "--regid=" + std::to_string(user_->gid), "--clear-groups"};
    wrapped.insert(wrapped.end(), command.begin(), command.end());
    return wrapped;
  }

  std::unique_ptr<AgentProcess> StartAgent(const std::string& path) {
    return AgentProcess::Start(path, {}, runtime_.path(), user_);
  }

  std::string Ping() {
    std::string output;
    RunProgram(AsUser({QUENDLE_TOOL_PATH, "call", "ping"}), runtime_.path(),
               &output);
    return output;
  }

  // quendle-tool call KIND with `options`, as the attacking user.
  std::string Call(const std::string& kind, std::vector<std::string> options) {
    std::vector<std::string> command{QUENDLE_TOOL_PATH, "call", kind,
                                     "--profile", std::string(64, 'a')};
    command.insert(command.end(), options.begin(), options.end());
    std::string output;
    RunProgram(AsUser(command), runtime_.path(), &output);
    return output;
  }

  std::string Attack(const std::string& command, pid_t pid) {
    std::string output;
    RunProgram(AsUser({QUENDLE_ATTACKER_PATH, command, std::to_string(pid)}),
               runtime_.path(), &output);
    return output;
  }

  // The installed agent alone, where it can be set up: against the attacks
  // that follow, only the kernel's word on its own socket stands (a
  // development build's examinable agent is defenceless, as documented).
  bool InstallAgent() {
    installed_ = InstalledAgent::Install(reason_);
    return installed_ != nullptr;
  }

  // The attacker's `command` against the installed agent, run as it is
  // started: with the test's runtime folder and the service's name.
  std::unique_ptr<AgentProcess> StartAttack(
      const std::string& command, std::vector<std::string> more = {}) {
    std::vector<std::string> arguments{command, runtime_.path(),
                                       BridgeConstants::serviceName(),
                                       installed_->path()};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return AgentProcess::Start(QUENDLE_ATTACKER_PATH, arguments,
                               runtime_.path(), user_);
  }

  // The agents to attack: the build's (examinable in a development build)
  // and, where it can be set up, the installed one.
  std::vector<std::string> AgentPaths() {
    std::vector<std::string> paths{Agents().trusted};
    std::string reason;
    installed_ = InstalledAgent::Install(reason);
    if (installed_) {
      paths.push_back(installed_->path());
    } else {
      std::printf("not attacking an installed agent: %s\n", reason.c_str());
    }
    return paths;
  }

  const TempFolder runtime_;
  std::optional<RunAs> user_;
  int lock_ = -1;
  std::unique_ptr<InstalledAgent> installed_;
  std::string reason_;  // why there is none
};

// What the client may say when an attack is under way: the genuine agent's
// reply, or no reply; never one that the agent did not write.
::testing::AssertionResult NoForgery(const std::string& reply) {
  if (reply == kPong || reply == kUntrusted || reply == kUnavailable) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "the client passed on: " << reply;
}

ino_t RunningInode(pid_t pid) {
  struct stat info {};
  const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  return stat(exe.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST_F(SameUserAttackTest, ATracedAgentIsNotTrusted) {
  for (const std::string& path : AgentPaths()) {
    SCOPED_TRACE(path);
    auto agent = StartAgent(path);
    ASSERT_NE(agent, nullptr);
    ASSERT_EQ(Ping(), kPong);
    const std::string result = runtime_.path() + "/attach-result";
    auto tracer = AgentProcess::Start(
        QUENDLE_ATTACKER_PATH, {"attach", std::to_string(agent->pid()), result},
        runtime_.path(), user_);
    ASSERT_NE(tracer, nullptr);
    std::ifstream file(result);
    std::string attached;
    file >> attached;
    if (path == Agents().trusted && security::ExaminableCodeIsTrusted()) {
      EXPECT_EQ(attached, "attached");  // the attack is real
    }
    EXPECT_EQ(Ping(), attached == "attached" ? kUntrusted : kPong);
  }
}

// Writing into an examinable agent's memory cannot be told from outside:
// only an agent that the kernel keeps closed is attacked here.
TEST_F(SameUserAttackTest,
       WritingIntoTheAgentsMemoryNeverChangesATrustedReply) {
  std::vector<std::string> paths = AgentPaths();
  if (security::ExaminableCodeIsTrusted()) paths.erase(paths.begin());
  if (paths.empty()) GTEST_SKIP() << "no agent the kernel keeps closed";
  for (const std::string& path : paths) {
    for (const char* attack : {"write-version", "write-code"}) {
      SCOPED_TRACE(path + ": " + attack);
      auto agent = StartAgent(path);
      ASSERT_NE(agent, nullptr);
      ASSERT_EQ(Ping(), kPong);  // the genuine agent passes
      const std::string outcome = Attack(attack, agent->pid());
      const std::string reply = Ping();
      EXPECT_TRUE(outcome.starts_with("refused")) << outcome;
      EXPECT_TRUE(reply == kPong || reply == kUntrusted) << reply;
    }
  }
}

TEST_F(SameUserAttackTest, AnAnswerFromAnotherPidAndUserNamespaceIsNotTrusted) {
  auto forger = AgentProcess::Start(
      "/usr/bin/unshare",
      {"-Urp", "--fork", QUENDLE_ATTACKER_PATH, "forge", runtime_.path(),
       BridgeConstants::serviceName(), Agents().trusted},
      runtime_.path(), user_);
  if (forger == nullptr) {
    GTEST_SKIP() << "unshare -Urp is not allowed here";
  }
  EXPECT_EQ(Ping(), kUntrusted);
}

// An upgrade puts a new file at the installed path under the running agent.
// Whichever version runs, the kernel vouches that it is an installed one: it
// is trusted throughout, runs the new file once a reply is out, and the new
// program keeps the old one's jobs.
TEST_F(SameUserAttackTest, AnInstalledAgentRunsItsUpgradeAndKeepsItsJobs) {
  std::string reason;
  installed_ = InstalledAgent::Install(reason);
  if (!installed_) GTEST_SKIP() << reason;
  const std::string& path = installed_->path();
  auto agent = StartAgent(path);
  ASSERT_NE(agent, nullptr);
  ASSERT_EQ(Ping(), kPong);
  const std::string request = runtime_.path() + "/check.json";
  std::ofstream(request) << R"({"type":"check","target":"safari"})";
  const std::string accepted = Call("start", {"--request", request});
  const std::size_t at = accepted.find(R"("job":")");
  ASSERT_NE(at, std::string::npos) << accepted;
  const std::string job = accepted.substr(at + 7, 32);
  // Its job ends at once here, whatever PackageKit says.
  std::string finished;
  for (int i = 0; i < 50; ++i) {
    finished = Call("poll", {"--job", job, "--cursor", "0"});
    if (finished.find(R"("finished":true)") != std::string::npos) break;
    usleep(100'000);
  }
  ASSERT_NE(finished.find(R"("finished":true)"), std::string::npos) << finished;
  const ino_t replacement = installed_->replace();
  ASSERT_NE(replacement, 0u);
  // While the new program takes over the socket a connection may fail:
  // never an untrusted agent.
  const std::string exe = "/proc/" + std::to_string(agent->pid()) + "/exe";
  struct stat running {};
  std::string reply;
  for (int i = 0; i < 50; ++i) {
    reply = Ping();
    EXPECT_TRUE(reply == kPong ||
                reply.starts_with("updater agent unavailable"))
        << reply;
    if (reply == kPong && stat(exe.c_str(), &running) == 0 &&
        running.st_ino == replacement) {
      break;
    }
    usleep(100'000);
  }
  EXPECT_EQ(running.st_ino, replacement) << "the agent runs the old file";
  EXPECT_EQ(reply, kPong);
  EXPECT_EQ(Call("poll", {"--job", job, "--cursor", "0"}), finished);
}

// A process binds the service's socket before the agent, takes the
// client, writes all of a forged reply but its last bytes, and becomes the
// signed agent, whose "ready" ends the frame: when the client reads, pid
// and start time are the agent's. The installed agent answers only on its
// own socket, where this writer can never be.
TEST_F(SameUserAttackTest, AFrameThatTheAgentEndsByExecIsNotTrusted) {
  if (!InstallAgent()) GTEST_SKIP() << reason_;
  auto attacker = StartAttack("exec-listener");
  ASSERT_NE(attacker, nullptr);
  EXPECT_TRUE(NoForgery(Ping()));
}

// The client is the user's own process, so a process of the user may stop
// it, put a whole forged reply in its socket, become the signed agent (or
// have one take its pid), and let it go on.
TEST_F(SameUserAttackTest, AReplyWrittenWhileTheClientWasStoppedIsNotTrusted) {
  if (!InstallAgent()) GTEST_SKIP() << reason_;
  auto attacker = StartAttack("stop-host");
  ASSERT_NE(attacker, nullptr);
  EXPECT_TRUE(NoForgery(Ping()));
}

// The signed agent started as its previous program would start it, with a
// socket pair whose holder writes forged jobs and then becomes the signed
// agent itself: judged after reading, the holder passes. Judged by who made
// the pair before a byte is read, it does not.
TEST_F(SameUserAttackTest, JobsHandedOverByAnotherProgramAreNeverServed) {
  if (!InstallAgent()) GTEST_SKIP() << reason_;
  const std::string job = "0123456789abcdef0123456789abcdef";
  const std::string state =
      R"({"jobs":{"jobs":[{"job":")" + job + R"(","profile":")" +
      std::string(64, 'a') +
      R"(","first":0,"finished":true,"finishedAt":NOW,"messages":[)"
      R"({"type":"check","target":"safari","hasUpdate":true,)"
      R"("recovered":false,"latestVersion":"99.0.0"},)"
      R"({"type":"done","target":"safari","toVersion":"99.0.0",)"
      R"("reloadRecommended":false}]}]}})";
  auto attacker = StartAttack("forge-handover", {state});
  ASSERT_NE(attacker, nullptr);
  std::string reply;
  for (int i = 0; i < 50; ++i) {
    reply = Call("poll", {"--job", job, "--cursor", "0"});
    if (!reply.starts_with("updater agent unavailable")) break;
    usleep(100'000);
  }
  EXPECT_NE(reply.find("JOB_NOT_FOUND"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("99.0.0"), std::string::npos) << reply;
}

// Started with an environment that just fits the kernel's limit, an agent
// whose hand-over passed the environment on could not execute its new
// file, and served on as the replaced program. It now hands over with
// what it needs alone, and a replaced program answers nobody.
TEST_F(SameUserAttackTest, AReplacedAgentNeverAnswersAndHandsOverThoughPadded) {
  if (!InstallAgent()) GTEST_SKIP() << reason_;
  const std::string& path = installed_->path();
  auto agent = AgentProcess::Start(QUENDLE_ATTACKER_PATH,
                                   {"padded-exec", path, "--idle-exit", "60"},
                                   runtime_.path(), user_);
  ASSERT_NE(agent, nullptr);
  ASSERT_EQ(Ping(), kPong);
  const ino_t replacement = installed_->replace();
  ASSERT_NE(replacement, 0u);
  ino_t running = 0;
  for (int i = 0; i < 50; ++i) {
    const std::string reply = Ping();
    const ino_t now = RunningInode(agent->pid());
    EXPECT_TRUE(reply == kPong || reply == kUnavailable) << reply;
    EXPECT_FALSE(reply == kPong && now != replacement)
        << "the replaced program answered";
    running = now;
    if (reply == kPong && now == replacement) break;
    usleep(100'000);
  }
  EXPECT_EQ(running, replacement) << "the agent runs the replaced file";
}

}  // namespace
}  // namespace quendle::testing
