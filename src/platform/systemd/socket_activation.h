// Socket activation: the listening sockets that systemd (or any program
// that speaks its protocol, such as systemd-socket-activate) opens for a
// service and hands to the process it starts on a client's first connect.
// They are the descriptors from kFirstHandedSocket on, each with a name
// (LISTEN_FDNAMES; "unknown" when the starter gave none).
//
// TakeHandedSockets() reads the hand-over once and clears it from the
// environment, so that no child takes the sockets for its own: call it
// from one thread, before starting children. The check is thread-safe.
#ifndef QUENDLE_PLATFORM_SYSTEMD_SOCKET_ACTIVATION_H_
#define QUENDLE_PLATFORM_SYSTEMD_SOCKET_ACTIVATION_H_

#include <expected>
#include <string>
#include <vector>

namespace quendle::systemd {

inline constexpr int kFirstHandedSocket = 3;

struct HandedSocket {
  int fd = -1;
  std::string name;
};

// The sockets handed to this process, in descriptor order: none when it
// was started some other way.
std::expected<std::vector<HandedSocket>, std::string> TakeHandedSockets();

// Whether `fd` is a Unix stream socket that listens at `path`.
bool IsListeningUnixSocketAt(int fd, const std::string& path);

}  // namespace quendle::systemd

#endif  // QUENDLE_PLATFORM_SYSTEMD_SOCKET_ACTIVATION_H_
