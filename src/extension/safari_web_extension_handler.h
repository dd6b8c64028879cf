// The extension's principal class. The host creates it and calls
// beginRequest() once for every message the extension's script sends: the
// message and the browser profile are taken from the request's first input
// item, a text-recognition message ({"type": "quendle:localLines",
// "dataUrl": ...}) is read on the recognizer's queue and answered
// {"rows": rows}, and every other message (or none) goes to the updater
// bridge. Each request is completed exactly once, with exactly one item whose
// userInfo holds the reply under SFExtensionMessageKey.
//
// A text-recognition message whose data URL the reader would refuse by its
// length or prefix alone is answered {"rows": []} at once, without waiting
// for the recognitions before it: the host keeps replies in message order.
//
// Threads: beginRequest() runs on the host's thread and never waits; a reply
// may be completed before it returns or later on another thread. The object
// keeps nothing from one request to the next.
#ifndef QUENDLE_EXTENSION_SAFARI_WEB_EXTENSION_HANDLER_H_
#define QUENDLE_EXTENSION_SAFARI_WEB_EXTENSION_HANDLER_H_

#include <functional>
#include <memory>
#include <optional>

#include "extension/bridge_dispatch.h"
#include "extension/text_recognizer.h"
#include "platform/foundation/uuid.h"
#include "platform/foundation/value.h"
#include "platform/host/extension_context.h"

namespace quendle {

// Where the entry hands requests on. The program that hosts the extension
// chooses them once; tests put doubles in their place.
struct ExtensionRoutes {
  std::shared_ptr<TextRecognizer> textRecognizer;
  BridgeRoute bridge;
};

class SafariWebExtensionHandler {
 public:
  explicit SafariWebExtensionHandler(ExtensionRoutes routes);

  void beginRequest(const host::ExtensionContextRef& context) const;

  // True for a string-keyed dictionary whose "type" is the text
  // "quendle:localLines", exactly.
  static bool isTextRecognitionMessage(const foundation::Value& message);

 private:
  static void complete(const host::ExtensionContextRef& context,
                       foundation::Dictionary response);

  const ExtensionRoutes routes_;
};

}  // namespace quendle

#endif  // QUENDLE_EXTENSION_SAFARI_WEB_EXTENSION_HANDLER_H_
