#include "transport/bridge_xpc_client.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "extension/bridge_constants.h"
#include "platform/dispatch/dispatch.h"
#include "platform/version/platform_version.h"
#include "platform/version/platform_version_test_helper.h"
#include "platform/xpc/message_codec.h"
#include "platform/xpc/xpc.h"
#include "tests/transport/client_fixture.h"
#include "tests/transport/signed_agents.h"

namespace quendle::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kPong[] = R"({"reply": {"type": "pong"}})";

std::string PingScript(const std::string& step) {
  return std::string(R"({"ping": [)") + step + "]}";
}

// A "reply" step whose compact JSON is a string of exactly `bytes` bytes.
std::string ReplyOfSize(std::size_t bytes) {
  return R"({"reply": ")" + std::string(bytes - 2, 'x') + R"("})";
}

struct FailureCase {
  const char* name;
  std::function<std::string()> agent;  // binary; empty: no agent runs
  std::string step;                    // the ping step of its script
  int platformVersion;
  double timeout;
  BridgeClientError expected;
  bool onUtilityQueue;  // else on the client's own queue
};

class FailureTableTest : public ClientTest,
                         public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTableTest, CompletesOnceWithTheError) {
  const FailureCase& c = GetParam();
  platform::PlatformVersionTestHelper::SetMajorVersion(c.platformVersion);
  if (c.agent) {
    const std::string binary = c.agent();
    ASSERT_FALSE(binary.empty()) << "the agent copy could not be made";
    ASSERT_TRUE(StartScripted(PingScript(c.step), binary));
  }
  Outcome outcome = Call(Ping(), c.timeout);
  ASSERT_FALSE(outcome.result.has_value()) << Text(*outcome.result);
  EXPECT_EQ(outcome.result.error(), c.expected)
      << outcome.result.error().description();
  EXPECT_FALSE(outcome.synchronous);
  EXPECT_EQ(outcome.queueLabel,
            c.onUtilityQueue ? "global.utility" : ClientQueueLabel());
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(outcome.calls->load(), 1);
}

std::string Trusted() { return Agents().trusted; }

