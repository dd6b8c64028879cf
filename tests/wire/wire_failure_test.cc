/*
 * Checks how a WireFailure gets its recoverable flag, how it is written as text, object and JSON,
 * and when two failures are equal. The code decides the flag unless the constructor is given one.
 */
#include "wire/wire_failure.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/wire/value_printer.h"

namespace quendle {
namespace {

TEST(WireFailureTest, DefaultRecoverableByCode) {
  // The static rule and the two-argument constructor have to agree for each of these codes.
  for (const char* code :
       {"INVALID_REQUEST", "INVALID_TYPE", "INVALID_TARGET", "INVALID_VERSION",
        "INVALID_JOB", "INVALID_CURSOR", "INVALID_PROFILE", "REQUEST_TOO_LARGE",
        "FORBIDDEN_FIELD", "UNSUPPORTED_PLATFORM", "UNTRUSTED_PEER",
        "UNTRUSTED_UPDATER", "INVALID_UPDATER_PATH", "JOB_NOT_FOUND"}) {
    EXPECT_FALSE(WireFailure::defaultRecoverable(code)) << code;
    EXPECT_FALSE(WireFailure(code, "m").recoverable()) << code;
  }
  // Any code off the list counts as recoverable. The match is exact, so lower case or a trailing
  // space is enough to miss it.
  for (const char* code : {"UPDATER_UNAVAILABLE", "BRIDGE_PROTOCOL_ERROR",
                           "invalid_request", "INVALID_JOB ", "", "OTHER"}) {
    EXPECT_TRUE(WireFailure::defaultRecoverable(code)) << code;
  }
  EXPECT_TRUE(WireFailure("INVALID_JOB", "m", true).recoverable());
  EXPECT_FALSE(WireFailure("UPDATER_UNAVAILABLE", "m", false).recoverable());
}

TEST(WireFailureTest, ReplyShapes) {
  const WireFailure failure("X", "say \"hi\"\nbye", false);
  EXPECT_EQ(failure.description(), "X: say \"hi\"\nbye");
  EXPECT_EQ(WireFailure("E", "").description(), "E: ");
  EXPECT_EQ(failure.jsonObject(),
            foundation::Value::Object({{"type", "error"},
                                       {"code", "X"},
                                       {"message", "say \"hi\"\nbye"},
                                       {"recoverable", false}}));
  EXPECT_EQ(failure.data(),
            "{\"code\":\"X\",\"message\":\"say \\\"hi\\\"\\nbye\","
            "\"recoverable\":false,\"type\":\"error\"}");
  EXPECT_EQ(*WireFailure("", "m").jsonObject().find("type"),
            foundation::Value("error"));
}

TEST(WireFailureTest, EqualityIncludesTheFlag) {
  // Code A is not on the list, so its default is true and equals the explicit flag.
  EXPECT_EQ(WireFailure("A", "m"), WireFailure("A", "m", true));
  EXPECT_NE(WireFailure("A", "m", true), WireFailure("A", "m", false));
  // The messages differ in bytes, é against e with a combining accent, yet compare equal as
  // canonically equivalent text.
  EXPECT_EQ(WireFailure("A", "caf\xC3\xA9"), WireFailure("A", "cafe\xCC\x81"));
}

}  // namespace
}  // namespace quendle
