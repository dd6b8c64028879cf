// A helper program run in a process of its own and reached over a private
// socket pair, for work that must not run in the caller's process. The
// helper gets exactly what it is given: its arguments and environment, its
// end of the pair as descriptor 3 (kHelperChannelFd), /dev/null as standard
// input, output and (unless kept) error, and no other descriptor, whatever
// the caller holds. The helper's own start-up confines it further
// (lockdown.h).
//
// The caller's process never waits on the helper past a deadline: it can be
// killed at once and is reaped when its handle goes, by then long gone.
//
// A HelperProcess belongs to one thread at a time.
#ifndef QUENDLE_PLATFORM_SANDBOX_HELPER_PROCESS_H_
#define QUENDLE_PLATFORM_SANDBOX_HELPER_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "platform/sandbox/frame_channel.h"

namespace quendle::sandbox {

inline constexpr int kHelperChannelFd = 3;

struct HelperOptions {
  std::string path;  // absolute
  std::vector<std::string> arguments;
  std::vector<std::string> environment;  // "NAME=value", the whole of it
  bool keepStandardError = false;        // the caller's, instead of /dev/null
};

class HelperProcess {
 public:
  static std::expected<HelperProcess, std::string> Start(
      const HelperOptions& options);

  // Kills the helper if it still runs, and reaps it.
  ~HelperProcess();
  HelperProcess(HelperProcess&& other) noexcept;
  HelperProcess& operator=(HelperProcess&&) = delete;

  FrameChannel& channel() { return channel_; }

  // SIGKILL, at once; the process is reaped by the destructor.
  void kill();

  // Waits until the helper has ended, or the deadline, and reaps it: its
  // wait status (<sys/wait.h>), or nullopt while it still runs.
  std::optional<int> waitForExit(Deadline deadline);

  // CPU time the helper has used, all its threads together, and the size
  // of its address space; nullopt once they cannot be read.
  std::optional<std::chrono::nanoseconds> cpuTime() const;
  std::optional<std::uint64_t> addressSpaceBytes() const;
  // The most its address space may take (RLIMIT_AS), as it has set it;
  // nullopt once it cannot be read.
  std::optional<std::uint64_t> addressSpaceLimit() const;

  pid_t pid() const { return pid_; }

 private:
  HelperProcess(pid_t pid, FrameChannel channel)
      : pid_(pid), channel_(std::move(channel)) {}
  pid_t pid_;
  FrameChannel channel_;
};

}  // namespace quendle::sandbox

#endif  // QUENDLE_PLATFORM_SANDBOX_HELPER_PROCESS_H_
