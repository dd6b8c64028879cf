// Whether a listening socket is the socket file now at a path. The name a
// socket was bound with stays with it when its file is renamed, so the
// name alone does not say where clients reach it: the file's device and
// inode, as the kernel keeps them for the socket (sock_diag), must be
// those of the file at the path.
//
// Thread-safe; asks the kernel over a netlink socket of its own.
#ifndef QUENDLE_PLATFORM_XPC_SOCKET_FILE_H_
#define QUENDLE_PLATFORM_XPC_SOCKET_FILE_H_

#include <string>

namespace quendle::xpc {

// True when the file at `path` (not followed if it is a link) is the file
// that the Unix socket `fd` is bound to. False too when the kernel cannot
// say.
bool IsSocketFileAt(int fd, const std::string& path);

}  // namespace quendle::xpc

#endif  // QUENDLE_PLATFORM_XPC_SOCKET_FILE_H_
