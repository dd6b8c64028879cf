#include "tests/support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace quendle::security::testing {

std::optional<ChildProcess> ChildProcess::Start(
    const std::string& path, const std::vector<std::string>& arguments,
    std::optional<std::uint32_t> user) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);

  // The pipe closes on exec; the child writes to it only if exec fails.
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    ::close(ready[0]);
    if (!user || (::setgroups(0, nullptr) == 0 && ::setgid(*user) == 0 &&
                  ::setuid(*user) == 0)) {
      ::execv(path.c_str(), argv.data());
    }
    const char failed = 1;
    (void)!::write(ready[1], &failed, 1);
    ::_exit(127);
  }
  ::close(ready[1]);
  char failed;
  ssize_t n;
  do {
    n = ::read(ready[0], &failed, 1);
  } while (n < 0 && errno == EINTR);
  ::close(ready[0]);
  ChildProcess child(pid);
  if (n != 0) return std::nullopt;  // child is reaped by its destructor
  return child;
}

void ChildProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace quendle::security::testing