INSTANTIATE_TEST_SUITE_P(
    Rows, FailureTableTest,
    ::testing::Values(
        FailureCase{"NothingListening", nullptr, "", 15, 10,
                    BridgeClientError::unavailable("agent connection failed"),
                    false},
        FailureCase{
            "ClosesWithoutAnswer", Trusted, R"({"close": true})", 15, 10,
            BridgeClientError::unavailable("agent connection failed"), false},
        FailureCase{"NoAnswerInTime", Trusted, R"({"noReply": true})", 15, 0.3,
                    BridgeClientError::timedOut(), true},
        FailureCase{"UnsignedAgent", [] { return Agents().unsigned_; }, kPong,
                    15, 10,
                    BridgeClientError::untrustedServer(
                        "agent signing requirement failed"),
                    false},
        FailureCase{"UnsignedAgentOnAnOlderPlatform",
                    [] { return Agents().unsigned_; }, kPong, 14, 10,
                    BridgeClientError::unavailable("agent connection failed"),
                    false},
        FailureCase{"SignedByAForeignAuthority",
                    [] { return Agents().foreignAuthority; }, kPong, 15, 10,
                    BridgeClientError::untrustedServer(
                        "agent signing requirement failed"),
                    false},
        FailureCase{"SignedWithAnotherIdentifier",
                    [] { return Agents().wrongIdentifier; }, kPong, 15, 10,
                    BridgeClientError::untrustedServer(
                        "agent signing requirement failed"),
                    false},
        FailureCase{"SignedForAnotherTeam", [] { return Agents().wrongTeam; },
                    kPong, 15, 10,
                    BridgeClientError::untrustedServer(
                        "agent signing requirement failed"),
                    false},
        FailureCase{"ReplyIsAStringNotData", Trusted,
                    R"({"replyString": "{\"type\":\"pong\"}"})", 15, 10,
                    BridgeClientError::protocolError("agent reply has no data"),
                    false},
        FailureCase{"ReplyOneByteOverTheLimit", Trusted,
                    ReplyOfSize(BridgeConstants::maxInboundFrameBytes + 1), 15,
                    10,
                    BridgeClientError::protocolError("agent reply has no data"),
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClientTest, ImmediateFailuresCompleteBeforeTheCallReturns) {
  // No agent runs: a connection attempt would fail differently.
  Outcome negative = Call(Poll("0123456789abcdef0123456789abcdef", -1));
  ASSERT_FALSE(negative.result.has_value());
  EXPECT_EQ(negative.result.error().description(),
            "updater agent protocol error: cursor is negative");
  EXPECT_TRUE(negative.synchronous);

  const CodeRequirement unparsable{{}, "T"};
  Outcome refused = Call(Ping(), unparsable, 10);
  ASSERT_FALSE(refused.result.has_value());
  EXPECT_EQ(refused.result.error(), BridgeClientError::untrustedServer(
                                        "invalid agent signing requirement"));
  EXPECT_TRUE(refused.synchronous);
  EXPECT_EQ(negative.calls->load(), 1);
  EXPECT_EQ(refused.calls->load(), 1);
}

TEST_F(ClientTest, HandsBackTheReplyBytesUntouched) {
  // Bytes that are not JSON at all: the client never looks inside.
  ASSERT_TRUE(StartScripted(PingScript(R"({"replyBase64": "AAEC/w=="})")));
  Outcome outcome = Call(Ping());
  ASSERT_TRUE(outcome.result.has_value());
  EXPECT_EQ(*outcome.result, (foundation::Bytes{0, 1, 2, 255}));
  EXPECT_EQ(outcome.queueLabel, ClientQueueLabel());
}

TEST_F(ClientTest, AcceptsAReplyOfExactlyTheLimit) {
  ASSERT_TRUE(StartScripted(
      PingScript(ReplyOfSize(BridgeConstants::maxInboundFrameBytes))));
  Outcome outcome = Call(Ping());
  ASSERT_TRUE(outcome.result.has_value());
  EXPECT_EQ(outcome.result->size(),
            static_cast<std::size_t>(BridgeConstants::maxInboundFrameBytes));
}

// A reply too large for the frames between the processes cannot be
// carried; the agent's side says so at once instead of dropping it, and
// the client fails well before its time-out.
TEST_F(ClientTest, AReplyTooLargeForAFrameFailsAtOnce) {
  ASSERT_TRUE(StartScripted(PingScript(ReplyOfSize(xpc::kMaxFrameBytes + 1))));
  const auto started = std::chrono::steady_clock::now();
  Outcome outcome = Call(Ping(), 10);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  ASSERT_FALSE(outcome.result.has_value());
  EXPECT_EQ(outcome.result.error(),
            BridgeClientError::protocolError("agent reply has no data"))
      << outcome.result.error().description();
  EXPECT_EQ(outcome.queueLabel, ClientQueueLabel());
}

TEST_F(ClientTest, DropsAReplyThatArrivesAfterTheTimeOut) {
  ASSERT_TRUE(StartScripted(
      PingScript(R"({"delayMs": 600, "reply": {"type": "pong"}})")));
  Outcome outcome = Call(Ping(), 0.15);
  ASSERT_FALSE(outcome.result.has_value());
  EXPECT_EQ(outcome.result.error(), BridgeClientError::timedOut());
  EXPECT_EQ(outcome.result.error().description(), "updater agent timed out");
  EXPECT_EQ(outcome.queueLabel, "global.utility");
  std::this_thread::sleep_for(900ms);  // the late reply would be in by now
  EXPECT_EQ(outcome.calls->load(), 1);
}

// Reply and time-out due at the same moment: whichever takes the one-shot
// first completes, exactly once, and the other does nothing.
TEST_F(ClientTest, AReplyAndATimeOutDueTogetherCompleteOnce) {
  ASSERT_TRUE(StartScripted(
      PingScript(R"({"delayMs": 30, "reply": {"type": "pong"}})")));
  int replies = 0, timeouts = 0;
  std::vector<Outcome> outcomes;
  for (int i = 0; i < 30; ++i) {
    // The connection and its peer check take some of the time-out too.
    outcomes.push_back(Call(Ping(), 0.030 + 0.001 * (i % 10)));
    const Outcome& outcome = outcomes.back();
    if (outcome.result.has_value()) {
      ++replies;
      EXPECT_EQ(outcome.queueLabel, ClientQueueLabel());
    } else {
      ++timeouts;
      EXPECT_EQ(outcome.result.error(), BridgeClientError::timedOut());
      EXPECT_EQ(outcome.queueLabel, "global.utility");
    }
  }
  EXPECT_EQ(replies + timeouts, 30);
  std::this_thread::sleep_for(100ms);  // every late reply is in by now
  for (const Outcome& outcome : outcomes) EXPECT_EQ(outcome.calls->load(), 1);
}

struct KeysCase {
  const char* name;
  Operation operation;
  std::string sent;  // the echo of the request dictionary
};

class RequestKeysTest : public ClientTest,
                        public ::testing::WithParamInterface<KeysCase> {};

TEST_P(RequestKeysTest, SendsExactlyTheKeysOfTheKind) {
  const std::string echo = R"([{"echo": true}])";
  ASSERT_TRUE(StartScripted(R"({"ping": )" + echo + R"(, "start": )" + echo +
                            R"(, "poll": )" + echo + R"(, "cancel": )" + echo +
                            "}"));
  Outcome outcome = Call(GetParam().operation);
  ASSERT_TRUE(outcome.result.has_value())
      << outcome.result.error().description();
  EXPECT_EQ(Text(*outcome.result), GetParam().sent);
}

const std::string kJob = "0123456789abcdef0123456789abcdef";
const std::string kProfileEcho =
    std::string(R"("profile":{"type":"string","value":")") + kProfile + R"("})";

INSTANTIATE_TEST_SUITE_P(
    Kinds, RequestKeysTest,
    ::testing::Values(
        KeysCase{"PingSendsOnlyTheKind", Ping(),
                 R"({"kind":{"type":"string","value":"ping"}})"},
        KeysCase{"StartSendsAnEmptyRequestAsZeroLengthData", Start(""),
                 R"({"kind":{"type":"string","value":"start"},)" +
                     kProfileEcho +
                     R"(,"request":{"type":"data","value":""}})"},
        KeysCase{
            "StartSendsTheRequestBytes", Start(R"({"type":"check"})"),
            R"({"kind":{"type":"string","value":"start"},)" + kProfileEcho +
                R"(,"request":{"type":"data","value":"eyJ0eXBlIjoiY2hlY2sifQ=="}})"},
        KeysCase{
            "PollSendsCursorZeroAsAnInteger", Poll(kJob, 0),
            R"({"cursor":{"type":"int64","value":0},"job":{"type":"string","value":")" +
                kJob + R"("},"kind":{"type":"string","value":"poll"},)" +
                kProfileEcho + "}"},
        KeysCase{"CancelSendsTheJobAndProfile", Cancel(kJob),
                 R"({"job":{"type":"string","value":")" + kJob +
                     R"("},"kind":{"type":"string","value":"cancel"},)" +
                     kProfileEcho + "}"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClientTest, ManyOperationsInFlightEachCompleteOnce) {
  ASSERT_TRUE(StartScripted(PingScript(R"({"echo": true})")));
  constexpr int kOperations = 64;
  std::vector<std::thread> callers;
  std::vector<Outcome> outcomes(kOperations);
  for (int i = 0; i < kOperations; ++i) {
    callers.emplace_back([&, i] { outcomes[i] = Call(Ping()); });
  }
  for (auto& caller : callers) caller.join();
  std::this_thread::sleep_for(50ms);
  for (const Outcome& outcome : outcomes) {
    ASSERT_TRUE(outcome.result.has_value());
    EXPECT_EQ(outcome.calls->load(), 1);
  }
}

