// The installed agent started on demand, and a client that trusts the
// installed agent alone, as the package's client does: the client wakes
// the agent through its socket unit, sends and believes nothing there, and
// is answered on the agent's own socket by the agent it started. The
// agent's own socket goes with it when it ends idle, no client is lost
// meanwhile, and both sockets go over to its upgrade.
//
// Needs root (the agent is installed with a group of its own), and runs
// as root under a service name of its own, so that no other test's client
// meets this agent.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "extension/bridge_constants.h"
#include "platform/security/installed_identity.h"
#include "tests/support/temp_folder.h"
#include "tests/transport/installed_agent.h"
#include "tests/transport/socket_unit.h"
#include "transport/bridge_xpc_client.h"

namespace quendle::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kPong[] =
    R"({"targets":["safari"],"type":"pong","updaterVersion":"1.0.0"})";

ino_t RunningInode(pid_t pid) {
  struct stat info {};
  const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  return stat(exe.c_str(), &info) == 0 ? info.st_ino : 0;
}

class InstalledActivationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "installing the agent needs root";
    lock_ = InstallationLock();
    ASSERT_GE(lock_, 0);
    std::string reason;
    installed_ = InstalledAgent::Install(reason);
    if (!installed_) GTEST_SKIP() << reason;
    security::TrustExaminableCode(false);
    setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
  }

  void TearDown() override {
    unit_.reset();
    security::TrustExaminableCode(true);
    installed_.reset();
    if (lock_ >= 0) close(lock_);
  }

  std::string ownSocket() const {
    return std::string(security::InstalledAgentSocketFolderPath()) + "/" +
           service_ + ".0";
  }

  // The socket unit of the installed agent with these arguments, waiting
  // for its first client.
  void StartUnit(std::vector<std::string> arguments) {
    SocketUnit::Options options;
    options.socketPath = runtime_.path() + "/" + service_;
    options.command = {installed_->path(), "--service", service_};
    options.command.insert(options.command.end(), arguments.begin(),
                           arguments.end());
    options.runtimeDir = runtime_.path();
    options.outputPath = runtime_.path() + "/agent.out";
    unit_ = SocketUnit::Start(std::move(options));
    ASSERT_NE(unit_, nullptr);
    for (int i = 0; i < 1000 && unit_->runs().empty(); ++i) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_FALSE(unit_->runs().empty());
  }

  // A ping through the client and its checks: the reply, or why not.
  std::string Ping() {
    auto client =
        BridgeXPCClient::create(service_, CodeRequirement::agent(), 10.0);
    std::promise<BridgeClientResult> done;
    client->ping(
        [&](BridgeClientResult result) { done.set_value(std::move(result)); });
    const BridgeClientResult result = done.get_future().get();
    return result ? std::string(result->begin(), result->end())
                  : result.error().description();
  }

  bool agentRuns(std::size_t index) {
    return SocketUnit::Runs(unit_->runs().at(index).pid, installed_->path());
  }

  const TempFolder runtime_;
  const std::string service_ =
      std::string(BridgeConstants::serviceName()) + ".activation";
  int lock_ = -1;
  std::unique_ptr<InstalledAgent> installed_;
  std::unique_ptr<SocketUnit> unit_;
};

TEST_F(InstalledActivationTest, TheClientThatWakesTheAgentIsAnsweredByIt) {
  StartUnit({"--idle-exit", "5"});
  EXPECT_FALSE(agentRuns(0)) << "started before any client came";
  struct stat info;
  EXPECT_NE(lstat(ownSocket().c_str(), &info), 0);

  EXPECT_EQ(Ping(), kPong);
  EXPECT_TRUE(agentRuns(0));
  EXPECT_EQ(lstat(ownSocket().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(Ping(), kPong);
  EXPECT_EQ(unit_->runs().size(), 1u);
}

TEST_F(InstalledActivationTest, ItsOwnSocketGoesWithItAndTheNextClientWakesIt) {
  StartUnit({"--idle-exit", "0.3"});
  ASSERT_EQ(Ping(), kPong);
  ASSERT_EQ(unit_->waitForEnd(0, 20s), 0);
  struct stat info;
  EXPECT_NE(lstat(ownSocket().c_str(), &info), 0) << "left behind";
  EXPECT_EQ(Ping(), kPong);
  ASSERT_EQ(unit_->runs().size(), 2u);
  EXPECT_TRUE(agentRuns(1));
}

// Its own socket removed under it (its folder made anew, say), the agent
// listens on a new one when the next client wakes it.
TEST_F(InstalledActivationTest, AClientThatFindsNoOwnSocketGetsANewOne) {
  StartUnit({"--idle-exit", "5"});
  ASSERT_EQ(Ping(), kPong);
  ASSERT_EQ(unlink(ownSocket().c_str()), 0);
  EXPECT_EQ(Ping(), kPong);
  struct stat info;
  EXPECT_EQ(lstat(ownSocket().c_str(), &info), 0);
  EXPECT_EQ(unit_->runs().size(), 1u);
}

TEST_F(InstalledActivationTest,
       WithNothingToWakeItTheAgentIsUnavailableAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Ping(), "updater agent unavailable: agent connection failed");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

// Rounds of clients about as far apart as the idle time: many come just as
// the agent decides to end, when its own socket already refuses them. Each
// is served, by the agent that is ending or by the next one.
TEST_F(InstalledActivationTest, NoClientIsLostWhileTheAgentEnds) {
  StartUnit({"--idle-exit", "0.1"});
  EXPECT_EQ(FirstClientLostAtIdleExits([this] { return Ping(); }, kPong),
            std::nullopt);
  // The longer pauses outlast the idle time even on a loaded machine.
  EXPECT_GE(unit_->runs().size(), 2u) << "the agent never ended";
  for (const auto& run : unit_->runs()) {
    EXPECT_EQ(run.exitStatus.value_or(0), 0);
  }
}

// An upgrade under the started agent: it hands both of its sockets to the
// new program in the same process, and clients are answered by that one.
TEST_F(InstalledActivationTest, BothSocketsGoOverToItsUpgrade) {
  StartUnit({"--idle-exit", "60"});
  ASSERT_EQ(Ping(), kPong);
  const pid_t pid = unit_->runs().at(0).pid;
  const ino_t replacement = installed_->replace();
  ASSERT_NE(replacement, 0u);
  std::string reply;
  for (int i = 0; i < 100; ++i) {
    reply = Ping();
    if (reply == kPong && RunningInode(pid) == replacement) break;
    EXPECT_TRUE(reply == kPong ||
                reply == "updater agent unavailable: agent connection failed")
        << reply;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(reply, kPong);
  EXPECT_EQ(RunningInode(pid), replacement) << "the agent runs the old file";
  EXPECT_EQ(unit_->runs().size(), 1u);
  struct stat info;
  EXPECT_EQ(lstat(ownSocket().c_str(), &info), 0);
}

}  // namespace
}  // namespace quendle::testing
