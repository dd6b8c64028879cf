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

}  // namespace
}  // namespace quendle::testing
