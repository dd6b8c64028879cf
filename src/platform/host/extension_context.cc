/*
 * Wraps one message and profile as a request and passes the reply to a callback. The factory
 * builds the single input item; completion forwards the reply items and keeps no record that it
 * happened.
 */
#include "platform/host/extension_context.h"

#include <string>
#include <utility>

#include "platform/host/extension_keys.h"

namespace quendle::host {

ExtensionContext::ExtensionContext(std::vector<InputItem> inputItems,
                                   CompletionSink sink)
    : inputItems_(std::move(inputItems)), sink_(std::move(sink)) {}

std::shared_ptr<ExtensionContext> ExtensionContext::forMessage(
    std::optional<foundation::Value> message,
    std::optional<foundation::Uuid> profile, CompletionSink sink) {
  foundation::Dictionary userInfo;
  // An absent message leaves the key out altogether, so a reader can tell it from a message that
  // is null.
  if (message) {
    userInfo.insert_or_assign(std::string(SFExtensionMessageKey),
                              std::move(*message));
  }
  if (profile) {
    userInfo.insert_or_assign(std::string(ProfileKey()),
                              foundation::Value(*profile));
  }
  std::vector<InputItem> items;
  items.emplace_back(ExtensionItem{std::move(userInfo)});
  return std::make_shared<ExtensionContext>(std::move(items), std::move(sink));
}

void ExtensionContext::completeRequestReturningItems(
    std::vector<ExtensionItem> items,
    std::function<void(bool expired)> completionHandler) {
  // An empty sink is skipped, and the handler still runs.
  if (sink_) sink_(std::move(items));
  if (completionHandler) completionHandler(false);
}

}  // namespace quendle::host
