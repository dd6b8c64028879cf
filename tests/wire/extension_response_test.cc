/*
 * Runs JSON text through the strict parser into ExtensionResponse::normalize and compares the
 * result with what the BridgeResponse builders make, so both sides must agree on the shape of each
 * reply. A refused reply comes back as nullopt, never as a partly filled dictionary. The last
 * tests turn to BridgeResponse itself: writing a reply as JSON bytes, and reading bytes back into
 * a dictionary. The tests share only constant strings and small helpers, so they can run in any
 * order.
 */
#include "wire/extension_response.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/strict_json.h"
#include "tests/wire/value_printer.h"
#include "wire/bridge_response.h"
#include "wire/native_frame_sanitizer.h"

namespace quendle {
namespace {

using foundation::Array;
using foundation::Dictionary;

const std::string kJob = "0123456789abcdef0123456789abcdef";
const std::string kProgress =
    "{\"type\":\"progress\",\"stage\":\"installing\"}";

// Text that does not parse marks the test failed and prints the text, then carries on with a
// default value, so a mistyped case is reported instead of ending the run.
StrictJSONValue Parse(const std::string& json) {
  std::expected<StrictJSONValue, StrictJSONError> value =
      StrictJSON::parse(std::string_view(json));
  EXPECT_TRUE(value.has_value()) << json;
  return value.value_or(StrictJSONValue());
}

std::optional<Dictionary> Normalize(const std::string& json) {
  return ExtensionResponse::normalize(Parse(json));
}

// The rest argument is raw JSON members, which lets a case leave out or mistype cursor and
// finished. It must not be empty, because a comma is always written before it.
std::string Batch(const std::string& messages, const std::string& rest) {
  return "{\"type\":\"batch\",\"messages\":[" + messages + "]," + rest + "}";
}

// Puts a comma before each copy but the first: a count of 3 gives f,f,f and a count of 0 gives an
// empty list.
std::string Messages(const std::string& frame, int count) {
  std::string list;
  for (int i = 0; i < count; ++i) list += (i ? "," : "") + frame;
  return list;
}

TEST(ExtensionResponseTest, AcceptedNeedsAJobHandle) {
  // The extra member is dropped, since the expected reply holds only what the builder puts there.
  EXPECT_EQ(
      Normalize("{\"type\":\"accepted\",\"job\":\"" + kJob + "\",\"extra\":1}"),
      BridgeResponse::accepted(kJob));
  // Each job is spliced in as raw JSON, quotes included, so that 12 can arrive as a number. The
  // strings are one digit short, one digit long, and of the right length but with upper-case
  // letters.
  for (const std::string& job : std::vector<std::string>{
           "\"" + kJob.substr(1) + "\"", "\"" + kJob + "a\"",
           "\"0123456789ABCDEF0123456789abcdef\"", "12"}) {
    EXPECT_EQ(Normalize("{\"type\":\"accepted\",\"job\":" + job + "}"),
              std::nullopt)
        << job;
  }
}

TEST(ExtensionResponseTest, BatchPassesAtMost64FramesAndTheCursorAsSent) {
  // Of 65 frames 64 come back, yet the cursor stays 70: it is not lowered to match the frames that
  // were kept.
  std::optional<Dictionary> reply = Normalize(
      Batch(Messages(kProgress, 65), "\"cursor\":70,\"finished\":false"));
  ASSERT_TRUE(reply.has_value());
  const Dictionary progress = {{"type", "progress"}, {"stage", "installing"}};
  EXPECT_EQ(*reply, BridgeResponse::batch(Array(64, progress), 70, false));

  // The element past the limit is not even looked at.
  EXPECT_TRUE(Normalize(Batch(Messages(kProgress, 64) + ",7",
                              "\"cursor\":0,\"finished\":true"))
                  .has_value());
  // A batch without frames is a valid reply and still carries its cursor.
  EXPECT_EQ(Normalize(Batch("", "\"cursor\":12,\"finished\":true")),
            BridgeResponse::batch({}, 12, true));
}

TEST(ExtensionResponseTest, BatchKeepsFrameOrderAndErrorFrames) {
  const std::string error =
      "{\"type\":\"error\",\"code\":\"X\",\"message\":\"m\","
      "\"recoverable\":true}";
  // Arrays compare element by element, so swapping the two frames or dropping the error frame
  // would fail here.
  EXPECT_EQ(Normalize(Batch(error + "," + kProgress,
                            "\"cursor\":1,\"finished\":true")),
            BridgeResponse::batch(
                {Dictionary{{"type", "error"},
                            {"code", "X"},
                            {"message", "m"},
                            {"recoverable", true}},
                 Dictionary{{"type", "progress"}, {"stage", "installing"}}},
                1, true));
}

TEST(ExtensionResponseTest, BatchIsRefusedWhole) {
  // Well formed apart from its stage, so the stage alone has to cause the refusal.
  const std::string bad = "{\"type\":\"progress\",\"stage\":\"unknown\"}";
  // One bad frame after two good ones refuses the whole batch rather than being skipped. The other
  // cases break the envelope: finished missing or given as 0, cursor negative, a string or
  // missing, and messages given as an object.
  for (const std::string& json : std::vector<std::string>{
           Batch(kProgress + "," + kProgress + "," + bad,
                 "\"cursor\":1,\"finished\":true"),
           Batch(kProgress, "\"cursor\":1"),
           Batch(kProgress, "\"cursor\":1,\"finished\":0"),
           Batch(kProgress, "\"cursor\":-1,\"finished\":true"),
           Batch(kProgress, "\"cursor\":\"1\",\"finished\":true"),
           Batch(kProgress, "\"finished\":true"),
           std::string("{\"type\":\"batch\",\"messages\":{},\"cursor\":1,"
                       "\"finished\":true}")}) {
    EXPECT_EQ(Normalize(json), std::nullopt) << json;
  }
}

TEST(ExtensionResponseTest, CancelledCutsTheReasonButNothingElse) {
  // Left without its closing brace so that each case can append a reason and close the object.
  const std::string head = "{\"type\":\"cancelled\",\"job\":\"" + kJob +
                           "\",\"cancelled\":true,\"finished\":false";
  // 100 letters are cut to 64, and the reply is still accepted.
  EXPECT_EQ(Normalize(head + ",\"reason\":\"" + std::string(100, 'r') + "\"}"),
            BridgeResponse::cancelled(kJob, true, std::string(64, 'r'), false));
  // A blank reason is kept as sent, and so is the tab in the next case. The sanitizer treats a
  // progress frame's mirror differently: there, blank text is dropped and a tab becomes a space.
  EXPECT_EQ(Normalize(head + ",\"reason\":\"   \"}"),
            BridgeResponse::cancelled(kJob, true, "   ", false));
  EXPECT_EQ(Normalize(head + ",\"reason\":\"a\\tb\"}"),
            BridgeResponse::cancelled(kJob, true, "a\tb", false));
  EXPECT_EQ(Normalize(head + ",\"reason\":\"\"}"),
            BridgeResponse::cancelled(kJob, true, "", false));
  // A reason of the wrong type is left out without refusing the reply. That differs from the empty
  // reason above, which stays as an empty string.
  EXPECT_EQ(Normalize(head + ",\"reason\":5}"),
            BridgeResponse::cancelled(kJob, true, std::nullopt, false));
  // Both flags are required: this reply lacks cancelled and the next one lacks finished.
  EXPECT_EQ(Normalize("{\"type\":\"cancelled\",\"job\":\"" + kJob +
                      "\",\"finished\":false}"),
            std::nullopt);
  EXPECT_EQ(Normalize("{\"type\":\"cancelled\",\"job\":\"" + kJob +
                      "\",\"cancelled\":true}"),
            std::nullopt);
}

TEST(ExtensionResponseTest, PongIsTheSanitizersAndOtherTypesAreRefused) {
  // Comparing with the sanitizer's own result covers refusals too: where it gives nullopt,
  // normalize has to do the same.
  for (const std::string& json : std::vector<std::string>{
           std::string("{\"type\":\"pong\",\"updaterVersion\":\"1.0\","
                       "\"targets\":[\"safari\"]}"),
           std::string("{\"type\":\"pong\",\"updaterVersion\":\"x\"}")}) {
    EXPECT_EQ(Normalize(json), NativeFrameSanitizer::sanitize(Parse(json)))
        << json;
  }
  // Progress and error frames are accepted inside a batch, but not as a reply of their own.
  for (const std::string& json : std::vector<std::string>{
           kProgress,
           std::string("{\"type\":\"error\",\"code\":\"E\","
                       "\"message\":\"m\",\"recoverable\":true}"),
           std::string("{}"), std::string("[]"), std::string("{\"type\":2}")}) {
    EXPECT_EQ(Normalize(json), std::nullopt) << json;
  }
}

TEST(BridgeResponseTest, DataWritesSortedCompactJSON) {
  // The writer sorts the keys, so the bytes do not depend on the order in which the builder adds
  // them.
  const Dictionary reply = BridgeResponse::cancelled(kJob, false, "r", true);
  std::expected<foundation::Bytes, foundation::JSONWriteError> data =
      BridgeResponse::data(reply);
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(std::string(data->begin(), data->end()),
            "{\"cancelled\":false,\"finished\":true,\"job\":\"" + kJob +
                "\",\"reason\":\"r\",\"type\":\"cancelled\"}");
  // A slash inside a string is written with a backslash before it, so a/b becomes a\/b in the
  // output.
  const auto slashed =
      BridgeResponse::data(BridgeResponse::cancelled(kJob, true, "a/b", true));
  ASSERT_TRUE(slashed.has_value());
  EXPECT_NE(std::string(slashed->begin(), slashed->end()).find("\"a\\/b\""),
            std::string::npos);
  // Raw bytes have no JSON form, so the writer returns an error instead of a reply.
  EXPECT_FALSE(
      BridgeResponse::data({{"bytes", foundation::Bytes{1}}}).has_value());
}

TEST(BridgeResponseTest, ObjectParsesStrictly) {
  const std::string text = "{\"n\":null,\"b\":true,\"i\":-3}";
  std::expected<Dictionary, StrictJSONError> object =
      BridgeResponse::object(std::span(
          reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  ASSERT_TRUE(object.has_value());
  // A null member stays in the dictionary as a Null value, which keeps it distinct from a missing
  // key.
  EXPECT_EQ(*object, (Dictionary{{"n", foundation::Null{}},
                                 {"b", true},
                                 {"i", std::int64_t{-3}}}));
  const std::string array = "[1]";
  // The text is valid JSON, so the error has to name the wrong top-level type and not a syntax
  // problem.
  EXPECT_EQ(BridgeResponse::object(
                std::span(reinterpret_cast<const std::uint8_t*>(array.data()),
                          array.size()))
                .error()
                .kind(),
            StrictJSONError::Kind::expectedObject);
}

}  // namespace
}  // namespace quendle
