// What travels in and out of an extension request: items whose userInfo
// dictionary holds plain values. The browser hands the script's message over
// as the first input item; the reply goes back as one item.
//
// Plain value types; any thread.
#ifndef QUENDLE_PLATFORM_HOST_EXTENSION_ITEM_H_
#define QUENDLE_PLATFORM_HOST_EXTENSION_ITEM_H_

#include <optional>
#include <variant>

#include "platform/foundation/value.h"

namespace quendle::host {

struct ExtensionItem {
  std::optional<foundation::Dictionary> userInfo;

  friend bool operator==(const ExtensionItem&, const ExtensionItem&) = default;
};

// An input item is usually an ExtensionItem; the list may hold other
// objects too, which stand here as plain values.
using InputItem = std::variant<ExtensionItem, foundation::Value>;

}  // namespace quendle::host

#endif  // QUENDLE_PLATFORM_HOST_EXTENSION_ITEM_H_
