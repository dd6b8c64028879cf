#include "tests/transport/socket_unit.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <random>

extern char** environ;

namespace quendle::testing {
namespace {

constexpr char kActivate[] = "/usr/bin/systemd-socket-activate";
constexpr char kListenPid[] = "LISTEN_PID=";

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Writes `value` in decimal at `out`, async-signal-safely.
void WriteDecimal(char* out, long value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (n > 0) *out++ = digits[--n];
  *out = '\0';
}

}  // namespace

std::unique_ptr<SocketUnit> SocketUnit::Start(Options options) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (options.socketPath.size() >= sizeof address.sun_path) return nullptr;
  std::memcpy(address.sun_path, options.socketPath.c_str(),
              options.socketPath.size() + 1);
  unlink(options.socketPath.c_str());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
          0 ||
      chmod(options.socketPath.c_str(), options.socketMode) != 0 ||
      listen(fd, SOMAXCONN) != 0) {
    close(fd);
    return nullptr;
  }
  std::unique_ptr<SocketUnit> unit(new SocketUnit(std::move(options), fd));
  unit->supervisor_ = std::thread([self = unit.get()] { self->supervise(); });
  return unit;
}

SocketUnit::SocketUnit(Options options, int fd)
    : options_(std::move(options)), fd_(fd) {}

SocketUnit::~SocketUnit() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    if (!runs_.empty() && !runs_.back().exitStatus) {
      kill(runs_.back().pid, SIGTERM);
    }
  }
  changed_.notify_all();
  supervisor_.join();
  close(fd_);
  unlink(options_.socketPath.c_str());
}

void SocketUnit::supervise() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || !held_; });
      if (stopping_) return;
    }
    // Everything the child needs, made before fork: after it, only
    // async-signal-safe calls.
    std::vector<std::string> argv{kActivate, "-E", "XDG_RUNTIME_DIR"};
    for (const std::string& entry : options_.environment) {
      argv.insert(argv.end(), {"-E", entry});
    }
    argv.insert(argv.end(), options_.command.begin(), options_.command.end());
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text = *entry;
      if (!text.starts_with("XDG_RUNTIME_DIR=") &&
          !text.starts_with("LISTEN_")) {
        env.emplace_back(text);
      }
    }
    env.push_back("XDG_RUNTIME_DIR=" + options_.runtimeDir);
    env.push_back("LISTEN_FDS=1");
    env.push_back(std::string(kListenPid) + std::string(24, ' '));
    std::vector<char*> args = Pointers(argv);
    std::vector<char*> envp = Pointers(env);
    char* listen_pid = envp[envp.size() - 2] + sizeof kListenPid - 1;
    const int output = open(options_.outputPath.c_str(),
                            O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);

    const pid_t pid = fork();
    if (pid == 0) {
      // The socket goes to descriptor 3, the first one handed over.
      if (fd_ == 3) {
        fcntl(3, F_SETFD, 0);
      } else {
        dup2(fd_, 3);
      }
      if (output >= 0) {
        dup2(output, STDOUT_FILENO);
        dup2(output, STDERR_FILENO);
      }
      WriteDecimal(listen_pid, getpid());
      // The service dies with this thread should the test end abruptly.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      execve(kActivate, args.data(), envp.data());
      _exit(127);
    }
    if (output >= 0) close(output);
    if (pid < 0) return;
    std::size_t index;
    {
      std::lock_guard lock(mutex_);
      runs_.push_back(Run{pid, std::nullopt});
      index = runs_.size() - 1;
      if (stopping_) kill(pid, SIGTERM);
    }
    changed_.notify_all();
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    {
      std::lock_guard lock(mutex_);
      runs_[index].exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    changed_.notify_all();
  }
}

std::vector<SocketUnit::Run> SocketUnit::runs() const {
  std::lock_guard lock(mutex_);
  return runs_;
}

bool SocketUnit::Runs(pid_t pid, const std::string& path) {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink(
      "/proc/" + std::to_string(pid) + "/exe", error);
  return !error && std::filesystem::equivalent(exe, path, error);
}

std::optional<int> SocketUnit::waitForEnd(
    std::size_t index, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] {
    return index < runs_.size() && runs_[index].exitStatus.has_value();
  });
  if (index >= runs_.size()) return std::nullopt;
  return runs_[index].exitStatus;
}

void SocketUnit::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void SocketUnit::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  changed_.notify_all();
}

std::optional<std::string> FirstClientLostAtIdleExits(
    const std::function<std::string()>& ping, const std::string& expected) {
  constexpr int kRounds = 40, kClients = 4;
  std::mt19937 random(42);
  std::uniform_int_distribution<int> pause_us(80'000, 130'000);
  std::uniform_int_distribution<int> spread_us(0, 4'000);
  for (int round = 0; round < kRounds; ++round) {
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
    std::vector<std::future<std::string>> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.push_back(
          std::async(std::launch::async, [&ping, delay = spread_us(random)] {
            std::this_thread::sleep_for(std::chrono::microseconds(delay));
            return ping();
          }));
    }
    std::optional<std::string> lost;
    for (auto& client : clients) {
      std::string reply = client.get();
      if (reply != expected && !lost) {
        lost = "round " + std::to_string(round) + ": " + reply;
      }
    }
    if (lost) return lost;
  }
  return std::nullopt;
}

}  // namespace quendle::testing
