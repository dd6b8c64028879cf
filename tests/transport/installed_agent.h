// The agent's file as the package installs it, for the length of a test
// (run as root): the build's signed test agent at the build's installed
// path, root's, set-group-ID to a new system group with no members, and
// the folder of its own sockets, as the package makes it.
//
// ctest runs tests side by side and the build trees of a machine share
// the installed path, so a test holds InstallationLock() while it installs
// the agent, and while it runs as the user an installed agent serves.
// One owner; not thread-safe.
#ifndef QUENDLE_TESTS_TRANSPORT_INSTALLED_AGENT_H_
#define QUENDLE_TESTS_TRANSPORT_INSTALLED_AGENT_H_

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quendle::testing {

// The descriptor of the lock, -1 when it cannot be taken.
int InstallationLock();

class InstalledAgent {
 public:
  // nullptr (with the reason) when it cannot be set up here.
  static std::unique_ptr<InstalledAgent> Install(std::string& reason);
  ~InstalledAgent();

  const std::string& path() const { return path_; }

  // Puts a new copy of the agent at path() as dpkg does: written beside
  // it, then renamed over it. The new file's inode, 0 when it failed.
  ino_t replace() const;

 private:
  InstalledAgent() = default;
  std::string group_;
  std::string path_;
  std::string sockets_;
  std::vector<std::filesystem::path> folders_;
};

}  // namespace quendle::testing

#endif  // QUENDLE_TESTS_TRANSPORT_INSTALLED_AGENT_H_
