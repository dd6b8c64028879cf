#include "extension/entry_call.h"

#include <future>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/host/extension_context.h"
#include "platform/host/extension_keys.h"

namespace quendle {

std::optional<foundation::Value> CallEntry(
    const SafariWebExtensionHandler& entry,
    std::optional<foundation::Value> message,
    std::optional<foundation::Uuid> profile) {
  // Shared with the sink, which may outlive this call if a faulty route
  // completes twice.
  struct Reply {
    std::once_flag once;
    std::promise<std::optional<foundation::Value>> value;
  };
  auto reply = std::make_shared<Reply>();
  auto done = reply->value.get_future();
  auto context = host::ExtensionContext::forMessage(
      std::move(message), profile,
      [reply](std::vector<host::ExtensionItem> items) {
        std::call_once(reply->once, [&] {
          std::optional<foundation::Value> object;
          if (items.size() == 1 && items[0].userInfo) {
            auto it = items[0].userInfo->find(host::SFExtensionMessageKey);
            if (it != items[0].userInfo->end()) object = std::move(it->second);
          }
          reply->value.set_value(std::move(object));
        });
      });
  entry.beginRequest(context);
  context.reset();
  return done.get();
}

}  // namespace quendle
