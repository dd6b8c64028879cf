// The finishing of agent replies on arbitrary bytes, for each kind of
// request: one reply object out, of one of the known types, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "extension/safari_bridge_message_handler.h"
#include "platform/foundation/json_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using quendle::SafariBridgeMessageHandler;
  const quendle::foundation::Bytes bytes(data, data + size);
  for (std::string_view expected : {"pong", "accepted", "batch", "cancelled"}) {
    const quendle::foundation::Dictionary reply =
        SafariBridgeMessageHandler::finishReply(bytes, expected);
    const auto type = reply.find("type");
    if (type == reply.end() || type->second.stringValue() == nullptr) {
      std::abort();
    }
    const std::string& name = *type->second.stringValue();
    if (name != "error" && name != expected) std::abort();
    // What reaches the script must always be writable as JSON.
    if (!quendle::foundation::WriteJSON(quendle::foundation::Value(reply))) {
      std::abort();
    }
  }
  return 0;
}