// A peer that runs as another user passes every check of its code and is
// refused for its user. Only root can start it.
TEST_F(ClientTest, RefusesAnAgentOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the agent as nobody";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  TempFolder theirs;
  ASSERT_EQ(chown(theirs.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  const std::string script = theirs.path() + "/script.json";
  { std::ofstream(script) << PingScript(kPong); }
  ASSERT_EQ(chown(script.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  // The agent runs from a copy that nobody may run.
  const std::string binary = theirs.path() + "/agent";
  std::filesystem::copy_file(Agents().trusted, binary);
  ASSERT_EQ(chmod(binary.c_str(), 0755), 0);
  agent_ = AgentProcess::Start(binary, {"--script", script}, theirs.path(),
                               RunAs{nobody->pw_uid, nobody->pw_gid});
  ASSERT_NE(agent_, nullptr);
  // Our runtime folder points at their socket.
  const std::string name = BridgeConstants::serviceName();
  std::filesystem::create_symlink(theirs.path() + "/" + name,
                                  runtimeDir() + "/" + name);
  Outcome outcome = Call(Ping());
  ASSERT_FALSE(outcome.result.has_value());
  EXPECT_EQ(outcome.result.error().description(),
            "updater agent signature is not trusted: agent user does not "
            "match");
  agent_.reset();
}

// Once the writer of a reply has been refused, a message sent later must
// still learn that the peer was refused, not merely that the connection is
// gone.
TEST_F(ClientTest, AMessageSentAfterThePeerWasRefusedLearnsWhy) {
  ASSERT_TRUE(StartScripted(PingScript(kPong), Agents().unsigned_));
  auto queue = dispatch::CreateSerialQueue("test.refused");
  xpc::ConnectionRef connection = xpc::ConnectionCreateMachService(
      BridgeConstants::serviceName().c_str(), queue, 0);
  std::promise<xpc::ObjectRef> failed;
  xpc::ConnectionSetEventHandler(connection, [&](xpc::ObjectRef event) {
    if (!xpc::Equal(event, xpc::ErrorConnectionInvalid())) {
      failed.set_value(event);
    }
  });
  ASSERT_EQ(xpc::ConnectionSetPeerCodeSigningRequirement(
                connection, CodeRequirement::agent().string().c_str()),
            0);
  xpc::ConnectionResume(connection);
  std::promise<xpc::ObjectRef> replies[2];
  auto ask = [&](std::promise<xpc::ObjectRef>& reply) {
    xpc::ObjectRef ping = xpc::DictionaryCreate();
    xpc::DictionarySetString(ping, "kind", "ping");
    xpc::ConnectionSendMessageWithReply(
        connection, ping, nullptr,
        [&reply](xpc::ObjectRef r) { reply.set_value(r); });
  };
  ask(replies[0]);
  EXPECT_TRUE(xpc::Equal(replies[0].get_future().get(),
                         xpc::ErrorPeerCodeSigningRequirement()));
  EXPECT_TRUE(xpc::Equal(failed.get_future().get(),
                         xpc::ErrorPeerCodeSigningRequirement()));
  ask(replies[1]);
  EXPECT_TRUE(xpc::Equal(replies[1].get_future().get(),
                         xpc::ErrorPeerCodeSigningRequirement()));
  xpc::ConnectionCancel(connection);
}

TEST_F(ClientTest, RuntimeFolderOpenToOthersMakesTheAgentUnreachable) {
  ASSERT_TRUE(StartScripted(PingScript(kPong)));
  ASSERT_EQ(chmod(runtimeDir().c_str(), 0755), 0);
  Outcome outcome = Call(Ping());
  ASSERT_FALSE(outcome.result.has_value());
  EXPECT_EQ(outcome.result.error(),
            BridgeClientError::unavailable("agent connection failed"));
}

}  // namespace
}  // namespace quendle::testing
