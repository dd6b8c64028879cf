// The agent across its own upgrade, with real processes: its file is
// replaced under it as a package manager does (a new file renamed over
// the old), clients polling meanwhile find it unavailable, never untrusted,
// and it executes the new file in the same process at the first moment
// nothing is under way, its jobs' messages and cursors kept. A new file
// that is not the signed agent is never executed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "extension/bridge_constants.h"
#include "json/strict_json.h"
#include "tests/support/temp_folder.h"
#include "tests/transport/client_fixture.h"
#include "tests/transport/signed_agents.h"

namespace quendle::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kCheck[] = R"({"type":"check","target":"safari"})";
constexpr char kUpdate[] =
    R"({"type":"update","target":"safari","currentVersion":"1.0.0"})";

// Puts a copy of `program` at `path` as dpkg does: written beside it, then
// renamed over it. The inode of the new file.
ino_t Install(const std::string& program, const std::string& path,
              fs::perms mode = fs::perms(0755)) {
  const std::string staging = path + ".dpkg-new";
  fs::copy_file(program, staging, fs::copy_options::overwrite_existing);
  fs::permissions(staging, mode);
  fs::rename(staging, path);
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

ino_t RunningInode(pid_t pid) {
  struct stat info;
  const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  return ::stat(exe.c_str(), &info) == 0 ? info.st_ino : 0;
}

const BridgeClientError kUnavailable =
    BridgeClientError::unavailable("agent connection failed");

std::string Member(const StrictJSONValue& value, const char* key) {
  const StrictJSONObject* object = value.objectValue();
  const StrictJSONValue* member = object ? object->find(key) : nullptr;
  return member && member->stringValue() ? *member->stringValue() : "";
}

class SelfUpgradeTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    path_ = bin_.path() + "/quendle-agent";
  }

  bool StartAt(const std::string& program,
               const std::vector<std::string>& arguments = {}) {
    running_ = Install(program, path_);
    agent_ = AgentProcess::Start(path_, arguments, runtimeDir());
    return agent_ != nullptr;
  }

  // Pings until one is answered; every ping before fails as unavailable.
  // How many failed, or -1 when none was answered.
  int PingUntilAnswered() {
    int failed = 0;
    for (int i = 0; i < 200; ++i) {
      Outcome outcome = Call(Ping());
      if (outcome.result) return failed;
      EXPECT_EQ(outcome.result.error(), kUnavailable)
          << outcome.result.error().description();
      ++failed;
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

  TempFolder bin_;
  std::string path_;
  ino_t running_ = 0;
};

TEST_F(SelfUpgradeTest, TheSignedAgentRunsItsReplacementAndKeepsItsJobs) {
  // The job is kept long enough for the polls below on a loaded machine.
  ASSERT_TRUE(
      StartAt(Agents().genuine, {"--idle-exit", "0.3", "--retention", "4"}));
  const pid_t pid = agent_->pid();
  ASSERT_EQ(RunningInode(pid), running_);
  const std::string job = Member(Json(Start(kCheck)), "job");
  ASSERT_FALSE(job.empty());
  Outcome before = Call(Poll(job, 0));
  ASSERT_TRUE(before.result) << before.result.error().description();

  // The same signed bytes in a new file: a reinstall, or a new version.
  const ino_t installed = Install(Agents().genuine, path_);
  ASSERT_NE(installed, running_);
  // The first reply comes from the replaced program.
  EXPECT_GE(PingUntilAnswered(), 1);
  EXPECT_EQ(RunningInode(pid), installed) << "not the new file";
  EXPECT_EQ(::kill(pid, 0), 0) << "not the same process";

  Outcome after = Call(Poll(job, 0));
  ASSERT_TRUE(after.result) << after.result.error().description();
  EXPECT_EQ(Text(*after.result), Text(*before.result));

  // Idle once the job's messages are no longer kept, the new program ends,
  // and removes the socket its predecessor bound.
  EXPECT_EQ(agent_->waitForExit(15s), 0);
  const std::string socket =
      runtimeDir() + "/" + std::string(BridgeConstants::serviceName());
  EXPECT_FALSE(fs::exists(socket));
}

TEST_F(SelfUpgradeTest, ARunningJobEndsFirstAndKeepsItsMessagesAndCursor) {
  const std::string releases = writeFile(
      "releases.json",
      R"({"installedVersion":"1.0.0","latestVersion":"1.1.0","downloadBytes":4000})");
  ASSERT_TRUE(
      StartAt(Agents().trusted, {"--releases", releases, "--step-ms", "60"}));
  const pid_t pid = agent_->pid();
  const std::string job = Member(Json(Start(kUpdate)), "job");
  ASSERT_FALSE(job.empty());

  std::vector<std::string> shapes;
  std::int64_t cursor = 0;
  bool finished = false;
  // Polls once; a refusal must be the agent being unavailable.
  auto poll = [&] {
    Outcome outcome = Call(Poll(job, cursor));
    if (!outcome.result) {
      EXPECT_EQ(outcome.result.error(), kUnavailable)
          << outcome.result.error().description();
      return false;
    }
    auto batch = StrictJSON::parse(Text(*outcome.result));
    const StrictJSONObject* object = batch ? batch->objectValue() : nullptr;
    if (object == nullptr || object->find("messages") == nullptr) {
      ADD_FAILURE() << Text(*outcome.result);
      return false;
    }
    for (const auto& frame : *object->find("messages")->arrayValue()) {
      std::string shape = Member(frame, "type");
      if (shape == "progress") shape += ":" + Member(frame, "stage");
      shapes.push_back(shape);
    }
    cursor = *object->find("cursor")->intValue();
    finished = *object->find("finished")->boolValue();
    return true;
  };
  for (int i = 0; i < 100 && cursor < 2; ++i) {
    ASSERT_TRUE(poll());
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_GE(cursor, 2);
  ASSERT_FALSE(finished);

  const ino_t installed = Install(Agents().trusted, path_);
  int refused = 0;
  for (int i = 0; i < 300 && !finished; ++i) {
    if (!poll()) ++refused;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(finished);
  EXPECT_GE(refused, 1);
  EXPECT_EQ(RunningInode(pid), installed);
  EXPECT_EQ(shapes, (std::vector<std::string>{
                        "progress:checking", "progress:downloading",
                        "progress:downloading", "progress:downloading",
                        "progress:downloading", "progress:downloading",
                        "progress:verifying", "progress:installing", "done"}));
}

// The agent never runs a new file that is not the signed agent: it goes on
// serving, unavailable to clients as before, and what is at the path is
// judged on its own once it runs.
TEST_F(SelfUpgradeTest, ANewFileThatIsNotTheSignedAgentIsNeverRun) {
  const struct {
    const char* name;
    std::string program;
  } cases[] = {
      {"unsigned", Agents().genuineUnsigned},
      {"signed by another authority", Agents().foreignAuthority},
      {"signed with another identifier", Agents().wrongIdentifier},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.program.empty());
    ASSERT_TRUE(StartAt(Agents().genuine));
    const pid_t pid = agent_->pid();
    ASSERT_TRUE(Call(Ping()).result.has_value());
    Install(c.program, path_);
    for (int i = 0; i < 5; ++i) {
      Outcome outcome = Call(Ping());
      ASSERT_FALSE(outcome.result.has_value());
      EXPECT_EQ(outcome.result.error(), kUnavailable)
          << outcome.result.error().description();
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(RunningInode(pid), running_) << "the new file was run";

    agent_.reset();
    agent_ = AgentProcess::Start(path_, {}, runtimeDir());
    ASSERT_NE(agent_, nullptr);
    EXPECT_TRUE(RefusedAsUntrusted(Call(Ping())));
    agent_.reset();
  }
}

// A new file that passes every check but that nobody may execute: the
// hand-over fails, and the program ends rather than serve on as a replaced
// program (it answers nobody meanwhile).
TEST_F(SelfUpgradeTest, AHandOverThatCannotExecuteEndsTheProgram) {
  ASSERT_TRUE(StartAt(Agents().genuine));
  ASSERT_TRUE(Call(Ping()).result.has_value());
  Install(Agents().genuine, path_, fs::perms(0644));
  Outcome outcome = Call(Ping());
  ASSERT_FALSE(outcome.result.has_value());
  EXPECT_EQ(outcome.result.error(), kUnavailable)
      << outcome.result.error().description();
  EXPECT_EQ(agent_->waitForExit(10s), 1);
}

// The steady clock's reading now, as a job store saves a job's end (the
// clock counts from boot, for every process alike).
std::string FinishedNow() {
  return std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count());
}

// Anyone may start the signed agent with a descriptor named as the
// hand-over's, and a child of its own behind it that sends jobs of its
// choosing: the agent takes none of them, since that child does not run the
// signed agent. Here the forged job would finish with an update to 6.6.6.
TEST_F(SelfUpgradeTest, JobsHandedOverByAnyoneElseAreNotTaken) {
  const std::string job = "0123456789abcdef0123456789abcdef";
  const std::string forged =
      R"({"jobs":{"jobs":[{"job":")" + job + R"(","profile":")" + kProfile +
      R"(","first":0,"finished":true,"finishedAt":)" + FinishedNow() +
      R"(,"messages":[)"
      R"({"type":"done","target":"safari","fromVersion":"1.0.0",)"
      R"("toVersion":"6.6.6","reloadRecommended":false}]}]}})";
  // The forger: a socket pair, a child that writes the jobs and waits, and
  // then the signed agent in its place.
  const char* forger = R"(
import os, socket, sys
ours, theirs = socket.socketpair()
theirs.setsockopt(socket.SOL_SOCKET, socket.SO_PASSCRED, 1)
if os.fork() == 0:
    theirs.close()
    ours.sendall(sys.argv[2].encode())
    ours.shutdown(socket.SHUT_WR)
    ours.recv(1)
    os._exit(0)
ours.close()
os.set_inheritable(theirs.fileno(), True)
os.environ["QUENDLE_HANDED_STATE_FD"] = str(theirs.fileno())
os.execv(sys.argv[1], [sys.argv[1]])
)";
  agent_ = AgentProcess::Start("/usr/bin/python3",
                               {"-c", forger, Agents().genuine, forged},
                               runtimeDir());
  ASSERT_NE(agent_, nullptr);
  const StrictJSONValue reply = Json(Poll(job, 0));
  EXPECT_EQ(Member(reply, "code"), "JOB_NOT_FOUND");
}

}  // namespace
}  // namespace quendle::testing
