// Where apt's policy says a version of a package comes from: the host of
// the first repository listed under that version, never one of another
// version's, and nothing for a version only dpkg's status knows.
#include "platform/dpkg/repository.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/auxv.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "platform/dpkg/package_tool.h"

namespace quendle::dpkg {
namespace {

constexpr char kPolicy[] =
    "quendle-demo:\n"
    "  Installed: 1.0.0-1\n"
    "  Candidate: 1:1.1.0-1\n"
    "  Version table:\n"
    "     1:1.2.0-1 100\n"
    "        100 http://backports.example.org/debian bookworm-backports/main "
    "amd64 Packages\n"
    "     1:1.1.0-1 500\n"
    "        500 https://user@[2001:db8::1]:8443/apt stable/main amd64 "
    "Packages\n"
    "        500 http://mirror.example.net/apt stable/main amd64 Packages\n"
    " *** 1.0.0-1 100\n"
    "        100 /var/lib/dpkg/status\n";

TEST(RepositoryHost, IsTheFirstRepositoryOfThatVersion) {
  EXPECT_EQ(HostInPolicy(kPolicy, "1:1.1.0-1"), "2001:db8::1");
  EXPECT_EQ(HostInPolicy(kPolicy, "1:1.2.0-1"), "backports.example.org");
  EXPECT_EQ(HostInPolicy(kPolicy, "1.0.0-1"), std::nullopt);
  EXPECT_EQ(HostInPolicy(kPolicy, "1:1.1.0"), std::nullopt);
  EXPECT_EQ(HostInPolicy("N: Unable to locate package x\n", "1"), std::nullopt);
}

// The installed agent runs its query tools while it holds its group and its
// sockets: the tool gets neither.
// Started by a set-group-ID program, the tool runs as that program does,
// in secure-execution mode (out of reach of the user's other processes,
// which could otherwise trace it or write into its output), and gets none
// of its descriptors.
TEST(PackageTool, RunsOutOfTheUsersReachWithoutTheCallersDescriptors) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can take another group";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // As a set-group-ID program runs: the real group stays, the effective
    // one is another.
    const int kept = ::open("/dev/null", O_RDONLY);
    if (kept < 0 || ::setresgid(0, 65534, 65534) != 0) ::_exit(2);
    const auto auxv = RunPackageTool(
        "/usr/bin/od", {"-An", "-tu8", "-w16", "-v", "/proc/self/auxv"}, {});
    const auto open = RunPackageTool(
        "/bin/sh", {"-c", "test -e /proc/self/fd/" + std::to_string(kept)}, {});
    bool secure = false;
    std::istringstream entries(auxv.value_or(""));
    for (unsigned long long type, value; entries >> type >> value;) {
      if (type == AT_SECURE) secure = value == 1;
    }
    ::_exit(secure && !open ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace quendle::dpkg
