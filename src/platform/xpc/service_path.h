// Where a per-user service listens: a socket named after the service in
// the user's runtime folder ($XDG_RUNTIME_DIR, else /run/user/<euid>); and
// where the installed agent listens as itself.
//
// The folder must be a real folder (not a link) that belongs to the
// effective user and is closed to everyone else; otherwise another user
// could stand in for the service, and the service counts as unreachable.
// Thread-safe; reads the environment and the file system.
#ifndef QUENDLE_PLATFORM_XPC_SERVICE_PATH_H_
#define QUENDLE_PLATFORM_XPC_SERVICE_PATH_H_

#include <sys/un.h>

#include <expected>
#include <string>
#include <string_view>

namespace quendle::xpc {

// The socket path, or why there is none.
std::expected<std::string, std::string> ServiceSocketPath(
    std::string_view serviceName);

// Where the installed agent of this build binds its own socket for the
// service and the effective user: <folder>/<service>.<euid>, in the folder
// that only the agent's group may write (security.h,
// InstalledAgentSocketFolder(), checked on every call). Or why there is
// none: no agent installed, or its folder is not as the package makes it.
std::expected<std::string, std::string> InstalledServiceSocketPath(
    std::string_view serviceName);

// The address of the socket at `path`, which must fit sun_path (every path
// that ServiceSocketPath gives does).
sockaddr_un SocketAddress(const std::string& path);

}  // namespace quendle::xpc

#endif  // QUENDLE_PLATFORM_XPC_SERVICE_PATH_H_
