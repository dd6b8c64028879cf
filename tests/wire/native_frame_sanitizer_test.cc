/*
 * Parses JSON frames and checks what NativeFrameSanitizer::sanitize rebuilds from them. A missing
 * or invalid required field refuses the whole frame, an invalid optional field is left out, and
 * overlong display text or target lists are cut to a limit. Whole dictionaries are compared, so a
 * field that should have been dropped makes a test fail just as a missing one does. Only the last
 * test skips the frames and calls the error-code check directly.
 */
#include "wire/native_frame_sanitizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/strict_json.h"
#include "tests/wire/value_printer.h"

namespace quendle {
namespace {

using foundation::Array;
using foundation::Dictionary;

// Text that does not parse returns nullopt, the same as a refusal. The expectation above that
// return is what stops a mistyped case from passing as a refused frame.
std::optional<Dictionary> Sanitize(const std::string& json) {
  std::expected<StrictJSONValue, StrictJSONError> frame =
      StrictJSON::parse(std::string_view(json));
  EXPECT_TRUE(frame.has_value()) << json;
  if (!frame) return std::nullopt;
  return NativeFrameSanitizer::sanitize(*frame);
}

std::string Repeat(std::string_view unit, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += unit;
  return text;
}

TEST(NativeFrameSanitizerTest, RefusesFramesWithoutAKnownType) {
  // The type is matched by exact case, so Pong and PONG are unknown. The types batch and accepted
  // belong to ExtensionResponse and are refused here.
  for (const char* frame :
       {"{}", "[]", "\"pong\"", "null", "{\"updaterVersion\":\"1.2\"}",
        "{\"type\":1}", "{\"type\":\"Pong\",\"updaterVersion\":\"1.2\"}",
        "{\"type\":\"PONG\",\"updaterVersion\":\"1.2\"}",
        "{\"type\":\"batch\"}", "{\"type\":\"accepted\"}"}) {
    EXPECT_EQ(Sanitize(frame), std::nullopt) << frame;
  }
}

TEST(NativeFrameSanitizerTest, PongKeepsKnownTargetsInOrderUpToEight) {
  // Unknown names and non-strings are skipped one by one, while order and duplicates stay: five
  // entries become safari, chromium, safari.
  EXPECT_EQ(Sanitize("{\"type\":\"pong\",\"updaterVersion\":\"1.2.3\","
                     "\"targets\":[\"safari\",\"chromium\",\"firefox\",7,"
                     "\"safari\"],\"extra\":true}"),
            (Dictionary{{"type", "pong"},
                        {"updaterVersion", "1.2.3"},
                        {"targets", Array{"safari", "chromium", "safari"}}}));
  // Nine times safari and then chromiumWindows makes ten entries. Only the first eight are kept,
  // so the last name must not show up.
  const std::string ten = Repeat("\"safari\",", 9) + "\"chromiumWindows\"";
  EXPECT_EQ(
      Sanitize("{\"type\":\"pong\",\"updaterVersion\":\"1.2\",\"targets\":[" +
               ten + "]}"),
      (Dictionary{{"type", "pong"},
                  {"updaterVersion", "1.2"},
                  {"targets", Array(8, "safari")}}));
  // An array with no known name still gives an empty targets list. In the next loop targets is not
  // an array at all, and then the key itself is left out.
  for (const char* targets : {"[]", "[\"edge\",\"Safari\"]"}) {
    EXPECT_EQ(
        Sanitize(std::string("{\"type\":\"pong\",\"updaterVersion\":"
                             "\"1.2\",\"targets\":") +
                 targets + "}"),
        (Dictionary{
            {"type", "pong"}, {"updaterVersion", "1.2"}, {"targets", Array{}}}))
        << targets;
  }
  for (const char* targets : {"\"safari\"", "{\"a\":1}", "null"}) {
    EXPECT_EQ(Sanitize(std::string("{\"type\":\"pong\",\"updaterVersion\":"
                                   "\"1.2\",\"targets\":") +
                       targets + "}"),
              (Dictionary{{"type", "pong"}, {"updaterVersion", "1.2"}}))
        << targets;
  }
  // The version is required, and a lone number such as 1 does not pass as one.
  EXPECT_EQ(Sanitize("{\"type\":\"pong\"}"), std::nullopt);
  EXPECT_EQ(Sanitize("{\"type\":\"pong\",\"updaterVersion\":\"1\"}"),
            std::nullopt);
}

TEST(NativeFrameSanitizerTest, ProgressChecksStageAndRanges) {
  // Covers the ends of the ranges: percent 100, zero bytes received and the largest signed 64-bit
  // total. The target is dropped, as it is not a field of progress frames.
  EXPECT_EQ(Sanitize("{\"type\":\"progress\",\"stage\":\"downloading\","
                     "\"percent\":100,\"receivedBytes\":0,"
                     "\"totalBytes\":9223372036854775807,\"target\":\"x\"}"),
            (Dictionary{{"type", "progress"},
                        {"stage", "downloading"},
                        {"percent", 100},
                        {"receivedBytes", 0},
                        {"totalBytes", INT64_MAX}}));
  // A bad percent or a negative byte count only loses that field, and the frame survives. Values
  // are not converted: true does not count as 1, nor the string 50 as a number.
  for (const char* bad : {"101", "-1", "true", "\"50\"", "null"}) {
    EXPECT_EQ(Sanitize(std::string("{\"type\":\"progress\",\"stage\":"
                                   "\"verifying\",\"percent\":") +
                       bad + ",\"receivedBytes\":-1}"),
              (Dictionary{{"type", "progress"}, {"stage", "verifying"}}))
        << bad;
  }
  // The stage is required, so an unknown one, one in the wrong case or a missing one refuses the
  // frame.
  EXPECT_EQ(Sanitize("{\"type\":\"progress\",\"stage\":\"rebooting\"}"),
            std::nullopt);
  EXPECT_EQ(Sanitize("{\"type\":\"progress\",\"stage\":\"Checking\"}"),
            std::nullopt);
  EXPECT_EQ(Sanitize("{\"type\":\"progress\"}"), std::nullopt);
}

TEST(NativeFrameSanitizerTest, MirrorIsCleanedTrimmedAndCutByCharacters) {
  // Tells three outcomes apart: the marker text when the whole frame is refused, nullopt when only
  // the mirror is dropped, and otherwise the cleaned text. The argument is spliced into JSON, so
  // an escape such as \\t is decoded by the parser before the sanitizer sees it.
  auto mirror = [](const std::string& text) -> std::optional<std::string> {
    std::optional<Dictionary> frame =
        Sanitize("{\"type\":\"progress\",\"stage\":\"checking\",\"mirror\":\"" +
                 text + "\"}");
    if (!frame) return "<refused>";
    auto it = frame->find("mirror");
    if (it == frame->end()) return std::nullopt;
    return *it->second.stringValue();
  };
  // Nothing is left after trimming, so the key is omitted rather than kept with an empty string.
  EXPECT_EQ(mirror(" \\t\\n\\r "), std::nullopt);
  EXPECT_EQ(mirror(""), std::nullopt);
  EXPECT_EQ(mirror("cdn\\tone"), "cdn one");
  // Each control character becomes a space before trimming: NUL, a, DEL, b, U+001F turns into
  // space, a, space, b, space, and the outer spaces then go.
  EXPECT_EQ(mirror("\\u0000a\\u007fb\\u001f"), "a b");
  // Controls anywhere in a longer text, beside multi-byte characters.
  EXPECT_EQ(
      mirror("abcdefg\xC3\xA9\\u001fijklmnop\x7Fqrst\xC3\xA9vw\\u0001x\\u0000"),
      "abcdefg\xC3\xA9 ijklmnop qrst\xC3\xA9vw x");
  // Trimming covers the whitespace set beyond ASCII (U+2028, U+3000).
  EXPECT_EQ(mirror("\\u2028 mirror\\u3000"), "mirror");
  // C1 controls and format characters are kept.
  EXPECT_EQ(mirror("a\\u0085b\\u200bc"),
            "a\xC2\x85"
            "b\xE2\x80\x8B"
            "c");
  // The limit counts characters as a reader sees them. In the next case 64 accented letters stay,
  // which is 128 code points and 192 bytes of UTF-8.
  EXPECT_EQ(mirror(std::string(70, 'm')), std::string(64, 'm'));
  // Clusters are never split: 64 letters with their accents.
  EXPECT_EQ(mirror(Repeat("e\\u0301", 70)), Repeat("e\xCC\x81", 64));
}

TEST(NativeFrameSanitizerTest, CheckAndDoneNameOnlySafari) {
  // The latest version is optional and x is not a version, so that field alone is dropped.
  EXPECT_EQ(Sanitize("{\"type\":\"check\",\"target\":\"safari\","
                     "\"hasUpdate\":true,\"recovered\":false,"
                     "\"installedVersion\":\"1.0\",\"latestVersion\":\"x\"}"),
            (Dictionary{{"type", "check"},
                        {"target", "safari"},
                        {"hasUpdate", true},
                        {"recovered", false},
                        {"installedVersion", "1.0"}}));
  // Each frame breaks exactly one required field, so a refusal can be traced to that field: the
  // target, a flag that is missing or not a boolean, or the new version.
  for (const char* frame :
       {"{\"type\":\"check\",\"target\":\"chromium\",\"hasUpdate\":true,"
        "\"recovered\":false}",
        "{\"type\":\"check\",\"target\":\"safari\",\"hasUpdate\":1,"
        "\"recovered\":false}",
        "{\"type\":\"check\",\"target\":\"safari\",\"hasUpdate\":true}",
        "{\"type\":\"done\",\"target\":\"safari\",\"toVersion\":\"2.0\"}",
        "{\"type\":\"done\",\"target\":\"safari\",\"toVersion\":\"2\","
        "\"reloadRecommended\":true}",
        "{\"type\":\"done\",\"toVersion\":\"2.0\",\"reloadRecommended\":"
        "true}"}) {
    EXPECT_EQ(Sanitize(frame), std::nullopt) << frame;
  }
  // Versions are not trimmed the way messages are: the trailing space makes the old version
  // invalid, and it is left out.
  EXPECT_EQ(Sanitize("{\"type\":\"done\",\"target\":\"safari\","
                     "\"toVersion\":\"2.0\",\"reloadRecommended\":false,"
                     "\"fromVersion\":\"1.0 \"}"),
            (Dictionary{{"type", "done"},
                        {"target", "safari"},
                        {"toVersion", "2.0"},
                        {"reloadRecommended", false}}));
}

TEST(NativeFrameSanitizerTest, ErrorFrameKeepsTheAgentsFlag) {
  // The flag is passed on as sent. WireFailure would default this code to not recoverable, yet the
  // true in the frame survives. The message loses its outer spaces.
  EXPECT_EQ(Sanitize("{\"type\":\"error\",\"code\":\"JOB_NOT_FOUND\","
                     "\"message\":\"  no such job \",\"recoverable\":true,"
                     "\"detail\":\"x\"}"),
            (Dictionary{{"type", "error"},
                        {"code", "JOB_NOT_FOUND"},
                        {"message", "no such job"},
                        {"recoverable", true}}));
  // A message is cut to 500 characters, whereas an overlong code refuses the frame.
  const std::string long600(600, 'x');
  EXPECT_EQ(Sanitize("{\"type\":\"error\",\"code\":\"E\",\"message\":\"" +
                     long600 + "\",\"recoverable\":false}"),
            (Dictionary{{"type", "error"},
                        {"code", "E"},
                        {"message", std::string(500, 'x')},
                        {"recoverable", false}}));
  // A code is never repaired: lower case, an empty string, 65 characters, a hyphen or a space each
  // refuse the frame.
  for (const std::string& code : std::vector<std::string>{
           "job_not_found", "", std::string(65, 'A'), "JOB-NOT", "JOB NOT"}) {
    EXPECT_EQ(Sanitize("{\"type\":\"error\",\"code\":\"" + code +
                       "\",\"message\":\"m\",\"recoverable\":false}"),
              std::nullopt)
        << code;
  }
  // The message is required, so one that is blank after trimming refuses the frame, where a blank
  // mirror would only be dropped.
  EXPECT_EQ(Sanitize("{\"type\":\"error\",\"code\":\"E\",\"message\":"
                     "\" \\t \",\"recoverable\":false}"),
            std::nullopt);
  EXPECT_EQ(Sanitize("{\"type\":\"error\",\"code\":\"E\",\"message\":\"m\","
                     "\"recoverable\":0}"),
            std::nullopt);
}

TEST(NativeFrameSanitizerTest, ErrorCodeAlphabetAndLength) {
  EXPECT_TRUE(NativeFrameSanitizer::isValidErrorCode("A"));
  EXPECT_TRUE(NativeFrameSanitizer::isValidErrorCode("E_2"));
  // 64 characters is the longest code allowed, and the next line goes one over.
  EXPECT_TRUE(NativeFrameSanitizer::isValidErrorCode(std::string(64, 'Z')));
  EXPECT_FALSE(NativeFrameSanitizer::isValidErrorCode(std::string(65, 'Z')));
  // An upper-case letter outside ASCII is refused as well, so the alphabet must not depend on
  // Unicode letter classes.
  EXPECT_FALSE(NativeFrameSanitizer::isValidErrorCode("\xC3\x89"));  // É
}

}  // namespace
}  // namespace quendle
