#include "extension/safari_web_extension_handler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "extension/entry_call.h"
#include "ocr/data_url_admission.h"
#include "platform/host/extension_keys.h"
#include "platform/version/platform_version.h"
#include "platform/version/platform_version_test_helper.h"
#include "tests/extension/extension_doubles.h"

namespace quendle {
namespace {

using foundation::Dictionary;
using foundation::Uuid;
using foundation::Value;
using testing::FakeBridge;
using testing::FakeRecognizer;
using testing::RecordedRequest;

const Uuid kProfile = *Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");

class EntryTest : public ::testing::Test {
 protected:
  void TearDown() override {
    platform::PlatformVersionTestHelper::SetMajorVersion(platform::kNewestMajorVersion);
  }

  SafariWebExtensionHandler handler() {
    return SafariWebExtensionHandler({recognizer_, bridge_.route()});
  }

  // Sends a request and waits for its one completion.
  std::optional<Value> send(std::vector<host::InputItem> inputItems) {
    RecordedRequest request(std::move(inputItems));
    handler().beginRequest(request.context());
    EXPECT_TRUE(request.waitForCompletion());
    EXPECT_EQ(request.completions().size(), 1u);
    return request.reply();
  }

  std::optional<Value> sendMessage(Value message) {
    return send(RecordedRequest::Item(
        {{std::string(host::SFExtensionMessageKey), std::move(message)}}));
  }

