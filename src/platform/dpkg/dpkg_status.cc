#include "platform/dpkg/dpkg_status.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string_view>

namespace quendle::dpkg {
namespace {

constexpr char kDpkgQuery[] = "/usr/bin/dpkg-query";

// The states dpkg leaves a package in when an installation stops midway.
bool IsInterrupted(std::string_view state) {
  return state == "unpacked" || state == "half-configured" ||
         state == "half-installed" || state == "triggers-awaiting";
}

// What dpkg-query prints for `package`: "<want> <flag> <state>\t<version>".
std::optional<std::string> Query(const std::string& package) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string format = "-f=${Status}\t${Version}";
  std::string name = package;
  char program[] = "dpkg-query";
  char show[] = "-W";
  char end[] = "--";
  char* argv[] = {program, show, format.data(), end, name.data(), nullptr};
  char* envp[] = {nullptr};
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, kDpkgQuery, &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  if (spawned == 0) {
    char buffer[512];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(out[0]);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> InterruptedVersion(const std::string& package) {
  const auto text = Query(package);
  if (!text) return std::nullopt;
  const std::size_t tab = text->find('\t');
  if (tab == std::string::npos) return std::nullopt;
  const std::string_view status(text->data(), tab);
  const std::size_t space = status.rfind(' ');
  const std::string_view state =
      space == std::string_view::npos ? status : status.substr(space + 1);
  std::string version = text->substr(tab + 1);
  while (!version.empty() &&
         (version.back() == '\n' || version.back() == ' ')) {
    version.pop_back();
  }
  if (!IsInterrupted(state) || version.empty()) return std::nullopt;
  return version;
}

}  // namespace quendle::dpkg
