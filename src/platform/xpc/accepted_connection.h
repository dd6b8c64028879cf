// The service's end of a socket that a listener has accepted, for the
// listener (listener.cc) to hand to the service. Internal to the xpc layer.
//
// Thread-safe.
#ifndef QUENDLE_PLATFORM_XPC_ACCEPTED_CONNECTION_H_
#define QUENDLE_PLATFORM_XPC_ACCEPTED_CONNECTION_H_

#include "platform/dispatch/dispatch.h"
#include "platform/xpc/xpc.h"

namespace quendle::xpc::internal {

// Takes `fd` over, with the peer's credentials; nullptr (and `fd` closed)
// when they cannot be read. The connection is not resumed yet.
ConnectionRef AcceptedConnectionCreate(int fd, dispatch::QueueRef queue);

}  // namespace quendle::xpc::internal

#endif  // QUENDLE_PLATFORM_XPC_ACCEPTED_CONNECTION_H_
