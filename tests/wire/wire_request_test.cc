/*
 * Gives raw request bodies to WireRequest::parse and checks either the request it builds or the
 * first failure it reports. A table of refusals fixes the order of the checks: strict JSON, then
 * an object, a known type, no unexpected fields, and last the field values. The remaining tests
 * cover the size limit, the accepted forms, equality, and the JSON that a request writes for the
 * child process.
 */
#include "wire/wire_request.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/json_writer.h"
#include "tests/wire/value_printer.h"

namespace quendle {
namespace {

const std::string kJob = "0123456789abcdef0123456789abcdef";

// Code and message are both compared in full, so a changed wording fails the row just as a changed
// code does.
struct RefusalCase {
  std::string body;
  std::string code;
  std::string message;
};

// Adds nothing to the base class but the row type. Each row of the table below runs as a test of
// its own.
class WireRequestRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(WireRequestRefusalTest, GivesTheFirstFailingCheck) {
  const RefusalCase& c = GetParam();
  std::expected<WireRequest, WireFailure> request = WireRequest::parse(c.body);
  // Stops the test here if the body was accepted, because error() may only be read when no value
  // is held.
  ASSERT_FALSE(request.has_value()) << c.body;
  EXPECT_EQ(request.error().code(), c.code) << c.body;
  EXPECT_EQ(request.error().message(), c.message) << c.body;
  // WireFailure marks the codes used in the table as not recoverable by default, and parse must
  // not turn that into true.
  EXPECT_FALSE(request.error().recoverable()) << c.body;
}

// One message answers every bad handle: missing, not a string, upper case, a non-hex letter, or
// one digit too short or too long.
const std::string kBadJob = "job must be a 32-character lowercase hex handle";
// Used for a cursor that is missing, null, negative or a string. A cursor of 1.5 does not get this
// far: the strict parser takes only integers and refuses the body as INVALID_REQUEST.
const std::string kBadCursor = "cursor must be a non-negative integer";
// A version that is present but null or a number is refused, not treated as absent. A check may
// leave this field out, while an update may not.
const std::string kBadCurrent = "currentVersion must be a release version";
const std::string kBadExpected = "expectedVersion must be a release version";
// The parser's own description of the error follows this prefix.
const std::string kNotStrict = "request is not strict JSON: ";

// Rows with two faults show which check comes first. An unknown type with an extra field gives
// INVALID_TYPE, so the type comes before the fields. A check for chrome with a field x gives
// FORBIDDEN_FIELD, so field names come before field values. A poll with a 31-digit job and cursor
// -1 gives INVALID_JOB, so the job comes before the cursor. Reordering the checks in parse would
// change these answers.
INSTANTIATE_TEST_SUITE_P(
    Table, WireRequestRefusalTest,
    testing::Values(
        RefusalCase{"", "INVALID_REQUEST", "request body is empty"},
        RefusalCase{"{\"type\":\"ping\"}{}", "INVALID_REQUEST",
                    kNotStrict + "JSON has trailing data"},
        RefusalCase{"{\"type\":\"\xC0\xAF\"}", "INVALID_REQUEST",
                    kNotStrict + "input is not valid UTF-8"},
        RefusalCase{"{\"type\":\"ping\",\"type\":\"ping\"}", "INVALID_REQUEST",
                    kNotStrict + "duplicate JSON key type"},
        RefusalCase{
            "{\"type\":\"poll\",\"job\":\"" + kJob + "\",\"cursor\":1.5}",
            "INVALID_REQUEST",
            kNotStrict + "JSON number is not a signed 64-bit integer"},
        RefusalCase{"[]", "INVALID_REQUEST", "request must be a JSON object"},
        RefusalCase{"\"ping\"", "INVALID_REQUEST",
                    "request must be a JSON object"},
        RefusalCase{"{}", "INVALID_TYPE", "request.type must be a string"},
        RefusalCase{"{\"target\":\"safari\"}", "INVALID_TYPE",
                    "request.type must be a string"},
        RefusalCase{"{\"type\":1}", "INVALID_TYPE",
                    "request.type must be a string"},
        RefusalCase{"{\"type\":null}", "INVALID_TYPE",
                    "request.type must be a string"},
        RefusalCase{"{\"type\":\"PING\"}", "INVALID_TYPE",
                    "unknown request type"},
        RefusalCase{"{\"type\":\"reboot\",\"extra\":1}", "INVALID_TYPE",
                    "unknown request type"},
        RefusalCase{"{\"type\":\"ping\",\"job\":\"" + kJob + "\"}",
                    "FORBIDDEN_FIELD",
                    "unexpected field job in bridge request"},
        // The key is named as decoded, escapes resolved.
        RefusalCase{"{\"type\":\"ping\",\"caf\\u00e9\\n\":1}",
                    "FORBIDDEN_FIELD",
                    "unexpected field caf\xC3\xA9\n in bridge request"},
        RefusalCase{"{\"type\":\"check\",\"target\":\"chrome\",\"x\":1}",
                    "FORBIDDEN_FIELD", "unexpected field x in bridge request"},
        RefusalCase{"{\"type\":\"cancel\",\"job\":1,\"cursor\":0}",
                    "FORBIDDEN_FIELD",
                    "unexpected field cursor in bridge request"},
        RefusalCase{"{\"type\":\"check\"}", "INVALID_TARGET",
                    "target must be safari"},
        RefusalCase{"{\"type\":\"check\",\"target\":\"Safari\"}",
                    "INVALID_TARGET", "target must be safari"},
        RefusalCase{"{\"type\":\"update\",\"target\":null}", "INVALID_TARGET",
                    "target must be safari"},
        RefusalCase{"{\"type\":\"check\",\"target\":\"safari\","
                    "\"currentVersion\":12}",
                    "INVALID_VERSION", kBadCurrent},
        RefusalCase{"{\"type\":\"check\",\"target\":\"safari\","
                    "\"currentVersion\":null}",
                    "INVALID_VERSION", kBadCurrent},
        RefusalCase{"{\"type\":\"check\",\"target\":\"safari\","
                    "\"currentVersion\":\"1.2\",\"expectedVersion\":\"v1.2\"}",
                    "INVALID_VERSION", kBadExpected},
        RefusalCase{"{\"type\":\"update\",\"target\":\"safari\"}",
                    "INVALID_VERSION", kBadCurrent},
        // The missing current version is checked after the expected one.
        RefusalCase{"{\"type\":\"update\",\"target\":\"safari\","
                    "\"expectedVersion\":\"1\"}",
                    "INVALID_VERSION", kBadExpected},
        RefusalCase{"{\"type\":\"poll\",\"cursor\":0}", "INVALID_JOB", kBadJob},
        RefusalCase{"{\"type\":\"poll\",\"job\":\"0123456789ABCDEF0123456789"
                    "ABCDEF\",\"cursor\":0}",
                    "INVALID_JOB", kBadJob},
        RefusalCase{"{\"type\":\"poll\",\"job\":\"" + kJob.substr(1) +
                        "\",\"cursor\":-1}",
                    "INVALID_JOB", kBadJob},
        RefusalCase{"{\"type\":\"cancel\",\"job\":\"" + kJob + "0\"}",
                    "INVALID_JOB", kBadJob},
        RefusalCase{"{\"type\":\"cancel\",\"job\":\"g" + kJob.substr(1) + "\"}",
                    "INVALID_JOB", kBadJob},
        RefusalCase{"{\"type\":\"cancel\",\"job\":12}", "INVALID_JOB", kBadJob},
        RefusalCase{"{\"type\":\"poll\",\"job\":\"" + kJob + "\"}",
                    "INVALID_CURSOR", kBadCursor},
        RefusalCase{
            "{\"type\":\"poll\",\"job\":\"" + kJob + "\",\"cursor\":-1}",
            "INVALID_CURSOR", kBadCursor},
        RefusalCase{
            "{\"type\":\"poll\",\"job\":\"" + kJob + "\",\"cursor\":\"3\"}",
            "INVALID_CURSOR", kBadCursor},
        RefusalCase{
            "{\"type\":\"poll\",\"job\":\"" + kJob + "\",\"cursor\":null}",
            "INVALID_CURSOR", kBadCursor}));

// A body padded with spaces to exactly `size` bytes.
std::string PingOfSize(std::size_t size) {
  std::string body = "{\"type\":\"ping\"}";
  // The spaces go in front of the closing brace, where JSON allows them. The bare body has 15
  // bytes, so a size of 16384 adds 16369 spaces. A size below 15 would make the unsigned
  // subtraction wrap around.
  body.insert(body.size() - 1, size - body.size(), ' ');
  return body;
}

TEST(WireRequestTest, SizeLimitIsCheckedBeforeParsing) {
  // 16384 bytes is the largest body accepted, and the refused body below is one byte longer.
  EXPECT_EQ(WireRequest::parse(PingOfSize(16384)), WireRequest::ping());

  std::string tooLarge(16385, '[');  // not JSON: parsing would fail otherwise
  std::expected<WireRequest, WireFailure> refused =
      WireRequest::parse(tooLarge);
  ASSERT_FALSE(refused.has_value());
  // Equality covers code, message and flag, so this also checks that the failure has its default
  // flag.
  EXPECT_EQ(refused.error(), WireFailure("REQUEST_TOO_LARGE",
                                         "request exceeds the bridge limit"));
}

TEST(WireRequestTest, AcceptsEachRequestType) {
  // An expected equals a plain request only when it holds a value, so a refusal fails these lines
  // without a separate check.
  EXPECT_EQ(WireRequest::parse("{\"type\":\"ping\"}"), WireRequest::ping());
  EXPECT_EQ(WireRequest::parse("{\"type\":\"check\",\"target\":\"safari\"}"),
            WireRequest::check(std::nullopt, std::nullopt));
  // The members may come in any order, and a check may name the expected version without the
  // current one.
  EXPECT_EQ(WireRequest::parse("{\"expectedVersion\":\"2.0\",\"type\":"
                               "\"check\",\"target\":\"safari\"}"),
            WireRequest::check(std::nullopt, "2.0"));
  // A pre-release suffix is part of a valid version and is kept as sent. The expected version is
  // optional for an update too.
  EXPECT_EQ(WireRequest::parse("{\"type\":\"update\",\"target\":\"safari\","
                               "\"currentVersion\":\"1.2.3-beta.1\"}"),
            WireRequest::update("1.2.3-beta.1", std::nullopt));
  // The cursor may use the whole non-negative signed 64-bit range, from the 0 of the next case up
  // to this maximum.
  EXPECT_EQ(WireRequest::parse("{\"type\":\"poll\",\"job\":\"" + kJob +
                               "\",\"cursor\":9223372036854775807}"),
            WireRequest::poll(kJob, INT64_MAX));
  EXPECT_EQ(WireRequest::parse("{\"type\":\"poll\",\"job\":\"" + kJob +
                               "\",\"cursor\":0}"),
            WireRequest::poll(kJob, 0));
  EXPECT_EQ(
      WireRequest::parse("{\"type\":\"cancel\",\"job\":\"" + kJob + "\"}"),
      WireRequest::cancel(kJob));
}

TEST(WireRequestTest, TypeAndStartFlag) {
  // Empty braces stand for an absent version.
  EXPECT_EQ(WireRequest::check({}, {}).type(), "check");
  EXPECT_EQ(WireRequest::update("1.0", {}).type(), "update");
  EXPECT_EQ(WireRequest::poll(kJob, 0).type(), "poll");
  EXPECT_EQ(WireRequest::cancel(kJob).type(), "cancel");
  EXPECT_EQ(WireRequest::ping().type(), "ping");
  // Only check and update count as start requests. Poll and cancel carry the handle of a job
  // instead, and ping carries nothing.
  EXPECT_TRUE(WireRequest::check({}, {}).isStart());
  EXPECT_TRUE(WireRequest::update("1.0", {}).isStart());
  EXPECT_FALSE(WireRequest::poll(kJob, 0).isStart());
  EXPECT_FALSE(WireRequest::cancel(kJob).isStart());
  EXPECT_FALSE(WireRequest::ping().isStart());
}

TEST(WireRequestTest, EqualityComparesCaseAndPayload) {
  // An absent version is not equal to a given one.
  EXPECT_NE(WireRequest::check({}, {}), WireRequest::check("1.0", {}));
  EXPECT_NE(WireRequest::poll(kJob, 1), WireRequest::poll(kJob, 2));
  // The job is the same on both sides, so the kind of request has to be part of the comparison.
  EXPECT_NE(WireRequest::cancel(kJob), WireRequest::poll(kJob, 0));
}

std::string Text(const foundation::Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(WireRequestTest, ChildRequestIsTheCanonicalFormWithSortedKeys) {
  // The output has sorted keys and no spaces. Absent versions are left out rather than written as
  // null, which matters because parse refuses a null version.
  EXPECT_EQ(Text(*WireRequest::ping().childRequestData()),
            "{\"type\":\"ping\"}");
  EXPECT_EQ(Text(*WireRequest::check({}, {}).childRequestData()),
            "{\"target\":\"safari\",\"type\":\"check\"}");
  EXPECT_EQ(Text(*WireRequest::update("1.2", "1.3").childRequestData()),
            "{\"currentVersion\":\"1.2\",\"expectedVersion\":\"1.3\","
            "\"target\":\"safari\",\"type\":\"update\"}");
  // The target is not an argument of check; it is added when the object is built.
  EXPECT_EQ(
      WireRequest::check("1.0", {}).childRequestObject(),
      (foundation::Dictionary{
          {"type", "check"}, {"target", "safari"}, {"currentVersion", "1.0"}}));

  // Poll and cancel have no child form. The object is then empty, and asking for the data gives a
  // failure instead of bytes.
  for (const WireRequest& request :
       {WireRequest::poll(kJob, 0), WireRequest::cancel(kJob)}) {
    EXPECT_FALSE(request.childRequestObject().has_value());
    std::expected<foundation::Bytes, WireFailure> data =
        request.childRequestData();
    ASSERT_FALSE(data.has_value());
    EXPECT_EQ(data.error(),
              WireFailure("INVALID_REQUEST", "request is not updater-facing"));
  }
}

}  // namespace
}  // namespace quendle
