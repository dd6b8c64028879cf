#include "extension/bridge_dispatch.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "extension/safari_web_extension_handler.h"
#include "platform/host/extension_keys.h"
#include "platform/log/log.h"
#include "platform/log/log_test_helper.h"
#include "tests/extension/extension_doubles.h"
#include "wire/wire_failure.h"
#include "wire/wire_validation.h"

namespace quendle {
namespace {

using foundation::Uuid;
using foundation::Value;
using testing::AnsweringClient;
using testing::FakeRecognizer;
using testing::RecordedRequest;
using testing::RecordingLogSink;

const Uuid kProfile = *Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");

// The entry with the real dispatch and handler, and clients that answer
// every operation with a time-out.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override { log::LogTestHelper::SetSink(sink_); }
  void TearDown() override { log::LogTestHelper::SetSink(nullptr); }

  SafariWebExtensionHandler entry() {
    return SafariWebExtensionHandler(
        {std::make_shared<FakeRecognizer>(), MakeBridgeRoute([this] {
           auto client = std::make_shared<AnsweringClient>(
               std::unexpected(BridgeClientError::timedOut()));
           clients_.push_back(client);
           return client;
         })});
  }

  std::optional<Value> send(std::vector<host::InputItem> inputItems) {
    RecordedRequest request(std::move(inputItems));
    entry().beginRequest(request.context());
    EXPECT_TRUE(request.waitForCompletion());
    EXPECT_EQ(request.completions().size(), 1u);
    return request.reply();
  }

  static std::vector<host::InputItem> Message(Value message) {
    return RecordedRequest::Item(
        {{std::string(host::SFExtensionMessageKey), std::move(message)}});
  }

  std::shared_ptr<RecordingLogSink> sink_ =
      std::make_shared<RecordingLogSink>();
  std::vector<std::shared_ptr<AnsweringClient>> clients_;
};

const Value kTimedOut =
    WireFailure("UPDATER_UNAVAILABLE", "updater agent timed out", true)
        .jsonObject();

TEST_F(DispatchTest, EmptyRequestIsLoggedAsNoneAndRefusedAsNotJSON) {
  EXPECT_EQ(send({}),
            WireFailure("INVALID_REQUEST", "message is not JSON").jsonObject());
  const auto lines = sink_->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].format,
            "Received Quendle updater bridge message (profile: %@)");
  EXPECT_EQ(lines[0].arguments, std::vector<std::string>{"none"});
  ASSERT_EQ(clients_.size(), 1u);
  EXPECT_TRUE(clients_[0]->operations().empty());
}

TEST_F(DispatchTest, ProfileIsLoggedAndPassedOnOnlyWhenItIsAUUID) {
  const std::string key(host::ProfileKey());
  const Value check = Value::Object(
      {{"type", "check"}, {"target", "safari"}, {"currentVersion", "1.0.0"}});
  struct Case {
    Value profile;
    std::string logged;
    std::optional<Uuid> token;
  };
  const Case cases[] = {
      {Value(kProfile), kProfile.uuidString(), kProfile},
      {Value(kProfile.uuidString()), "none", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    clients_.clear();
    const std::size_t before = sink_->lines().size();
    EXPECT_EQ(send(RecordedRequest::Item(
                  {{std::string(host::SFExtensionMessageKey), check},
                   {key, c.profile}})),
              kTimedOut);
    const auto lines = sink_->lines();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back().arguments, std::vector<std::string>{c.logged});
    ASSERT_EQ(clients_.size(), 1u);
    const auto operations = clients_[0]->operations();
    ASSERT_EQ(operations.size(), 1u);
    EXPECT_EQ(operations[0].kind, "start");
    EXPECT_EQ(operations[0].profile, WireValidation::profileToken(c.token));
  }
}

TEST_F(DispatchTest, OneLogLinePerBridgeMessageAndNoneForRecognition) {
  send(Message(Value::Object({{"type", "quendle:localLines"}})));
  EXPECT_TRUE(sink_->lines().empty());
  EXPECT_TRUE(clients_.empty());

  EXPECT_EQ(send(Message(Value::Object({{"type", "ping"}}))), kTimedOut);
  send(Message(Value(7)));
  EXPECT_EQ(sink_->lines().size(), 2u);
}

TEST_F(DispatchTest, EveryMessageGetsItsOwnClient) {
  send(Message(Value::Object({{"type", "ping"}})));
  send(Message(Value::Object({{"type", "ping"}})));
  ASSERT_EQ(clients_.size(), 2u);
  EXPECT_NE(clients_[0], clients_[1]);
  EXPECT_EQ(clients_[0]->operations().size(), 1u);
  EXPECT_EQ(clients_[1]->operations().size(), 1u);
}

// The system log never shows the profile in the clear.
TEST(BridgeLogLine, SystemLogShowsTheProfileAsPrivate) {
  const std::vector<std::string> arguments{kProfile.uuidString()};
  EXPECT_EQ(log::RenderForSystemLog(kBridgeMessageLogFormat, arguments),
            "Received Quendle updater bridge message (profile: <private>)");
  EXPECT_EQ(log::RenderForSystemLog("%{public}@ 100%% %@ %@", arguments),
            kProfile.uuidString() + " 100% <private> <private>");
}

}  // namespace
}  // namespace quendle
