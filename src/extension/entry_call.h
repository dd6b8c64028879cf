// One message through the extension entry, for tools: builds the request as
// the native-messaging host does (the message under SFExtensionMessageKey,
// the profile under the platform's profile key), calls beginRequest() and
// waits for the reply object.
//
// Blocks the calling thread until the request completes; the reply may be
// completed on any thread. Do not call it from a queue the entry completes
// on (the recognizer's queue, an agent client's queue).
#ifndef QUENDLE_EXTENSION_ENTRY_CALL_H_
#define QUENDLE_EXTENSION_ENTRY_CALL_H_

#include <optional>

#include "extension/safari_web_extension_handler.h"
#include "platform/foundation/uuid.h"
#include "platform/foundation/value.h"

namespace quendle {

// The reply object, or nullopt if the request was completed without exactly
// one item holding one.
std::optional<foundation::Value> CallEntry(
    const SafariWebExtensionHandler& entry,
    std::optional<foundation::Value> message,
    std::optional<foundation::Uuid> profile = std::nullopt);

}  // namespace quendle

#endif  // QUENDLE_EXTENSION_ENTRY_CALL_H_
