#include "platform/sandbox/helper_process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace quendle::sandbox {
namespace {

using std::chrono::steady_clock;

std::string ReadAll(int fd) {
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
    if (got < 0 && errno != EAGAIN && errno != EINTR) break;
  }
  return text;
}

// The helper has the environment it is given and nothing of this process's,
// and its channel as descriptor 3.
TEST(HelperProcessTest, GetsExactlyItsEnvironmentAndChannel) {
  ASSERT_EQ(setenv("QUENDLE_INHERITED", "leaked", 1), 0);
  auto helper = HelperProcess::Start({
      .path = "/bin/sh",
      .arguments = {"-c", "echo \"[$QUENDLE_INHERITED][$GIVEN]\" >&3"},
      .environment = {"GIVEN=given"},
      .keepStandardError = true,
  });
  ASSERT_TRUE(helper) << helper.error();
  const auto status =
      helper->waitForExit(steady_clock::now() + std::chrono::seconds(10));
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_EQ(ReadAll(helper->channel().fd()), "[][given]\n");
}

TEST(HelperProcessTest, IsKilledAtOnceAndReapedOnce) {
  auto helper = HelperProcess::Start({.path = "/bin/sleep",
                                      .arguments = {"60"},
                                      .environment = {},
                                      .keepStandardError = true});
  ASSERT_TRUE(helper);
  EXPECT_FALSE(helper->waitForExit(steady_clock::now()));
  EXPECT_TRUE(helper->cpuTime());
  helper->kill();
  const auto status =
      helper->waitForExit(steady_clock::now() + std::chrono::seconds(10));
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
  EXPECT_FALSE(helper->cpuTime());
}

TEST(HelperProcessTest, AProgramThatIsNotThereIsAnError) {
  EXPECT_FALSE(HelperProcess::Start({.path = "/nonexistent/helper",
                                     .arguments = {},
                                     .environment = {},
                                     .keepStandardError = false}));
}

}  // namespace
}  // namespace quendle::sandbox
