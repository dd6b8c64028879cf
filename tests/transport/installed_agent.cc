/*
 * Sets up the signed test agent as an installed program and takes it away again. Install() builds
 * the object step by step, and a field that names something to remove is set only where this
 * object made it, or is about to. An early return therefore destroys a half-filled object, whose
 * destructor undoes just the steps taken. replace() works on the file that Install() left at
 * path_.
 */
#include "tests/transport/installed_agent.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/security/installed_identity.h"
#include "tests/transport/signed_agents.h"

namespace quendle::testing {

int InstallationLock() {
  const int lock = open("/tmp/quendle-installed-agent-test.lock",
                        O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  // Blocks until the present holder closes its descriptor; closing the returned one gives the lock
  // up.
  if (lock >= 0 && flock(lock, LOCK_EX) != 0) {
    close(lock);
    return -1;
  }
  return lock;
}

std::unique_ptr<InstalledAgent> InstalledAgent::Install(std::string& reason) {
  const std::filesystem::path path = security::InstalledAgentPath();
  if (geteuid() != 0) {
    reason = "only root can install the agent with a group of its own";
    return nullptr;
  }
  std::unique_ptr<InstalledAgent> agent(new InstalledAgent);
  std::error_code error;
  if (std::filesystem::exists(path, error)) {
    reason = path.string() + " exists already";
    return nullptr;
  }
  agent->group_ = "quendle-test-" + std::to_string(getpid());
  if (std::system(("groupadd --system " + agent->group_).c_str()) != 0) {
    reason = "groupadd failed";
    // Emptied so that the destructor doesn't delete a group this object did not add.
    agent->group_.clear();
    return nullptr;
  }
  const group* entry = getgrnam(agent->group_.c_str());
  // Each folder it creates, deepest last.
  for (auto folder = path.parent_path();
       !std::filesystem::exists(folder, error); folder = folder.parent_path()) {
    // Inserted in front: with only /a present, /a/b/c gives /a/b, then /a/b/c, the order mkdir
    // needs.
    agent->folders_.insert(agent->folders_.begin(), folder);
  }
  for (const auto& folder : agent->folders_) {
    mkdir(folder.c_str(), 0755);
  }
  // Copied only where no file is, so that what it removes is its own.
  if (entry == nullptr ||
      !std::filesystem::copy_file(Agents().trusted, path, error)) {
    reason = "cannot install " + path.string();
    return nullptr;
  }
  agent->path_ = path;
  // The owner is set first, as chown clears the set-group-ID bit of an executable.
  if (chown(path.c_str(), 0, entry->gr_gid) != 0 ||
      chmod(path.c_str(), 02755) != 0) {
    reason = "cannot install " + path.string();
    return nullptr;
  }
  const std::string sockets = security::InstalledAgentSocketFolderPath();
  // Fails on a folder that exists already; sockets_ is then still empty, and the destructor leaves
  // that folder alone.
  if (mkdir(sockets.c_str(), 0700) != 0) {
    reason = "cannot make " + sockets + ": " + std::strerror(errno);
    return nullptr;
  }
  agent->sockets_ = sockets;
  if (chown(sockets.c_str(), 0, entry->gr_gid) != 0 ||
      chmod(sockets.c_str(), security::kInstalledAgentSocketFolderMode) != 0) {
    reason = "cannot set up " + sockets;
    return nullptr;
  }
  return agent;
}

InstalledAgent::~InstalledAgent() {
  if (!sockets_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(sockets_, ignored);
  }
  // The file goes before its folders, and these deepest first, since rmdir removes only empty
  // ones.
  if (!path_.empty()) unlink(path_.c_str());
  for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
    rmdir(it->c_str());
  }
  if (!group_.empty()) {
    [[maybe_unused]] int ignored =
        std::system(("groupdel " + group_ + " 2>/dev/null").c_str());
  }
}

ino_t InstalledAgent::replace() const {
  struct stat installed;
  if (stat(path_.c_str(), &installed) != 0) return 0;
  const std::string next = path_ + ".dpkg-new";
  std::error_code error;
  std::filesystem::copy_file(Agents().trusted, next,
                             std::filesystem::copy_options::overwrite_existing,
                             error);
  // Everything is set before the rename, so path_ never names a half-prepared file.
  if (error || chown(next.c_str(), 0, installed.st_gid) != 0 ||
      chmod(next.c_str(), 02755) != 0 ||
      rename(next.c_str(), path_.c_str()) != 0) {
    return 0;
  }
  struct stat replacement;
  return stat(path_.c_str(), &replacement) == 0 ? replacement.st_ino : 0;
}

}  // namespace quendle::testing
