#include "platform/host/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace quendle::host {
namespace {

struct Pipe {
  int read = -1;
  int write = -1;
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
};

void Close(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::expected<ProgramResult, std::string> RunProgram(
    const std::string& program, const std::vector<std::string>& arguments,
    std::string_view input, std::chrono::milliseconds timeout,
    std::size_t maxOutputBytes) {
  Pipe in, out, err;
  if (!in.open() || !out.open() || !err.open()) {
    const std::string reason = std::strerror(errno);
    for (int* fd :
         {&in.read, &in.write, &out.read, &out.write, &err.read, &err.write}) {
      Close(*fd);
    }
    return std::unexpected("cannot make pipes: " + reason);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.read, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write, 1);
  posix_spawn_file_actions_adddup2(&actions, err.write, 2);
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr,
                                    argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  Close(in.read);
  Close(out.write);
  Close(err.write);
  if (spawned != 0) {
    Close(in.write);
    Close(out.read);
    Close(err.read);
    return std::unexpected("cannot start " + program + ": " +
                           std::strerror(spawned));
  }
  // A child that stops reading must not stop us: writes fail with EPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  ::fcntl(in.write, F_SETFL, O_NONBLOCK);
  if (input.empty()) Close(in.write);

  ProgramResult result;
  std::string* sinks[2] = {&result.output, &result.error};
  int* sources[2] = {&out.read, &err.read};
  std::size_t written = 0;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[65536];
  while (out.read >= 0 || err.read >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      break;
    }
    pollfd fds[3] = {
        {out.read, POLLIN, 0}, {err.read, POLLIN, 0}, {in.write, POLLOUT, 0}};
    const int ready = ::poll(fds, 3, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        std::string& sink = *sinks[i];
        const std::size_t room = maxOutputBytes - sink.size();
        sink.append(buffer, std::min(room, static_cast<std::size_t>(n)));
      } else if (n == 0 || errno != EINTR) {
        Close(*sources[i]);
      }
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      const ssize_t n =
          ::write(in.write, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if ((n < 0 && errno != EINTR && errno != EAGAIN) ||
          written == input.size()) {
        Close(in.write);
      }
    }
  }
  Close(in.write);
  Close(out.read);
  Close(err.read);
  if (result.timedOut) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace quendle::host
