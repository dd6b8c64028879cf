// The two helpers the agent client uses on its dictionaries: writing a text
// under a key, and taking the reply bytes out of an answer. Pure functions;
// any thread.
#ifndef QUENDLE_TRANSPORT_XPC_WIRE_H_
#define QUENDLE_TRANSPORT_XPC_WIRE_H_

#include <optional>
#include <string>

#include "platform/foundation/value.h"
#include "platform/xpc/xpc_object.h"

namespace quendle {

struct XPCWire {
  // Stores `value` under `key`; both go down as NUL-terminated UTF-8.
  static void setString(const xpc::ObjectRef& dictionary,
                        const std::string& key, const std::string& value);

  // A copy of the data under "reply", when `reply` is a dictionary that
  // holds data there of at most maxInboundFrameBytes bytes; else nothing.
  static std::optional<foundation::Bytes> replyData(
      const xpc::ObjectRef& reply);
};

}  // namespace quendle

#endif  // QUENDLE_TRANSPORT_XPC_WIRE_H_
