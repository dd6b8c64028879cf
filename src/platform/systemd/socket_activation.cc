#include "platform/systemd/socket_activation.h"

#include <sys/socket.h>
#include <systemd/sd-daemon.h>

#include <cstring>

namespace quendle::systemd {

static_assert(kFirstHandedSocket == SD_LISTEN_FDS_START);

std::expected<int, std::string> TakeHandedSockets() {
  const int count = sd_listen_fds(/*unset_environment=*/1);
  if (count < 0) {
    return std::unexpected(
        std::string("cannot read the sockets handed over: ") +
        std::strerror(-count));
  }
  return count;
}

bool IsListeningUnixSocketAt(int fd, const std::string& path) {
  // Length 0: a path in the file system, not the abstract namespace.
  return sd_is_socket_unix(fd, SOCK_STREAM, /*listening=*/1, path.c_str(), 0) >
         0;
}

}  // namespace quendle::systemd
