// Every program answers --help and -h on standard output with exit 0, and
// keeps usage errors on standard error with exit 2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/host/child_process.h"

namespace quendle {
namespace {

TEST(ProgramHelp, HelpOnStandardOutputAndUsageErrorsOnStandardError) {
  const struct {
    const char* program;
    std::vector<std::string> usageError;
  } cases[] = {
      {QUENDLE_NATIVE_HOST_PATH, {"install"}},
      {QUENDLE_OCR_WORKER_PATH, {"--no-such-option"}},
      {QUENDLE_SIGN_PATH, {"sign"}},
      {QUENDLE_TOOL_PATH, {"no-such-subcommand"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    for (const char* flag : {"--help", "-h"}) {
      auto help = testing::RunChild(c.program, {flag}, {}, "");
      EXPECT_EQ(help.status, 0) << flag;
      EXPECT_TRUE(help.output.starts_with("usage")) << help.output;
      EXPECT_EQ(help.error, "");
    }
    auto wrong = testing::RunChild(c.program, c.usageError, {}, "");
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.output, "");
    EXPECT_TRUE(wrong.error.find("usage") != std::string::npos) << wrong.error;
  }
}

TEST(ProgramHelp, ToolHelpDocumentsTheDoctorFormat) {
  auto help = testing::RunChild(QUENDLE_TOOL_PATH, {"help"}, {}, "");
  EXPECT_EQ(help.status, 0);
  for (const char* part :
       {"quendle-tool doctor [--json]", "ok: CHECK: DETAIL",
        "fail: CHECK: DETAIL -- fix: WHAT TO DO", "\"checks\""}) {
    EXPECT_NE(help.output.find(part), std::string::npos) << part;
  }
}

}  // namespace
}  // namespace quendle
