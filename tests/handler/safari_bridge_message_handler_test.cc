/*
 * Feeds messages to SafariBridgeMessageHandler and compares whole reply dictionaries and the calls
 * its client recorded. Handle builds a new handler over a ScriptedBridgeClient, passes one message
 * in and returns what came out on both sides. A message is brought into written form, measured and
 * parsed before the client is called; the client's answer is then checked against the reply type
 * that the request calls for. The tests at the end set up the client themselves, because they
 * watch threads and object lifetimes.
 */
#include "extension/safari_bridge_message_handler.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "tests/handler/scripted_bridge_client.h"
#include "tests/wire/value_printer.h"
#include "wire/wire_validation.h"

namespace quendle {
namespace {

using foundation::Dictionary;
using foundation::Value;
using Delivery = ScriptedBridgeClient::Delivery;

// Must stay above kPoll and kAccepted: constants of one file are initialised in the order of their
// definitions, and both are built from this one.
const std::string kJob = "0123456789abcdef0123456789abcdef";
const std::string kPoll =
    "{\"type\":\"poll\",\"job\":\"" + kJob + "\",\"cursor\":3}";
const std::string kAccepted =
    "{\"type\":\"accepted\",\"job\":\"" + kJob + "\"}";

const auto kProfile =
    foundation::Uuid::parse("6BA7B810-9DAD-11D1-80B4-00C04FD430C8");

// Builds the complete error frame. Tests compare it with the whole reply, so a missing or
// additional member fails them as surely as a wrong code.
Dictionary Failure(const std::string& code, const std::string& message,
                   bool recoverable) {
  return {{"type", "error"},
          {"code", code},
          {"message", message},
          {"recoverable", recoverable}};
}

// The reply for an agent answer that arrived but was refused, which is recoverable. A
// protocolError reported by the client itself has the same code but is not recoverable.
Dictionary Protocol(const std::string& message) {
  return Failure("BRIDGE_PROTOCOL_ERROR", message, true);
}

// Replies are kept in a list rather than a single slot, so that a completion that runs twice or
// not at all can be told from one that runs once.
struct Outcome {
  std::vector<Dictionary> replies;
  std::vector<ScriptedBridgeClient::Call> calls;
};

// One message through a fresh handler and a client that answers at once.
Outcome Handle(Value message, BridgeClientResult answer,
               std::optional<foundation::Uuid> profile = kProfile) {
  auto client = std::make_shared<ScriptedBridgeClient>(std::move(answer));
  Outcome outcome;
  // The callback refers to the local outcome. That works because the client uses its default
  // synchronous delivery, so the reply has been stored by the time handle returns.
  SafariBridgeMessageHandler::create(client)->handle(
      std::move(message), profile,
      [&](Dictionary reply) { outcome.replies.push_back(std::move(reply)); });
  outcome.calls = client->calls();
  return outcome;
}

// Reports a wrong number of replies but still returns a value: gtest's ASSERT macros cannot be
// used in a function that returns one. The empty dictionary avoids calling front() on an empty
// list.
Dictionary OnlyReply(const Outcome& outcome) {
  EXPECT_EQ(outcome.replies.size(), 1u);
  return outcome.replies.empty() ? Dictionary{} : outcome.replies.front();
}

// Stands in wherever the answer does not matter. Refusal tests expect that it is not used;
// EachRequestCallsItsOperation does let the client deliver it, but looks only at the recorded
// calls.
const BridgeClientResult kNoAnswer =
    std::unexpected(BridgeClientError::protocolError("must not be called"));

// A dictionary message whose sorted-keys form has exactly `size` bytes.
Value PingDictionaryOfSize(std::size_t size) {
  // {"pad":"…","type":"ping"} is 24 bytes plus the padding.
  return Value::Object(
      {{"type", "ping"}, {"pad", std::string(size - 24, 'p')}});
}

TEST(SafariBridgeMessageHandlerTest, MessagesThatAreNotJSONNeverReachTheAgent) {
  const Dictionary notJSON =
      Failure("INVALID_REQUEST", "message is not JSON", false);
  // Covers plain values that are not accepted as a message, then two dictionaries that have no
  // JSON form: one holds raw bytes, the other a text with the byte 0xFF, which never occurs in
  // UTF-8.
  for (const Value& message :
       {Value(), Value(true), Value(7), Value(1.5), Value(*kProfile),
        Value::Object({{"type", foundation::Bytes{1}}}),
        Value::Object({{"type", std::string("\xFF")}})}) {
    Outcome outcome = Handle(message, kNoAnswer);
    EXPECT_EQ(OnlyReply(outcome), notJSON);
    EXPECT_TRUE(outcome.calls.empty());
  }
}

TEST(SafariBridgeMessageHandlerTest, SizeLimitAppliesToTheWrittenForm) {
  // The padding is 16385 - 24 = 16361 characters, which takes the written message one byte over
  // the limit of 16384.
  Outcome tooLarge = Handle(PingDictionaryOfSize(16385), kNoAnswer);
  EXPECT_EQ(
      OnlyReply(tooLarge),
      Failure("REQUEST_TOO_LARGE", "message exceeds the bridge limit", false));
  EXPECT_TRUE(tooLarge.calls.empty());

  // 16384 bytes pass the size check and reach the parser, which refuses
  // the extra member.
  EXPECT_EQ(OnlyReply(Handle(PingDictionaryOfSize(16384), kNoAnswer)),
            Failure("FORBIDDEN_FIELD", "unexpected field pad in bridge request",
                    false));
  // Raw bytes are measured too. These are nothing but spaces, so the size refusal shows that the
  // limit is applied before the content is parsed.
  Outcome bytes = Handle(Value(foundation::Bytes(16385, ' ')), kNoAnswer);
  EXPECT_EQ(OnlyReply(bytes).at("code"), Value("REQUEST_TOO_LARGE"));
}

TEST(SafariBridgeMessageHandlerTest, SlashesCountTwiceInTheWrittenForm) {
  // "/" is written "\/", as the platform's writer writes it: a padding of
  // 16350 characters, ten of them slashes, makes a message of 16384 bytes,
  // which passes the size check; one more character makes 16385.
  const auto with_slashes = [](std::size_t size) {
    // Besides the 24 bytes around the padding, ten are set aside for the backslashes that writing
    // adds. The replace below swaps ten characters for ten, so pad keeps its length.
    std::string pad(size - 24 - 10, 'p');
    pad.replace(0, 10, std::string(10, '/'));
    return Value::Object({{"type", "ping"}, {"pad", pad}});
  };
  EXPECT_EQ(OnlyReply(Handle(with_slashes(16384), kNoAnswer)).at("code"),
            Value("FORBIDDEN_FIELD"));
  // Counted at one byte per slash this message would have 16375 bytes and pass, so the refusal
  // proves that the escaped form is measured.
  Outcome tooLarge = Handle(with_slashes(16385), kNoAnswer);
  EXPECT_EQ(OnlyReply(tooLarge).at("code"), Value("REQUEST_TOO_LARGE"));
  EXPECT_TRUE(tooLarge.calls.empty());
}

TEST(SafariBridgeMessageHandlerTest, RequestRefusalsArePassedOnWhole) {
  // Type names are case-sensitive: PING is unknown although ping is a request.
  EXPECT_EQ(OnlyReply(Handle(Value("{\"type\":\"PING\"}"), kNoAnswer)),
            Failure("INVALID_TYPE", "unknown request type", false));
  EXPECT_EQ(OnlyReply(Handle(Value(""), kNoAnswer)),
            Failure("INVALID_REQUEST", "request body is empty", false));
  EXPECT_EQ(OnlyReply(Handle(Value(foundation::Array{1}), kNoAnswer)),
            Failure("INVALID_REQUEST", "request must be a JSON object", false));
  // C0 AF is an overlong encoding of the slash, which UTF-8 forbids. A text message goes to the
  // parser as it came, so the parser's own wording comes back, unlike the bad text inside a
  // dictionary above, which is reported as not being JSON.
  EXPECT_EQ(
      OnlyReply(Handle(Value(std::string("\"\xC0\xAF\"")), kNoAnswer)),
      Failure("INVALID_REQUEST",
              "request is not strict JSON: input is not valid UTF-8", false));
}

TEST(SafariBridgeMessageHandlerTest, EachRequestCallsItsOperation) {
  using Call = ScriptedBridgeClient::Call;
  using Calls = std::vector<Call>;
  // Taken from the function under WireValidation rather than spelled out, so the test fixes which
  // token is sent and not how it looks.
  const std::string token = WireValidation::profileToken(kProfile);
  auto bytes = [](std::string_view text) {
    return foundation::Bytes(text.begin(), text.end());
  };

  // A ping sends no profile token, even when there is a profile.
  EXPECT_EQ(Handle(Value("{\"type\":\"ping\"}"), kNoAnswer).calls,
            (Calls{{"ping", {}, {}, {}, {}}}));
  EXPECT_EQ(Handle(Value(kPoll), kNoAnswer).calls,
            (Calls{{"poll", {}, token, kJob, 3}}));
  // Without a profile the client still receives a token, the one made for nullopt; the profile
  // field of the call is not left empty as it is for a ping.
  EXPECT_EQ(Handle(Value("{\"type\":\"cancel\",\"job\":\"" + kJob + "\"}"),
                   kNoAnswer, std::nullopt)
                .calls,
            (Calls{{"cancel",
                    {},
                    WireValidation::profileToken(std::nullopt),
                    kJob,
                    {}}}));

  // Start requests carry the very bytes that were measured: a text as it
  // came, a dictionary in its sorted-keys form.
  const std::string text = "{ \"type\": \"check\", \"target\": \"safari\" }";
  EXPECT_EQ(Handle(Value(text), kNoAnswer).calls,
            (Calls{{"start", bytes(text), token, {}, {}}}));
  EXPECT_EQ(Handle(Value::Object({{"type", "update"},
                                  {"target", "safari"},
                                  {"currentVersion", "1.2"}}),
                   kNoAnswer)
                .calls,
            (Calls{{"start",
                    bytes("{\"currentVersion\":\"1.2\",\"target\":\"safari\","
                          "\"type\":\"update\"}"),
                    token,
                    {},
                    {}}}));
}

TEST(SafariBridgeMessageHandlerTest, TextAndDictionaryGiveTheSameBytes) {
  const BridgeClientResult pong = ScriptedBridgeClient::Reply(
      "{\"type\":\"pong\",\"updaterVersion\":\"1.4.0\"}");
  const Outcome text = Handle(Value("{\"type\":\"ping\"}"), pong);
  const Outcome dictionary = Handle(Value::Object({{"type", "ping"}}), pong);
  // Equality alone would also hold if both forms failed in the same way, so the text's reply is
  // then compared with the literal pong.
  EXPECT_EQ(text.replies, dictionary.replies);
  EXPECT_EQ(OnlyReply(text),
            (Dictionary{{"type", "pong"}, {"updaterVersion", "1.4.0"}}));
}

TEST(SafariBridgeMessageHandlerTest, ClientErrorsKeepTheirDescriptions) {
  struct Case {
    BridgeClientError error;
    Dictionary reply;
  };
  // Only the first two are recoverable, and they share one code. The detail given to an error is
  // appended to a fixed prefix, while timedOut takes no detail and has a fixed message.
  const Case cases[] = {
      {BridgeClientError::unavailable("agent connection failed"),
       Failure("UPDATER_UNAVAILABLE",
               "updater agent unavailable: agent connection failed", true)},
      {BridgeClientError::timedOut(),
       Failure("UPDATER_UNAVAILABLE", "updater agent timed out", true)},
      {BridgeClientError::untrustedServer("agent user does not match"),
       Failure("UNTRUSTED_PEER",
               "updater agent signature is not trusted: agent user does not "
               "match",
               false)},
      {BridgeClientError::protocolError("agent reply has no data"),
       Failure("BRIDGE_PROTOCOL_ERROR",
               "updater agent protocol error: agent reply has no data", false)},
  };
  for (const Case& c : cases) {
    // kPoll is a valid request, so the handler does reach the client and the error comes from
    // there.
    EXPECT_EQ(OnlyReply(Handle(Value(kPoll), std::unexpected(c.error))),
              c.reply)
        << c.error.description();
  }
}

// A batch reply padded with spaces to exactly `size` bytes.
std::string BatchOfSize(std::size_t size) {
  // The unpadded text has 57 bytes, so a size of 262144 adds 262087 spaces. They go in before the
  // closing brace, where JSON allows white space. A size below 57 would wrap the unsigned
  // subtraction.
  std::string reply =
      "{\"type\":\"batch\",\"messages\":[],\"cursor\":4,\"finished\":true}";
  reply.insert(reply.size() - 1, size - reply.size(), ' ');
  return reply;
}

TEST(SafariBridgeMessageHandlerTest, AgentRepliesAreFinishedByTheTable) {
  // Shows the clean-up of an error frame: the space and newline around the message are trimmed,
  // and the additional stack member is dropped.
  const std::string error =
      "{\"type\":\"error\",\"code\":\"JOB_NOT_FOUND\",\"message\":\" gone\\n\","
      "\"recoverable\":false,\"stack\":\"x\"}";
  const Dictionary sanitizedError = Failure("JOB_NOT_FOUND", "gone", false);
  struct Case {
    std::string request;
    std::string reply;
    Dictionary expected;
  };
  // The batches of 262144 and 262145 bytes sit on either side of the reply limit. A fractional
  // cursor and the bytes ED A0 80, an encoded surrogate that UTF-8 forbids, count as invalid JSON.
  // An object whose type is missing or not a string is reported like an array. The right type is
  // not enough either: a batch without finished and a pong without updaterVersion are unexpected
  // responses. A well-formed error frame is passed on for ping, poll and update alike.
  const Case cases[] = {
      {kPoll, BatchOfSize(262144),
       Dictionary{{"type", "batch"},
                  {"messages", foundation::Array{}},
                  {"cursor", 4},
                  {"finished", true}}},
      {kPoll, BatchOfSize(262145), Protocol("agent response is too large")},
      {kPoll, "{\"type\":\"batch\",\"cursor\":1.5}",
       Protocol("agent returned invalid JSON")},
      {kPoll, "{\"type\":\"\xED\xA0\x80\"}",
       Protocol("agent returned invalid JSON")},
      {kPoll, "", Protocol("agent returned invalid JSON")},
      {kPoll, "[]", Protocol("agent response is not an object")},
      {kPoll, "{}", Protocol("agent response is not an object")},
      {kPoll, "{\"type\":1}", Protocol("agent response is not an object")},
      {kPoll, "\"batch\"", Protocol("agent response is not an object")},
      {kPoll, "null", Protocol("agent response is not an object")},
      {kPoll,
       "{\"type\":\"error\",\"code\":\"bad code\",\"message\":\"m\","
       "\"recoverable\":true}",
       Protocol("agent error response was malformed")},
      {kPoll, kAccepted, Protocol("agent returned an unexpected response")},
      {kPoll, "{\"type\":\"batch\",\"messages\":[],\"cursor\":1}",
       Protocol("agent returned an unexpected response")},
      {kPoll, "{\"type\":\"progress\",\"stage\":\"checking\"}",
       Protocol("agent returned an unexpected response")},
      {kPoll, error, sanitizedError},
      {"{\"type\":\"ping\"}", error, sanitizedError},
      {"{\"type\":\"ping\"}", "{\"type\":\"pong\"}",
       Protocol("agent returned an unexpected response")},
      {"{\"type\":\"check\",\"target\":\"safari\"}", kAccepted,
       Dictionary{{"type", "accepted"}, {"job", kJob}}},
      {"{\"type\":\"update\",\"target\":\"safari\",\"currentVersion\":\"1.0\"}",
       error, sanitizedError},
      {"{\"type\":\"cancel\",\"job\":\"" + kJob + "\"}",
       "{\"type\":\"cancelled\",\"job\":\"" + kJob +
           "\",\"cancelled\":false,\"finished\":true,\"reason\":\"done\"}",
       Dictionary{{"type", "cancelled"},
                  {"job", kJob},
                  {"cancelled", false},
                  {"finished", true},
                  {"reason", "done"}}},
      {"{\"type\":\"cancel\",\"job\":\"" + kJob + "\"}", kAccepted,
       Protocol("agent returned an unexpected response")},
  };
  for (const Case& c : cases) {
    // Failure text shows at most 80 bytes of the reply, because the padded batches are over 262000
    // bytes long.
    EXPECT_EQ(OnlyReply(Handle(Value(c.request),
                               ScriptedBridgeClient::Reply(c.reply))),
              c.expected)
        << c.request << " answered with " << c.reply.substr(0, 80);
  }
}

TEST(SafariBridgeMessageHandlerTest, FinishReplyNamesTheExpectedTypes) {
  EXPECT_EQ(SafariBridgeMessageHandler::expectedReplyType("ping"), "pong");
  // check and update share a reply type, as both reach the client through start.
  EXPECT_EQ(SafariBridgeMessageHandler::expectedReplyType("check"), "accepted");
  EXPECT_EQ(SafariBridgeMessageHandler::expectedReplyType("update"),
            "accepted");
  EXPECT_EQ(SafariBridgeMessageHandler::expectedReplyType("poll"), "batch");
  EXPECT_EQ(SafariBridgeMessageHandler::expectedReplyType("cancel"),
            "cancelled");
  EXPECT_EQ(SafariBridgeMessageHandler::expectedReplyType("reboot"), "");
  // With no expected type only an error frame gets through.
  EXPECT_EQ(SafariBridgeMessageHandler::finishReply(
                ScriptedBridgeClient::Reply(kAccepted), ""),
            Protocol("agent returned an unexpected response"));
}

TEST(SafariBridgeMessageHandlerTest, CompletesOnTheThreadThatDelivers) {
  auto client = std::make_shared<ScriptedBridgeClient>(
      ScriptedBridgeClient::Reply(
          "{\"type\":\"batch\",\"messages\":[],\"cursor\":3,\"finished\":"
          "false}"),
      Delivery::otherThread);
  // Carries the thread id across threads. The count is raised before set_value, so the waiting
  // test thread sees that write.
  std::promise<std::thread::id> completedOn;
  int completions = 0;
  SafariBridgeMessageHandler::create(client)->handle(
      Value(kPoll), kProfile, [&](Dictionary reply) {
        ++completions;
        EXPECT_EQ(reply.at("type"), Value("batch"));
        completedOn.set_value(std::this_thread::get_id());
      });
  const std::thread::id thread = completedOn.get_future().get();
  // get() can return while the delivery thread is still inside the callback, which refers to
  // locals of this test. Joining here ensures that it has finished before they go and before the
  // count is read.
  client->join();
  EXPECT_NE(thread, std::this_thread::get_id());
  EXPECT_EQ(thread, client->deliveryThread());
  EXPECT_EQ(completions, 1);
}

TEST(SafariBridgeMessageHandlerTest,
     EarlyAndImmediateRepliesArriveBeforeHandleReturns) {
  // The null value is refused before the client is called; the poll reaches the client and gets
  // its error inside the call. Both ways must complete without a change of thread.
  for (const Value& message : {Value(), Value(kPoll)}) {
    auto client = std::make_shared<ScriptedBridgeClient>(std::unexpected(
        BridgeClientError::protocolError("cursor is negative")));
    // Starts empty, so a completion that did not run cannot compare equal to a thread id.
    std::optional<std::thread::id> completedOn;
    SafariBridgeMessageHandler::create(client)->handle(
        message, kProfile,
        [&](Dictionary) { completedOn = std::this_thread::get_id(); });
    EXPECT_EQ(completedOn, std::this_thread::get_id());
  }
}

TEST(SafariBridgeMessageHandlerTest,
     PendingCallbackKeepsHandlerAndClientAlive) {
  auto client = std::make_shared<ScriptedBridgeClient>(
      ScriptedBridgeClient::Reply(kAccepted), Delivery::held);
  // A plain pointer, because the test must own no reference of its own: the client is moved into
  // the handler below, and a shared one would hide a lifetime error.
  ScriptedBridgeClient* pending = client.get();
  std::weak_ptr<ScriptedBridgeClient> weakClient = client;
  std::weak_ptr<SafariBridgeMessageHandler> weakHandler;
  std::vector<Dictionary> replies;
  {
    auto handler = SafariBridgeMessageHandler::create(std::move(client));
    weakHandler = handler;
    handler->handle(Value("{\"type\":\"check\",\"target\":\"safari\"}"),
                    std::nullopt,
                    [&](Dictionary reply) { replies.push_back(reply); });
  }
  // Only the client's pending callback refers to the handler now.
  EXPECT_FALSE(weakHandler.expired());
  EXPECT_FALSE(weakClient.expired());
  EXPECT_TRUE(replies.empty());

  // Until now client, held callback and handler keep each other alive in a ring. Running and
  // dropping the callback breaks it, so the client is destroyed before release returns and pending
  // must not be used afterwards.
  pending->release();
  const Dictionary accepted = {{"type", "accepted"}, {"job", kJob}};
  EXPECT_EQ(replies, std::vector<Dictionary>{accepted});
  EXPECT_TRUE(weakHandler.expired());
  EXPECT_TRUE(weakClient.expired());
}

}  // namespace
}  // namespace quendle
