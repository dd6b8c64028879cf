// Handing a running service over to a new program in the same process: the
// process executes the new program (same pid), which takes the listening
// sockets by the socket-activation protocol (LISTEN_FDS, LISTEN_PID,
// LISTEN_FDNAMES, the sockets from kFirstHandedSocket on) and the
// service's state from a holder.
//
// The holder is a child forked before the exec, which writes the state
// into a socket pair and waits until the new program has read it and
// closed its end. Anyone may start a program with such a descriptor, so
// before a byte is read the new program asks the kernel who made the pair
// (SO_PEERCRED, fixed when the pair was made): it must have been this very
// process, with the effective ids it has now, that is, its previous
// program; and that it is a pair (a connection to a listener reports the
// listener's ids instead, whoever holds that listener). Only that program and
// the children it gave the other end can have written on it. A program whose
// identity its ids alone do not show (one without a group of its own: it may
// have been started by anyone, with a pair of theirs) has the caller judge the
// holder too.
//
// The new program gets only the environment variables named by the
// caller, so that an environment padded to the kernel's limit cannot make
// the exec fail.
//
// ExecWithHandover() may be called from any thread while no other thread
// opens or closes descriptors or changes the environment;
// TakeHandedState() once, early, from one thread.
#ifndef QUENDLE_PLATFORM_SYSTEMD_PROGRAM_HANDOVER_H_
#define QUENDLE_PLATFORM_SYSTEMD_PROGRAM_HANDOVER_H_

#include <sys/types.h>

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/systemd/socket_activation.h"

namespace quendle::systemd {

// The variable that names the descriptor of the state's socket.
inline constexpr char kHandedStateVariable[] = "QUENDLE_HANDED_STATE_FD";

// What the new program is given.
struct Handover {
  std::string path;                        // executed; also its argv[0]
  std::span<const std::string> arguments;  // after argv[0]
  // The variables of this environment it keeps; every other one is left
  // out.
  std::span<const std::string_view> keep;
  // In this order from kFirstHandedSocket on, named as given.
  std::span<const HandedSocket> sockets;
  std::string_view state;
};

// Executes the new program, handing it the sockets and the state. Returns
// only when that fails, with the reason. Once the sockets have been put in
// their places the descriptors there are not put back: a program whose
// hand-over failed ends (it would serve on as a superseded program).
std::string ExecWithHandover(const Handover& handover);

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
// hand-over when there was one whose socket is not a pair made by this process
// with its present ids, or that cannot be read, or whose sender is not a
// running child of this process. The variable is cleared either way. At
// most `maxBytes` are read.
std::expected<std::optional<HandedState>, std::string> TakeHandedState(
    std::size_t maxBytes);

}  // namespace quendle::systemd

#endif  // QUENDLE_PLATFORM_SYSTEMD_PROGRAM_HANDOVER_H_
