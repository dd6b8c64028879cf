/*
 * Sorts a path into a state, cheapest test first: lstat finds a missing file or one that is no
 * socket, and only a real connection tells a live listener from a leftover file. The early returns
 * all come before a descriptor exists, so one close after the connect branches is enough. They
 * turn errno into text before that close can change it.
 */
#include "platform/host/socket_probe.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quendle::host {

SocketProbe ProbeUnixSocket(const std::string& path) {
  SocketProbe probe;
  struct stat info;
  // lstat does not follow links, so a symbolic link to a socket counts as notASocket.
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return probe;
    probe.state = SocketProbe::State::unreachable;
    probe.reason = std::strerror(errno);
    return probe;
  }
  if (!S_ISSOCK(info.st_mode)) {
    probe.state = SocketProbe::State::notASocket;
    return probe;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The final NUL needs a byte too: with a sun_path of 108 bytes, 107 characters still fit.
  if (path.size() >= sizeof address.sun_path) {
    probe.state = SocketProbe::State::unreachable;
    probe.reason = "the path is too long for a socket address";
    return probe;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    probe.state = SocketProbe::State::unreachable;
    probe.reason = std::strerror(errno);
    return probe;
  }
  int status;
  do {
    status = ::connect(fd, reinterpret_cast<const sockaddr*>(&address),
                       sizeof address);
  } while (status != 0 && errno == EINTR);
  if (status == 0) {
    probe.state = SocketProbe::State::listening;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0) {
      probe.listenerPid = credentials.pid;
    }
  } else if (errno == ECONNREFUSED) {
    probe.state = SocketProbe::State::nobodyListening;
  } else {
    probe.state = SocketProbe::State::unreachable;
    probe.reason = std::strerror(errno);
  }
  ::close(fd);
  return probe;
}

}  // namespace quendle::host
