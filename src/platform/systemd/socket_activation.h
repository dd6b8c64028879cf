// Socket activation: the listening sockets that systemd (or any program
// that speaks its protocol, such as systemd-socket-activate) opens for a
// service and hands to the process it starts on a client's first connect.
// They are the descriptors from kFirstHandedSocket on.
//
// TakeHandedSockets() reads the hand-over once and clears it from the
// environment, so that no child takes the sockets for its own: call it
// from one thread, before starting children. The check is thread-safe.
#ifndef QUENDLE_PLATFORM_SYSTEMD_SOCKET_ACTIVATION_H_
#define QUENDLE_PLATFORM_SYSTEMD_SOCKET_ACTIVATION_H_

#include <expected>
#include <string>

namespace quendle::systemd {

inline constexpr int kFirstHandedSocket = 3;

// How many sockets were handed to this process: 0 when it was started
// some other way.
std::expected<int, std::string> TakeHandedSockets();

// Whether `fd` is a Unix stream socket that listens at `path`.
bool IsListeningUnixSocketAt(int fd, const std::string& path);

}  // namespace quendle::systemd

#endif  // QUENDLE_PLATFORM_SYSTEMD_SOCKET_ACTIVATION_H_
