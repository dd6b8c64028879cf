// Connections between processes of one user, in the manner of the
// platform's XPC: a client connects to a per-user service by name, may
// demand that the peer's code satisfy a code-signing requirement, and sends
// dictionaries that the service answers. Underneath, a service is a Unix
// domain stream socket in the user's runtime folder (service_path.h) and
// messages use the framing of message_codec.h.
//
// Client: ConnectionCreateMachService, ConnectionSetEventHandler and
// ConnectionSetPeerCodeSigningRequirement before ConnectionResume; then
// ConnectionSendMessageWithReply; ConnectionCancel once done. The socket is
// connected on resume and messages go out at once.
//
// Under a requirement, the service is first looked for where the installed
// agent listens as itself (service_path.h, InstalledServiceSocketPath()):
// there the kernel vouches for the listener, which must be the installed
// agent that satisfies the requirement (security.h,
// CodeCopyInstalledListener()), and so for every byte that comes back.
// Where it is not listening, the service's socket in the runtime folder
// wakes it (a socket unit starts it): nothing is sent or believed there,
// and the connection is made to the agent's own socket once the agent has
// let the wake-up go, or fails as ErrorConnectionInvalid after five
// seconds.
//
// A build that trusts examinable agents (security.h) turns to the runtime
// folder instead, where only a process of the same user can be listening,
// and judges what comes back by the process that wrote it, as the kernel
// names it for every write: before a message reaches a handler, its writer
// must satisfy the peer requirement (checked once per connection against
// its audit token). A frame of more than one writer, or of another process
// than the one checked, fails the connection as the requirement does; a
// writer that could not be examined (it has ended, or this process is
// short of descriptors) fails it as ErrorConnectionInvalid.
//
// Each reply handler is called exactly once, on its queue, with the reply
// dictionary or one of the error objects of xpc_object.h. The event handler
// receives, on the target queue, messages that are not replies (on the
// service side) and connection errors. A message sent after the connection
// has failed receives the error that ended it. After ConnectionCancel every
// pending reply handler, and every later one, receives
// ErrorConnectionInvalid(); the event handler receives it last, then is
// released.
//
// A message that cannot be carried (larger than a frame may be, see
// message_codec.h, or not encodable) is not dropped: the send reports it,
// and the connection ends with ErrorConnectionInvalid() to every handler.
// A reply that could not be carried reaches the asking end at once as a
// reply dictionary without entries; so does a reply whose frame header
// names more than the bound, after which that connection is closed.
//
// All functions are thread-safe. Handlers always run later on their queue,
// never inside the call that makes them due.
#ifndef QUENDLE_PLATFORM_XPC_XPC_H_
#define QUENDLE_PLATFORM_XPC_XPC_H_

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/dispatch.h"
#include "platform/xpc/xpc_object.h"

namespace quendle::xpc {

class Connection;
using ConnectionRef = std::shared_ptr<Connection>;
using Handler = std::function<void(ObjectRef)>;

// A system-wide service; per-user services are the only kind offered here,
// so a connection made with this flag is invalid.
inline constexpr std::uint64_t kConnectionMachServicePrivileged = 1 << 1;

ConnectionRef ConnectionCreateMachService(const char* name,
                                          dispatch::QueueRef targetQueue,
                                          std::uint64_t flags);
void ConnectionSetEventHandler(const ConnectionRef& connection,
                               Handler handler);
// Compiles the requirement text; 0 on success, non-zero when the text is
// not a requirement (the connection is then unchanged). Before resume only.
int ConnectionSetPeerCodeSigningRequirement(const ConnectionRef& connection,
                                            const char* requirement);
void ConnectionResume(const ConnectionRef& connection);
// `replyQueue` null means the connection's target queue.
void ConnectionSendMessageWithReply(const ConnectionRef& connection,
                                    const ObjectRef& message,
                                    dispatch::QueueRef replyQueue,
                                    Handler handler);
// Sends without waiting for an answer (a reply made with
// DictionaryCreateReply, on the service side). False when the message was
// not sent: the connection had failed, or the message cannot be carried.
bool ConnectionSendMessage(const ConnectionRef& connection,
                           const ObjectRef& message);
void ConnectionCancel(const ConnectionRef& connection);
// The peer's effective user and process: on a client, those of the
// installed agent that listens at its own socket (as it listened), or of
// the process that wrote the last message received (the checked one,
// under a requirement), (uid_t)-1 and -1 before either; on the service's
// end, the connecting client's.
uid_t ConnectionGetEuid(const ConnectionRef& connection);
pid_t ConnectionGetPid(const ConnectionRef& connection);

// This process's effective user, to compare with a peer's.
uid_t ProcessEuid();

// Raises the limit of open files to the hard limit, for processes that hold
// many connections at once. True when the limit is now at least `wanted`.
bool RaiseOpenFileLimit(std::uint64_t wanted);

}  // namespace quendle::xpc

#endif  // QUENDLE_PLATFORM_XPC_XPC_H_
