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
#include "tests/transport/signed_agents.h"

namespace quendle::testing {
namespace {

constexpr char kPong[] =
    R"({"targets":["safari"],"type":"pong","updaterVersion":"1.0.0"})";
constexpr char kUntrusted[] =
    "updater agent signature is not trusted: agent signing requirement "
    "failed\n";

constexpr uid_t kNobody = 65534;

// The agent's file as the package installs it, for the length of a test:
// root's, set-group-ID to a new system group with no members.
class InstalledAgent {
 public:
  // nullptr (with the reason) when it cannot be set up here.
  static std::unique_ptr<InstalledAgent> Install(std::string& reason) {
    const std::filesystem::path path = security::InstalledAgentPath();
    if (geteuid() != 0) {
      reason = "only root can install the agent with a group of its own";
      return nullptr;
    }
    std::unique_ptr<InstalledAgent> agent(new InstalledAgent);
    // One test at a time installs it (ctest runs tests side by side).
    agent->lock_ = open("/tmp/quendle-installed-agent-test.lock",
                        O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (agent->lock_ < 0 || flock(agent->lock_, LOCK_EX) != 0) {
      reason = "cannot take the installation's lock";
      return nullptr;
    }
    std::error_code error;
    if (std::filesystem::exists(path, error)) {
      reason = path.string() + " exists already";
      return nullptr;
    }
    agent->group_ = "quendle-test-" + std::to_string(getpid());
    if (std::system(("groupadd --system " + agent->group_).c_str()) != 0) {
      reason = "groupadd failed";
      agent->group_.clear();
      return nullptr;
    }
    const group* entry = getgrnam(agent->group_.c_str());
    // Each folder it creates, deepest last.
    for (auto folder = path.parent_path();
         !std::filesystem::exists(folder, error);
         folder = folder.parent_path()) {
      agent->folders_.insert(agent->folders_.begin(), folder);
    }
    for (const auto& folder : agent->folders_) {
      mkdir(folder.c_str(), 0755);
    }
    // Copied only where no file is, so that what it removes is its own.
    if (entry == nullptr ||
        !std::filesystem::copy_file(Agents().trusted, path, error)) {
      reason = "cannot install " + path.string();
      return nullptr;
    }
    agent->path_ = path;
    if (chown(path.c_str(), 0, entry->gr_gid) != 0 ||
        chmod(path.c_str(), 02755) != 0) {
      reason = "cannot install " + path.string();
      return nullptr;
    }
    return agent;
  }

  ~InstalledAgent() {
    if (!path_.empty()) unlink(path_.c_str());
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
      rmdir(it->c_str());
    }
    if (!group_.empty()) {
      [[maybe_unused]] int ignored =
          std::system(("groupdel " + group_ + " 2>/dev/null").c_str());
    }
    if (lock_ >= 0) close(lock_);
  }

  const std::string& path() const { return path_; }

 private:
  InstalledAgent() = default;
  int lock_ = -1;
  std::string group_;
  std::string path_;
  std::vector<std::filesystem::path> folders_;
};

class SameUserAttackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() == 0) {
      user_ = RunAs{kNobody, kNobody};
      ASSERT_EQ(chown(runtime_.path().c_str(), kNobody, kNobody), 0);
    }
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
  std::unique_ptr<InstalledAgent> installed_;
};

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
  // As dpkg does it: the new file beside the old one, then renamed over it.
  struct stat installed;
  ASSERT_EQ(stat(path.c_str(), &installed), 0);
  const std::string next = path + ".dpkg-new";
  ASSERT_TRUE(std::filesystem::copy_file(Agents().trusted, next));
  ASSERT_EQ(chown(next.c_str(), 0, installed.st_gid), 0);
  ASSERT_EQ(chmod(next.c_str(), 02755), 0);
  ASSERT_EQ(rename(next.c_str(), path.c_str()), 0);
  struct stat replacement;
  ASSERT_EQ(stat(path.c_str(), &replacement), 0);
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
        running.st_ino == replacement.st_ino) {
      break;
    }
    usleep(100'000);
  }
  EXPECT_EQ(running.st_ino, replacement.st_ino)
      << "the agent runs the old file";
  EXPECT_EQ(reply, kPong);
  EXPECT_EQ(Call("poll", {"--job", job, "--cursor", "0"}), finished);
}

}  // namespace
}  // namespace quendle::testing
