// Landlock on its own, in a child process of the test: the worker's whole
// lock-down is tested with its probe build (tests/ocr/probe_worker.cc).
#include "platform/sandbox/lockdown.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quendle::sandbox {
namespace {

TEST(LockdownTest, ARestrictedThreadOpensNoFileAndGainsNoPrivilege) {
  auto ruleset = DenyAllRuleset::Create();
  ASSERT_TRUE(ruleset) << ruleset.error();
  const int kept = open("/etc/hostname", O_RDONLY | O_CLOEXEC);
  const pid_t child = fork();
  if (child == 0) {
    if (!ruleset->restrictThisThread()) _exit(10);
    if (prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) != 1) _exit(11);
    char c;
    if (kept >= 0 && read(kept, &c, 1) != 1) _exit(12);  // opened before
    if (ruleset->abi() > 0 && open("/etc/hostname", O_RDONLY) >= 0) _exit(13);
    if (ruleset->abi() > 0 && errno != EACCES) _exit(14);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  if (kept >= 0) close(kept);
  RecordProperty("landlock_abi", ruleset->abi());
}

}  // namespace
}  // namespace quendle::sandbox
