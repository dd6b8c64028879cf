// Runs a program with the given arguments and extra environment, feeds it
// `input` on standard input (from a thread of its own, so large inputs do
// not dead-lock against its output) and collects standard output and error.
#ifndef QUENDLE_TESTS_HOST_CHILD_PROCESS_H_
#define QUENDLE_TESTS_HOST_CHILD_PROCESS_H_

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quendle::testing {

struct ChildResult {
  int status = -1;  // exit status, or -1 if it did not exit normally
  std::string output;
  std::string error;
};

// The argument and environment vectors of posix_spawn. `environment`
// entries ("NAME=value") replace inherited ones of the same name.
class SpawnArguments {
 public:
  SpawnArguments(const std::string& program,
                 const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment)
      : arguments_{program}, environment_(environment) {
    arguments_.insert(arguments_.end(), arguments.begin(), arguments.end());
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      const std::string name = entry.substr(0, entry.find('=') + 1);
      bool replaced = false;
      for (const auto& own : environment) replaced |= own.starts_with(name);
      if (!replaced) environment_.push_back(entry);
    }
    for (auto& a : arguments_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    for (auto& e : environment_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
  }
  SpawnArguments(const SpawnArguments&) = delete;
  SpawnArguments& operator=(const SpawnArguments&) = delete;

  char* const* argv() { return argv_.data(); }
  char* const* envp() { return envp_.data(); }

 private:
  std::vector<std::string> arguments_;
  std::vector<std::string> environment_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

inline ChildResult RunChild(const std::string& program,
                            const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment,
                            const std::string& input) {
  int in[2], out[2], err[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // The child has the three streams and nothing else that the test runner
  // may have left open, so that a limit of descriptors means what it says.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  SpawnArguments spawn(program, arguments, environment);
  pid_t pid;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr,
                                  spawn.argv(), spawn.envp());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ChildResult result;
  if (spawned != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    return result;
  }
  std::thread writer([fd = in[1], &input] {
    std::size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = ::write(fd, input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.output, &result.error};
  int open = 2;
  char buffer[65536];
  while (open > 0 && ::poll(fds, 2, -1) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  writer.join();
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// A program left running in the background until it prints the line
// `readyLine` on standard output; stopped (SIGTERM) when destroyed.
class BackgroundChild {
 public:
  BackgroundChild(const std::string& program,
                  const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment,
                  const std::string& readyLine) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    SpawnArguments spawn(program, arguments, environment);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, spawn.argv(),
                    spawn.envp()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // Wait up to ten seconds for the ready line.
    std::string seen;
    pollfd fd{out[0], POLLIN, 0};
    char c;
    while (pid_ > 0 && ::poll(&fd, 1, 10000) > 0 &&
           ::read(out[0], &c, 1) == 1) {
      if (c != '\n') {
        seen.push_back(c);
      } else if (seen == readyLine) {
        ready_ = true;
        break;
      } else {
        seen.clear();
      }
    }
    output_ = out[0];
  }
  BackgroundChild(const BackgroundChild&) = delete;
  BackgroundChild& operator=(const BackgroundChild&) = delete;
  ~BackgroundChild() {
    stop();
    if (output_ >= 0) ::close(output_);
  }

  bool ready() const { return ready_; }

  // Ends the child now rather than when the object goes.
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  bool ready_ = false;
};

}  // namespace quendle::testing

#endif  // QUENDLE_TESTS_HOST_CHILD_PROCESS_H_
