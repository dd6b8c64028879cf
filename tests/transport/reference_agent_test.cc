// The reference agent in its default mode, driven through the client: the
// job limits, the error frames and a check and an update job end to end.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "json/strict_json.h"
#include "tests/transport/client_fixture.h"

namespace quendle::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kCheck[] = R"({"type":"check","target":"safari"})";
constexpr char kUpdate[] =
    R"({"type":"update","target":"safari","currentVersion":"1.0.0"})";
constexpr char kOtherProfile[] =
    "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";

class ReferenceAgentTest : public ClientTest {
 protected:
  // Starts the agent with installed 1.0.0 and latest 1.1.0.
  bool StartWithUpdate(int step_ms) {
    const std::string releases = writeFile(
        "releases.json",
        R"({"installedVersion":"1.0.0","latestVersion":"1.1.0","downloadBytes":4000})");
    return StartReference(
        {"--releases", releases, "--step-ms", std::to_string(step_ms)});
  }

  static std::string Member(const StrictJSONValue& value, const char* key) {
    const StrictJSONObject* object = value.objectValue();
    const StrictJSONValue* member = object ? object->find(key) : nullptr;
    return member && member->stringValue() ? *member->stringValue() : "";
  }

  std::string StartJob(const char* request,
                       const std::string& profile = kProfile) {
    StrictJSONValue reply = Json(Start(request, profile));
    EXPECT_EQ(Member(reply, "type"), "accepted");
    return Member(reply, "job");
  }

  // Polls until the job has finished; every frame in order.
  std::vector<StrictJSONValue> Drain(const std::string& job) {
    std::vector<StrictJSONValue> frames;
    std::int64_t cursor = 0;
    for (int round = 0; round < 200; ++round) {
      StrictJSONValue batch = Json(Poll(job, cursor));
      EXPECT_EQ(Member(batch, "type"), "batch");
      const StrictJSONObject* object = batch.objectValue();
      if (object == nullptr) break;
      for (const auto& frame : *object->find("messages")->arrayValue()) {
        frames.push_back(frame);
      }
      cursor = *object->find("cursor")->intValue();
      if (*object->find("finished")->boolValue()) return frames;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "the job never finished";
    return frames;
  }

  static std::vector<std::string> Shapes(
      const std::vector<StrictJSONValue>& frames) {
    std::vector<std::string> shapes;
    for (const auto& frame : frames) {
      std::string shape = Member(frame, "type");
      if (shape == "progress") shape += ":" + Member(frame, "stage");
      shapes.push_back(shape);
    }
    return shapes;
  }
};

TEST_F(ReferenceAgentTest, PingAnswersPongWithVersionAndTargets) {
  ASSERT_TRUE(StartReference({}));
  Outcome outcome = Call(Ping());
  ASSERT_TRUE(outcome.result.has_value());
  EXPECT_EQ(Text(*outcome.result),
            R"({"targets":["safari"],"type":"pong","updaterVersion":"1.0.0"})");
}

TEST_F(ReferenceAgentTest, RunsACheckAndThenAnUpdateToTheEnd) {
  ASSERT_TRUE(StartWithUpdate(5));
  std::vector<StrictJSONValue> check = Drain(StartJob(kCheck));
  EXPECT_EQ(Shapes(check),
            (std::vector<std::string>{"progress:checking", "check"}));
  ASSERT_EQ(check.size(), 2u);
  EXPECT_EQ(check[1].objectValue()->find("hasUpdate")->boolValue(), true);
  EXPECT_EQ(Member(check[1], "latestVersion"), "1.1.0");

  std::vector<StrictJSONValue> update = Drain(StartJob(kUpdate));
  EXPECT_EQ(Shapes(update),
            (std::vector<std::string>{
                "progress:checking", "progress:downloading",
                "progress:downloading", "progress:downloading",
                "progress:downloading", "progress:downloading",
                "progress:verifying", "progress:installing", "done"}));
  ASSERT_EQ(update.size(), 9u);
  const StrictJSONObject& last_download = *update[5].objectValue();
  EXPECT_EQ(last_download.find("percent")->intValue(), 100);
  EXPECT_EQ(last_download.find("receivedBytes")->intValue(), 4000);
  EXPECT_EQ(Member(update[8], "fromVersion"), "1.0.0");
  EXPECT_EQ(Member(update[8], "toVersion"), "1.1.0");

  // The simulated installation is what the next check sees.
  std::vector<StrictJSONValue> again = Drain(StartJob(kCheck));
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[1].objectValue()->find("hasUpdate")->boolValue(), false);
}

TEST_F(ReferenceAgentTest, KeepsTheJobLimitsAndNamesMissingJobs) {
  ASSERT_TRUE(StartWithUpdate(60000));  // jobs stay running
  const std::string first = StartJob(kUpdate);
  const std::string second = StartJob(kCheck);
  EXPECT_EQ(first.size(), 32u);
  EXPECT_NE(first, second);
  StrictJSONValue third = Json(Start(kCheck));
  EXPECT_EQ(Member(third, "type"), "error");
  EXPECT_EQ(Member(third, "code"), "TOO_MANY_JOBS");
  EXPECT_EQ(Member(Json(Start(kCheck, kOtherProfile)), "type"), "accepted");

  // Another profile's job is as unknown as a job never started.
  EXPECT_EQ(Member(Json(Poll(first, 0, kOtherProfile)), "code"),
            "JOB_NOT_FOUND");
  EXPECT_EQ(Member(Json(Poll(std::string(32, 'a'), 0)), "code"),
            "JOB_NOT_FOUND");
  EXPECT_EQ(Member(Json(Poll(first, 0, "short")), "code"), "INVALID_PROFILE");

  StrictJSONValue cancelled = Json(Cancel(first));
  EXPECT_EQ(Member(cancelled, "type"), "cancelled");
  EXPECT_EQ(cancelled.objectValue()->find("cancelled")->boolValue(), true);
  EXPECT_EQ(cancelled.objectValue()->find("finished")->boolValue(), true);
  StrictJSONValue again = Json(Cancel(first));
  EXPECT_EQ(again.objectValue()->find("cancelled")->boolValue(), false);
  // The cancelled job made room for another.
  EXPECT_EQ(Member(Json(Start(kCheck)), "type"), "accepted");

  StrictJSONValue bad_start = Json(Start(R"({"type":"poll"})"));
  EXPECT_EQ(Member(bad_start, "code"), "INVALID_TYPE");
}

TEST_F(ReferenceAgentTest, CallSubcommandPrintsTheReplyOrTheError) {
  std::string output;
  EXPECT_EQ(
      RunProgram({QUENDLE_TOOL_PATH, "call", "ping"}, runtimeDir(), &output),
      1);
  EXPECT_EQ(output, "updater agent unavailable: agent connection failed\n");

  ASSERT_TRUE(StartReference({}));
  output.clear();
  EXPECT_EQ(
      RunProgram({QUENDLE_TOOL_PATH, "call", "ping"}, runtimeDir(), &output),
      0);
  EXPECT_EQ(output,
            R"({"targets":["safari"],"type":"pong","updaterVersion":"1.0.0"})");

  output.clear();
  EXPECT_EQ(RunProgram({QUENDLE_TOOL_PATH, "call", "poll", "--job",
                        std::string(32, 'a'), "--cursor", "-1"},
                       runtimeDir(), &output),
            1);
  EXPECT_EQ(output, "updater agent protocol error: cursor is negative\n");
}

}  // namespace
}  // namespace quendle::testing
