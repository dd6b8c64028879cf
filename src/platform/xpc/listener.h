// The service side of xpc.h: a listener takes the clients of a per-user
// service and hands each to the service as a new connection. Services
// started on demand by systemd get their listening socket from it; the
// installed agent also listens on its own socket, where clients trust it
// (service_path.h, InstalledServiceSocketPath()).
//
// All functions are thread-safe.
#ifndef QUENDLE_PLATFORM_XPC_LISTENER_H_
#define QUENDLE_PLATFORM_XPC_LISTENER_H_

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/dispatch.h"
#include "platform/xpc/xpc.h"

namespace quendle::xpc {

class Listener;
using ListenerRef = std::shared_ptr<Listener>;

struct ListenerOptions {
  // Drop clients whose effective user is not ours, before they are seen.
  bool sameUserOnly = true;
  // A listening socket handed to this process for the listener (by
  // systemd, or by the program this process ran before), or -1.
  int handed = -1;
};

// Listens on the socket of `name` in the runtime folder. A socket handed
// over is taken, provided it is a listening Unix stream socket at the
// service's path in a private folder; otherwise it is refused with the
// reason. Without one, binds the socket (mode 0600), replacing a stale
// socket left by a process that has ended, and fails while another process
// serves the name. `onConnection` runs on `queue` for each new client; the
// new connection is not resumed yet.
std::expected<ListenerRef, std::string> ListenerCreate(
    const char* name, dispatch::QueueRef queue, ListenerOptions options,
    std::function<void(ConnectionRef)> onConnection);
// The same on the installed agent's own socket of `name`, for a process
// that runs with the agent's group: the socket handed over when it is the
// socket file there, else one bound there.
std::expected<ListenerRef, std::string> InstalledListenerCreate(
    const char* name, dispatch::QueueRef queue, ListenerOptions options,
    std::function<void(ConnectionRef)> onConnection);

// Stops accepting and closes the socket, and removes its file if it was
// bound here and is still at its path (a socket handed over by systemd
// stays with it, which keeps the clients waiting in it for the service's
// next start); open connections stay.
void ListenerCancel(const ListenerRef& listener);

// Stops accepting, for a service that means to end: true once no further
// client will reach `onConnection` (those already accepted are queued on
// its queue ahead of anything queued after this returns). False, still
// accepting, when a client is waiting to be accepted. Clients that connect
// while paused wait in the socket's backlog. Blocks until the I/O loop has
// answered; never call it from the loop's own thread.
bool ListenerPause(const ListenerRef& listener);
// Accepts again after a pause.
void ListenerResume(const ListenerRef& listener);

// As ListenerPause(), for a socket that nobody keeps once this process has
// gone (not one systemd handed over): from now on the socket refuses new
// clients, who find no service and wake it again through its socket unit.
// `stopped` when nobody was waiting; `waiting` when a client was waiting
// to be accepted (still accepting, as before); `refusing` when clients
// came between the two looks: they have been accepted (and reach
// `onConnection`), but the socket takes no further one, so a service that
// goes on must listen anew and cancel this listener.
enum class Stop { stopped, waiting, refusing };
Stop ListenerStop(const ListenerRef& listener);

// Whether the socket's file is still at the path it listens at: nobody has
// removed or replaced it since.
bool ListenerAtItsPath(const ListenerRef& listener);

// The listening socket, for a service that hands it over to the program it
// executes next (best while paused); -1 once cancelled.
int ListenerSocket(const ListenerRef& listener);

}  // namespace quendle::xpc

#endif  // QUENDLE_PLATFORM_XPC_LISTENER_H_
