// A child process for tests and benchmarks: started from an executable,
// optionally as another user, and stopped and reaped when its owner ends.
// Start() returns only once the child runs the new program. One owner; not
// thread-safe.
#ifndef QUENDLE_TESTS_SUPPORT_CHILD_PROCESS_H_
#define QUENDLE_TESTS_SUPPORT_CHILD_PROCESS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quendle::security::testing {

// This process's environment with the entries of `added` ("NAME=value"),
// which replace those of the same names.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& added);

class ChildProcess {
 public:
  // nullopt if the program cannot be started. `user` needs root.
  // `environment` ("NAME=value") is added to this process's, replacing
  // what has the same names.
  static std::optional<ChildProcess> Start(
      const std::string& path, const std::vector<std::string>& arguments,
      std::optional<std::uint32_t> user = std::nullopt,
      const std::vector<std::string>& environment = {});

  ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) {
    other.pid_ = -1;
  }
  ChildProcess& operator=(ChildProcess&&) = delete;
  ~ChildProcess() { stop(); }

  int pid() const { return pid_; }
  // Kills and reaps the child; afterwards its pid names no process of ours.
  void stop();

 private:
  explicit ChildProcess(int pid) : pid_(pid) {}
  int pid_;
};

}  // namespace quendle::security::testing

#endif  // QUENDLE_TESTS_SUPPORT_CHILD_PROCESS_H_
