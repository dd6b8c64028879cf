// Handing a running service over to a new program in the same process: the
// process executes the new program (same pid), which takes the listening
// socket by the socket-activation protocol (LISTEN_FDS, LISTEN_PID, the
// socket at kFirstHandedSocket) and the service's state from a holder.
//
// The holder is a child forked before the exec, which writes the state
// into a socket pair and waits until the new program has read it and
// closed its end. The new program learns the holder's pid from the
// kernel's credentials on the socket and finds it to be its own running
// child; whether the code it runs may be believed is the caller's to judge
// (ReleaseHolder() only after that), since anyone may start a program with
// such a descriptor.
//
// ExecWithHandover() may be called from any thread while no other thread
// changes descriptor 3 or the environment; TakeHandedState() once, early,
// from one thread.
#ifndef QUENDLE_PLATFORM_SYSTEMD_PROGRAM_HANDOVER_H_
#define QUENDLE_PLATFORM_SYSTEMD_PROGRAM_HANDOVER_H_

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quendle::systemd {

// The variable that names the descriptor of the state's socket.
inline constexpr char kHandedStateVariable[] = "QUENDLE_HANDED_STATE_FD";

// Executes the program at `path` with `argv` and this environment, handing
// it `listening_socket` and `state`. Returns only when that fails, with the
// reason; everything is then as it was.
std::string ExecWithHandover(const std::string& path, char* const* argv,
                             int listening_socket, std::string_view state);

// The state a previous program of this process handed over, read to its
// end, with the holder that sent it still waiting.
class HandedState {
 public:
  HandedState(std::string bytes, pid_t holder, int fd)
      : bytes_(std::move(bytes)), holder_(holder), fd_(fd) {}
  HandedState(HandedState&& other) noexcept;
  HandedState& operator=(HandedState&&) = delete;
  ~HandedState();

  const std::string& bytes() const { return bytes_; }
  pid_t holder() const { return holder_; }

 private:
  std::string bytes_;
  pid_t holder_;
  int fd_;  // closed, and the holder reaped, at the end
};

// Nothing when this process was not handed a state; what is wrong with the
// hand-over when there was one that cannot be read, or whose sender is not
// a running child of this process. The variable is cleared either way.
std::expected<std::optional<HandedState>, std::string> TakeHandedState();

}  // namespace quendle::systemd

#endif  // QUENDLE_PLATFORM_SYSTEMD_PROGRAM_HANDOVER_H_
