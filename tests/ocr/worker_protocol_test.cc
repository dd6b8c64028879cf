// The host takes nothing from a worker's reply that it has not checked.
#include "ocr/worker_protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace quendle::ocr {
namespace {

using foundation::Array;
using foundation::Value;

Value Row(Value text, double confidence, Array box) {
  return Value::Object(
      {{"t", std::move(text)}, {"c", confidence}, {"b", std::move(box)}});
}

TEST(WorkerProtocolTest, RowsComeBackAsTheyWere) {
  const Array rows = {Row("Größe: 12 €", 0.75, {0, 10, 6000, 8000}),
                      Row("x", 1.0, {5, 5, 5, 5})};
  EXPECT_EQ(DecodeWorkerReply(EncodeWorkerReply(rows)), rows);
  EXPECT_EQ(DecodeWorkerReply(EncodeWorkerReply({})), Array{});

  const auto request =
      DecodeWorkerRequest(EncodeWorkerRequest(std::chrono::seconds(6), "d,x"));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->budget, std::chrono::seconds(6));
  EXPECT_EQ(request->dataUrl, "d,x");
  EXPECT_TRUE(DecodeWorkerHello(EncodeWorkerHello(std::nullopt))->ready);
  EXPECT_EQ(DecodeWorkerHello(EncodeWorkerHello("no Landlock"))->reason,
            "no Landlock");
  EXPECT_FALSE(DecodeWorkerHello("x"));
}

// A long reason is cut where a character begins, so that it still reads.
TEST(WorkerProtocolTest, ALongReasonIsCutAndStillReads) {
  std::string accented = "x";
  for (int i = 0; i < 300; ++i) accented += "\xC3\xA9";  // é
  const auto hello = DecodeWorkerHello(EncodeWorkerHello(accented));
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->reason, accented.substr(0, 511));
}

TEST(WorkerProtocolTest, ARowThatBreaksAnyRuleRefusesTheReply) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* why;
    Array rows;
  } cases[] = {
      {"not UTF-8", {Row(std::string("\xff\xfe"), 0.5, {0, 0, 1, 1})}},
      {"empty text", {Row("", 0.5, {0, 0, 1, 1})}},
      {"text too long",
       {Row(std::string(kMaxRowTextBytes + 1, 'a'), 0.5, {0, 0, 1, 1})}},
      {"confidence above 1", {Row("a", 1.5, {0, 0, 1, 1})}},
      {"confidence below 0", {Row("a", -0.1, {0, 0, 1, 1})}},
      {"confidence no number", {Row("a", nan, {0, 0, 1, 1})}},
      {"left of the image", {Row("a", 0.5, {-1, 0, 1, 1})}},
      {"right past the widest image", {Row("a", 0.5, {0, 0, 6001, 1})}},
      {"bottom past the tallest image", {Row("a", 0.5, {0, 0, 1, 8001})}},
      {"right before left", {Row("a", 0.5, {5, 0, 4, 1})}},
      {"bottom above top", {Row("a", 0.5, {0, 5, 1, 4})}},
      {"451 rows", Array(451, Row("a", 0.5, {0, 0, 1, 1}))},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(DecodeWorkerReply(EncodeWorkerReply(c.rows))) << c.why;
  }
  EXPECT_TRUE(DecodeWorkerReply(
      EncodeWorkerReply(Array(450, Row("a", 0.5, {0, 0, 1, 1})))));
}

TEST(WorkerProtocolTest, AFrameCutShortOrTooLongIsRefused) {
  const std::string reply = EncodeWorkerReply({Row("line", 0.5, {1, 2, 3, 4})});
  for (std::size_t size = 0; size < reply.size(); ++size) {
    EXPECT_FALSE(DecodeWorkerReply(reply.substr(0, size))) << size;
  }
  EXPECT_FALSE(DecodeWorkerReply(reply + '\0'));
  EXPECT_FALSE(DecodeWorkerRequest("1234567"));
}

}  // namespace
}  // namespace quendle::ocr
