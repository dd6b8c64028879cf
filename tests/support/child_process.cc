#include "tests/support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

extern char** environ;

namespace quendle::security::testing {

std::vector<std::string> EnvironmentWith(
    const std::vector<std::string>& added) {
  auto replaced = [&](std::string_view entry) {
    for (const std::string& name_value : added) {
      const std::size_t name = name_value.find('=') + 1;
      if (entry.substr(0, name) ==
          std::string_view(name_value).substr(0, name)) {
        return true;
      }
    }
    return false;
  };
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!replaced(*entry)) environment.emplace_back(*entry);
  }
  environment.insert(environment.end(), added.begin(), added.end());
  return environment;
}

std::optional<ChildProcess> ChildProcess::Start(
    const std::string& path, const std::vector<std::string>& arguments,
    std::optional<std::uint32_t> user,
    const std::vector<std::string>& environment) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<std::string> entries = EnvironmentWith(environment);
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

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
      ::execve(path.c_str(), argv.data(), envp.data());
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
