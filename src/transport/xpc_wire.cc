#include "transport/xpc_wire.h"

#include <cstdint>

#include "extension/bridge_constants.h"

namespace quendle {

void XPCWire::setString(const xpc::ObjectRef& dictionary,
                        const std::string& key, const std::string& value) {
  xpc::DictionarySetString(dictionary, key.c_str(), value.c_str());
}

std::optional<foundation::Bytes> XPCWire::replyData(
    const xpc::ObjectRef& reply) {
  if (xpc::GetType(reply) != xpc::Type::dictionary) return std::nullopt;
  std::size_t length = 0;
  const void* bytes = xpc::DictionaryGetData(reply, "reply", &length);
  if (bytes == nullptr) return std::nullopt;
  if (length >
      static_cast<std::size_t>(BridgeConstants::maxInboundFrameBytes)) {
    return std::nullopt;
  }
  const auto* begin = static_cast<const std::uint8_t*>(bytes);
  return foundation::Bytes(begin, begin + length);
}

}  // namespace quendle
