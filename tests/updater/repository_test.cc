// Where apt's policy says a version of a package comes from: the host of
// the first repository listed under that version, never one of another
// version's, and nothing for a version only dpkg's status knows.
#include "platform/dpkg/repository.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quendle::dpkg
