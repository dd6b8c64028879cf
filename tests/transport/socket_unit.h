// A stand-in for a systemd socket unit and its service, for tests of
// socket activation without a running systemd: it binds and listens on a
// socket as the socket unit does, and keeps one systemd-socket-activate
// waiting on it, which starts the service program on the first client and
// hands it the socket. Whenever the service has ended, the next
// systemd-socket-activate waits on the same socket, so clients that
// connect meanwhile stay in its backlog, as with systemd.
//
// Thread-safe. The destructor stops the service and removes the socket.
#ifndef QUENDLE_TESTS_TRANSPORT_SOCKET_UNIT_H_
#define QUENDLE_TESTS_TRANSPORT_SOCKET_UNIT_H_

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quendle::testing {

class SocketUnit {
 public:
  struct Options {
    std::string socketPath;
    mode_t socketMode = 0600;
    std::vector<std::string> command;  // the service program and arguments
    std::string runtimeDir;            // its XDG_RUNTIME_DIR
    std::string outputPath;            // its standard output and error
    // NAME=VALUE entries for its environment, beside XDG_RUNTIME_DIR
    // (systemd-socket-activate passes on no other variable).
    std::vector<std::string> environment;
  };

  // nullptr when the socket cannot be made.
  static std::unique_ptr<SocketUnit> Start(Options options);
  ~SocketUnit();

  // One start of the service: the pid (systemd-socket-activate execs the
  // service in its own process) and, once it has ended, its exit status.
  struct Run {
    pid_t pid = -1;
    std::optional<int> exitStatus;  // -1 when killed by a signal
  };
  std::vector<Run> runs() const;

  // Whether process `pid` runs the program at `path` now (rather than
  // systemd-socket-activate still waiting for a client).
  static bool Runs(pid_t pid, const std::string& path);

  // Waits until run `index` has ended; its status, or nothing on time-out.
  std::optional<int> waitForEnd(std::size_t index,
                                std::chrono::milliseconds timeout) const;

  // While held, no new systemd-socket-activate is started after the
  // service ends: clients wait in the backlog.
  void hold();
  void release();

 private:
  SocketUnit(Options options, int fd);
  void supervise();

  const Options options_;
  const int fd_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Run> runs_;
  bool held_ = false;
  bool stopping_ = false;
  std::thread supervisor_;
};

// Rounds of a few clients spread over a few milliseconds, each round after
// a pause about as long as an idle time of 0.1 s, so that many come just as
// the service decides to end: each `ping` must give `expected`, from the
// service that is ending or from the next one. What the first client that
// got something else got, with its round; nothing when none did.
std::optional<std::string> FirstClientLostAtIdleExits(
    const std::function<std::string()>& ping, const std::string& expected);

}  // namespace quendle::testing

#endif  // QUENDLE_TESTS_TRANSPORT_SOCKET_UNIT_H_
