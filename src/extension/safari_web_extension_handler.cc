#include "extension/safari_web_extension_handler.h"

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ocr/data_url_admission.h"
#include "platform/host/extension_keys.h"

namespace quendle {
namespace {

constexpr std::string_view kTextRecognitionType = "quendle:localLines";

const host::ExtensionItem* FirstItem(const host::ExtensionContext& context) {
  const auto& items = context.inputItems();
  if (items.empty()) return nullptr;
  return std::get_if<host::ExtensionItem>(&items.front());
}

const foundation::Value* UserInfoEntry(const host::ExtensionItem* item,
                                       std::string_view key) {
  if (item == nullptr || !item->userInfo) return nullptr;
  auto it = item->userInfo->find(key);
  return it == item->userInfo->end() ? nullptr : &it->second;
}

}  // namespace

SafariWebExtensionHandler::SafariWebExtensionHandler(ExtensionRoutes routes)
    : routes_(std::move(routes)) {}

bool SafariWebExtensionHandler::isTextRecognitionMessage(
    const foundation::Value& message) {
  const foundation::Value* type = message.find("type");
  if (type == nullptr) return false;
  const std::string* text = type->stringValue();
  return text != nullptr && *text == kTextRecognitionType;
}

void SafariWebExtensionHandler::beginRequest(
    const host::ExtensionContextRef& context) const {
  const host::ExtensionItem* item = FirstItem(*context);

  std::optional<foundation::Uuid> profile;
  if (const foundation::Value* value =
          UserInfoEntry(item, host::ProfileKey())) {
    if (const foundation::Uuid* uuid = value->uuidValue()) profile = *uuid;
  }

  const foundation::Value* message =
      UserInfoEntry(item, host::SFExtensionMessageKey);

  if (message != nullptr && isTextRecognitionMessage(*message)) {
    // The context keeps its input items, so the data URL (up to the 64 MiB
    // a browser may send) is read in place rather than copied.
    static const std::string kNoDataUrl;
    const foundation::Value* member = message->find("dataUrl");
    const std::string* text = member ? member->stringValue() : nullptr;
    const std::string* dataUrl = text ? text : &kNoDataUrl;
    // What the reader would refuse by its length or prefix gets its empty
    // rows at once, so that it neither waits for the queue nor keeps its
    // bytes until then.
    const auto completeWithRows = [context](foundation::Array rows) {
      foundation::Dictionary response;
      response.emplace("rows", foundation::Value(std::move(rows)));
      complete(context, std::move(response));
    };
    if (!ocr::AdmitDataURL(*dataUrl)) {
      completeWithRows({});
      return;
    }
    std::shared_ptr<TextRecognizer> recognizer = routes_.textRecognizer;
    recognizer->queue()->async([recognizer, dataUrl, completeWithRows] {
      completeWithRows(recognizer->read(*dataUrl));
    });
    return;
  }

  std::optional<foundation::Value> bridgeMessage;
  if (message != nullptr) bridgeMessage = *message;
  routes_.bridge(std::move(bridgeMessage), profile,
                 [context](foundation::Dictionary response) {
                   complete(context, std::move(response));
                 });
}

void SafariWebExtensionHandler::complete(
    const host::ExtensionContextRef& context, foundation::Dictionary response) {
  host::ExtensionItem item;
  item.userInfo.emplace();
  item.userInfo->emplace(std::string(host::SFExtensionMessageKey),
                         foundation::Value(std::move(response)));
  std::vector<host::ExtensionItem> items;
  items.push_back(std::move(item));
  context->completeRequestReturningItems(std::move(items), nullptr);
}

}  // namespace quendle
