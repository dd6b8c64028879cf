#include "platform/sandbox/helper_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

namespace quendle::sandbox {
namespace {

std::string Failed(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

// argv or envp for posix_spawn: pointers into `strings`, then null.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// posix_spawn's file actions and attributes, released on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

}  // namespace

std::expected<HelperProcess, std::string> HelperProcess::Start(
    const HelperOptions& options) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    return std::unexpected(Failed("socketpair", errno));
  }
  FrameChannel ours(pair[0]);
  // The helper's end sits above the descriptors the child renumbers, so
  // that moving it to kHelperChannelFd is a real dup2 (one that drops
  // close-on-exec), and is closed here once the child has its copy.
  const int theirs = fcntl(pair[1], F_DUPFD_CLOEXEC, kHelperChannelFd + 1);
  const int dup_error = errno;
  close(pair[1]);
  if (theirs < 0) return std::unexpected(Failed("fcntl", dup_error));

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
  if (!options.keepStandardError) {
    posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY,
                                     0);
  }
  posix_spawn_file_actions_adddup2(&setup.actions, theirs, kHelperChannelFd);
  // Whatever this process holds without close-on-exec stays here.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions,
                                           kHelperChannelFd + 1);
  // The helper starts with every signal at its default and none blocked,
  // whatever this process ignores or blocks.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &all);
  posix_spawnattr_setflags(&setup.attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv = {options.path};
  argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
  std::vector<std::string> envp = options.environment;
  std::vector<char*> argv_pointers = Pointers(argv);
  std::vector<char*> envp_pointers = Pointers(envp);
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, options.path.c_str(), &setup.actions, &setup.attributes,
                  argv_pointers.data(), envp_pointers.data());
  close(theirs);
  if (spawned != 0)
    return std::unexpected(Failed(options.path.c_str(), spawned));
  return HelperProcess(pid, std::move(ours));
}

HelperProcess::~HelperProcess() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

HelperProcess::HelperProcess(HelperProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)), channel_(std::move(other.channel_)) {}

void HelperProcess::kill() {
  if (pid_ > 0) ::kill(pid_, SIGKILL);
}

std::optional<int> HelperProcess::waitForExit(Deadline deadline) {
  for (;;) {
    if (pid_ <= 0) return std::nullopt;
    int status = 0;
    const pid_t ended = waitpid(pid_, &status, WNOHANG);
    if (ended == pid_) {
      pid_ = 0;
      return status;
    }
    if (ended < 0 && errno != EINTR) return std::nullopt;
    if (deadline && std::chrono::steady_clock::now() >= *deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::optional<std::chrono::nanoseconds> HelperProcess::cpuTime() const {
  clockid_t clock;
  timespec used;
  if (pid_ <= 0 || clock_getcpuclockid(pid_, &clock) != 0 ||
      clock_gettime(clock, &used) != 0) {
    return std::nullopt;
  }
  return std::chrono::seconds(used.tv_sec) +
         std::chrono::nanoseconds(used.tv_nsec);
}

std::optional<std::uint64_t> HelperProcess::addressSpaceBytes() const {
  if (pid_ <= 0) return std::nullopt;
  // The kernel's count of pages, readable by the helper's user even when
  // the helper is not dumpable.
  const std::string path = "/proc/" + std::to_string(pid_) + "/statm";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[64];
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return std::nullopt;
  text[got] = '\0';
  char* end = nullptr;
  const unsigned long long pages = std::strtoull(text, &end, 10);
  if (end == text) return std::nullopt;
  return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

std::optional<std::uint64_t> HelperProcess::addressSpaceLimit() const {
  rlimit limit;
  if (pid_ <= 0 || prlimit(pid_, RLIMIT_AS, nullptr, &limit) != 0) {
    return std::nullopt;
  }
  return limit.rlim_cur;
}

}  // namespace quendle::sandbox