  std::shared_ptr<FakeRecognizer> recognizer_ =
      std::make_shared<FakeRecognizer>();
  FakeBridge bridge_;
};

Value Rows(std::string dataUrl) {
  return Value::Object(
      {{"rows", Value(foundation::Array{Value::Object({{"t", dataUrl}})})}});
}

const Value kNoRows = Value::Object({{"rows", Value(foundation::Array{})}});

std::vector<host::InputItem> RecognitionMessage(std::string dataUrl) {
  return RecordedRequest::Item(
      {{std::string(host::SFExtensionMessageKey),
        Value::Object({{"type", "quendle:localLines"},
                       {"dataUrl", std::move(dataUrl)}})}});
}

TEST_F(EntryTest, RoutesTextRecognitionAndEverythingElse) {
  struct Case {
    const char* name;
    Value message;
    std::optional<Value> rows;  // nullopt: goes to the bridge
  };
  const Case cases[] = {
      {"recognition",
       Value::Object({{"type", "quendle:localLines"},
                      {"dataUrl", "data:image/png;base64,AA"},
                      {"extra", 1}}),
       Rows("data:image/png;base64,AA")},
      // Read as the empty text, which the reader refuses.
      {"no dataUrl", Value::Object({{"type", "quendle:localLines"}}), kNoRows},
      {"numeric dataUrl",
       Value::Object({{"type", "quendle:localLines"}, {"dataUrl", 5}}),
       kNoRows},
      {"upper-case letter",
       Value::Object({{"type", "quendle:localLInes"}, {"dataUrl", "data:x"}}),
       std::nullopt},
      {"trailing space", Value::Object({{"type", "quendle:localLines "}}),
       std::nullopt},
      {"type not a text",
       Value::Object(
           {{"type", Value(foundation::Array{"quendle:localLines"})}}),
       std::nullopt},
      {"text message", Value("quendle:localLines"), std::nullopt},
      {"bridge request", Value::Object({{"type", "ping"}}), std::nullopt},
      {"null", Value(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t bridgeCalls = bridge_.calls().size();
    std::optional<Value> reply = sendMessage(c.message);
    if (c.rows) {
      EXPECT_EQ(reply, *c.rows);
      EXPECT_EQ(bridge_.calls().size(), bridgeCalls);
    } else {
      EXPECT_EQ(reply, Value::Object({{"bridged", true}}));
      ASSERT_EQ(bridge_.calls().size(), bridgeCalls + 1);
      EXPECT_EQ(bridge_.calls().back().message, c.message);
    }
  }
  EXPECT_EQ(recognizer_->reads(),
            std::vector<std::string>{"data:image/png;base64,AA"});
}

TEST_F(EntryTest, RequestsWithoutAMessageGoToTheBridgeWithNone) {
  struct Case {
    const char* name;
    std::vector<host::InputItem> inputItems;
  };
  std::vector<Case> cases;
  cases.push_back({"no input items", {}});
  cases.push_back({"first item is not an extension item",
                   {Value("stray"),
                    host::ExtensionItem{Dictionary{
                        {std::string(host::SFExtensionMessageKey), "ping"}}}}});
  cases.push_back({"no userInfo", {host::ExtensionItem{}}});
  cases.push_back({"no message key", RecordedRequest::Item({{"other", 1}})});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(send(std::move(c.inputItems)),
              Value::Object({{"bridged", true}}));
    ASSERT_FALSE(bridge_.calls().empty());
    EXPECT_EQ(bridge_.calls().back().message, std::nullopt);
    EXPECT_EQ(bridge_.calls().back().profile, std::nullopt);
  }
}

TEST_F(EntryTest, ProfileKeyDependsOnThePlatformVersion) {
  struct Case {
    int version;
    std::string key;
    Value value;
    std::optional<Uuid> profile;
  };
  const std::string current(host::SFExtensionProfileKey);
  const std::string legacy(host::kLegacyProfileKey);
  const Case cases[] = {
      {13, legacy, Value(kProfile), kProfile},
      {13, current, Value(kProfile), std::nullopt},
      {14, current, Value(kProfile), kProfile},
      {14, legacy, Value(kProfile), std::nullopt},
      {15, current, Value(kProfile), kProfile},
      {15, current, Value(kProfile.uuidString()), std::nullopt},
      {13, legacy, Value(kProfile.uuidString()), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + " " + c.key);
    platform::PlatformVersionTestHelper::SetMajorVersion(c.version);
    send(RecordedRequest::Item({{std::string(host::SFExtensionMessageKey),
                                 Value::Object({{"type", "ping"}})},
                                {c.key, c.value}}));
    ASSERT_FALSE(bridge_.calls().empty());
    EXPECT_EQ(bridge_.calls().back().profile, c.profile);
  }
}

TEST_F(EntryTest, RecognitionsAreAnsweredOneAfterTheOther) {
  auto recognizer = std::make_shared<FakeRecognizer>(/*holdFirst=*/true);
  SafariWebExtensionHandler entry({recognizer, bridge_.route()});
  const std::string first = "data:image/png;base64,first";
  const std::string second = "data:image/png;base64,second";
  RecordedRequest firstRequest(RecognitionMessage(first));
  RecordedRequest secondRequest(RecognitionMessage(second));
  entry.beginRequest(firstRequest.context());
  entry.beginRequest(secondRequest.context());

  // The first read is held: the second must neither start nor complete.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(recognizer->reads(), std::vector<std::string>{first});
  EXPECT_TRUE(firstRequest.completions().empty());
  EXPECT_TRUE(secondRequest.completions().empty());

  recognizer->release();
  ASSERT_TRUE(secondRequest.waitForCompletion());
  EXPECT_EQ(firstRequest.reply(), Rows(first));
  EXPECT_EQ(secondRequest.reply(), Rows(second));
  EXPECT_EQ(recognizer->reads(), (std::vector<std::string>{first, second}));
}

// While a slow page is read, a message that the reader would refuse by its
// data URL's length or prefix is answered before beginRequest returns, and
// the entry keeps nothing of it; one within the limits waits its turn.
TEST_F(EntryTest, RefusesByLengthOrPrefixWithoutWaitingForTheQueue) {
  auto recognizer = std::make_shared<FakeRecognizer>(/*holdFirst=*/true);
  SafariWebExtensionHandler entry({recognizer, bridge_.route()});
  RecordedRequest slowPage(RecognitionMessage("data:image/png;base64,slow"));
  entry.beginRequest(slowPage.context());

  std::string longest = "data:image/webp;base64,";
  longest.resize(ocr::kMaxDataURLBytes, 'A');
  struct Case {
    const char* name;
    std::string dataUrl;
    bool refused;
  };
  const Case cases[] = {
      {"one byte over the limit", longest + "A", true},
      {"no comma", "data:image/png;base64", true},
      {"GIF", "data:image/gif;base64,R0lGODlh", true},
      {"not base64", "data:image/png,AAAA", true},
      {"upper case", "data:image/PNG;base64,AAAA", true},
      {"exactly the limit", longest, false},
      {"JPEG", "data:image/jpeg;base64,AAAA", false},
  };
  std::vector<std::unique_ptr<RecordedRequest>> waiting;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto request =
        std::make_unique<RecordedRequest>(RecognitionMessage(c.dataUrl));
    std::weak_ptr<host::ExtensionContext> context = request->context();
    entry.beginRequest(request->context());
    if (c.refused) {
      EXPECT_EQ(request->reply(), kNoRows);
      request.reset();
      EXPECT_TRUE(context.expired()) << "the message is still held";
    } else {
      EXPECT_TRUE(request->completions().empty());
      waiting.push_back(std::move(request));
    }
  }
  EXPECT_EQ(recognizer->reads(),
            std::vector<std::string>{"data:image/png;base64,slow"});

  recognizer->release();
  for (auto& request : waiting) {
    ASSERT_TRUE(request->waitForCompletion());
    EXPECT_NE(request->reply(), kNoRows);
  }
  EXPECT_EQ(recognizer->reads().size(), 3u);
}

TEST_F(EntryTest, CallEntryBuildsTheRequestAsTheHostDoes) {
  platform::PlatformVersionTestHelper::SetMajorVersion(13);
  const Value ping = Value::Object({{"type", "ping"}});
  EXPECT_EQ(CallEntry(handler(), ping, kProfile),
            Value::Object({{"bridged", true}}));
  ASSERT_EQ(bridge_.calls().size(), 1u);
  EXPECT_EQ(bridge_.calls()[0].message, ping);
  EXPECT_EQ(bridge_.calls()[0].profile, kProfile);
  EXPECT_EQ(CallEntry(handler(),
                      Value::Object({{"type", "quendle:localLines"},
                                     {"dataUrl", "data:image/png;base64,"}})),
            Rows("data:image/png;base64,"));
}

}  // namespace
}  // namespace quendle
