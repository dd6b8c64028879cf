// One extension request: the input items the browser sent and the way back
// for the reply. The principal class completes it with
// completeRequestReturningItems(), which hands the items to the sink given at
// creation.
//
// A request is meant to be completed exactly once. The context forwards
// every call to its sink, so that whoever serves the requests (and tests) can
// see a fault; the native-messaging host answers only the first.
//
// Thread-safe: a request may be completed from any thread. The sink runs on
// the completing thread.
#ifndef QUENDLE_PLATFORM_HOST_EXTENSION_CONTEXT_H_
#define QUENDLE_PLATFORM_HOST_EXTENSION_CONTEXT_H_

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/foundation/uuid.h"
#include "platform/foundation/value.h"
#include "platform/host/extension_item.h"

namespace quendle::host {

class ExtensionContext {
 public:
  using CompletionSink = std::function<void(std::vector<ExtensionItem> items)>;

  ExtensionContext(std::vector<InputItem> inputItems, CompletionSink sink);
  ExtensionContext(const ExtensionContext&) = delete;
  ExtensionContext& operator=(const ExtensionContext&) = delete;

  // A request as the browser makes it for one message of the script: one
  // item whose userInfo holds the message (if any) under
  // SFExtensionMessageKey and the profile (if any) under ProfileKey().
  static std::shared_ptr<ExtensionContext> forMessage(
      std::optional<foundation::Value> message,
      std::optional<foundation::Uuid> profile, CompletionSink sink);

  const std::vector<InputItem>& inputItems() const { return inputItems_; }

  // `completionHandler`, if given, runs after the sink with `expired` false.
  void completeRequestReturningItems(
      std::vector<ExtensionItem> items,
      std::function<void(bool expired)> completionHandler);

 private:
  const std::vector<InputItem> inputItems_;
  const CompletionSink sink_;
};

using ExtensionContextRef = std::shared_ptr<ExtensionContext>;

}  // namespace quendle::host

#endif  // QUENDLE_PLATFORM_HOST_EXTENSION_CONTEXT_H_
