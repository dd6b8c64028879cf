// Whether anything listens on a Unix socket file, and who: the doctor's
// way of telling a live socket from the file a dead listener left behind.
// A socket file stays after its program ends; only a connection shows that
// something still listens.
//
// Thread-safe; connects and at once disconnects.
#ifndef QUENDLE_PLATFORM_HOST_SOCKET_PROBE_H_
#define QUENDLE_PLATFORM_HOST_SOCKET_PROBE_H_

#include <sys/types.h>

#include <string>

namespace quendle::host {

struct SocketProbe {
  enum class State {
    listening,        // a connection was accepted into its queue
    nobodyListening,  // a socket file, but connecting is refused
    absent,           // no file at the path
    notASocket,       // something else is at the path
    unreachable,      // any other failure; see `reason`
  };
  State state = State::absent;
  pid_t listenerPid = 0;  // for `listening`: who called listen(), if known
  std::string reason;     // for `unreachable`
};

SocketProbe ProbeUnixSocket(const std::string& path);

}  // namespace quendle::host

#endif  // QUENDLE_PLATFORM_HOST_SOCKET_PROBE_H_
