#include "platform/systemd/socket_activation.h"

#include <sys/socket.h>
#include <systemd/sd-daemon.h>

#include <cstdlib>
#include <cstring>

namespace quendle::systemd {

static_assert(kFirstHandedSocket == SD_LISTEN_FDS_START);

std::expected<std::vector<HandedSocket>, std::string> TakeHandedSockets() {
  char** names = nullptr;
  const int count = sd_listen_fds_with_names(/*unset_environment=*/1, &names);
  if (count < 0) {
    return std::unexpected(
        std::string("cannot read the sockets handed over: ") +
        std::strerror(-count));
  }
  std::vector<HandedSocket> sockets;
  for (int i = 0; i < count; ++i) {
    sockets.push_back(
        {kFirstHandedSocket + i,
         names != nullptr && names[i] != nullptr ? names[i] : "unknown"});
  }
  if (names != nullptr) {
    for (int i = 0; i < count; ++i) std::free(names[i]);
    std::free(names);
  }
  return sockets;
}

bool IsListeningUnixSocketAt(int fd, const std::string& path) {
  // Length 0: a path in the file system, not the abstract namespace.
  return sd_is_socket_unix(fd, SOCK_STREAM, /*listening=*/1, path.c_str(), 0) >
         0;
}

}  // namespace quendle::systemd
