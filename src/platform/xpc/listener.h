// The service side of xpc.h: a listener takes the clients of a per-user
// service and hands each to the service as a new connection.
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
};

// Listens on the socket of `name` (mode 0600), replacing a stale socket
// left by a process that has ended; fails while another process serves
// the name. `onConnection` runs on `queue` for each new client; the new
// connection is not resumed yet.
std::expected<ListenerRef, std::string> ListenerCreate(
    const char* name, dispatch::QueueRef queue, ListenerOptions options,
    std::function<void(ConnectionRef)> onConnection);
// Stops accepting and removes the socket; open connections stay.
void ListenerCancel(const ListenerRef& listener);

}  // namespace quendle::xpc

#endif  // QUENDLE_PLATFORM_XPC_LISTENER_H_
