/*
 * Turns a client's start message into a StartRequest, checking one thing after another and
 * returning the error frame of the first check that fails. The profile comes first, then the raw
 * bytes and their size, then the JSON with its type and target. The result holds its own copies of
 * the strings, since the parsed JSON ends with the call.
 */
#include "start_request.h"

#include <cstdint>
#include <span>

#include "extension/bridge_constants.h"
#include "job_store.h"
#include "json/strict_json.h"

namespace quendle::agent {

std::expected<StartRequest, foundation::Value> ReadStartRequest(
    const xpc::ObjectRef& request) {
  auto profile = JobStore::ProfileOf(request);
  if (!profile) return std::unexpected(profile.error());
  std::size_t length = 0;
  const void* bytes = xpc::DictionaryGetData(request, "request", &length);
  if (bytes == nullptr) {
    return std::unexpected(
        ErrorFrame("INVALID_REQUEST", "start carries no request", false));
  }
  // Checked before parsing, so an oversized request costs no parse; exactly maxRequestBytes still
  // passes.
  if (length > static_cast<std::size_t>(BridgeConstants::maxRequestBytes)) {
    return std::unexpected(ErrorFrame(
        "REQUEST_TOO_LARGE", "request exceeds the bridge limit", false));
  }
  auto parsed = StrictJSON::parse(
      std::span(static_cast<const std::uint8_t*>(bytes), length));
  if (!parsed || parsed->objectValue() == nullptr) {
    return std::unexpected(ErrorFrame(
        "INVALID_REQUEST", "request must be a strict JSON object", false));
  }
  const StrictJSONObject& object = *parsed->objectValue();
  const StrictJSONValue* type = object.find("type");
  // A missing type and one that is not a string both end up null here, and get the same
  // INVALID_TYPE answer.
  const std::string* type_text = type ? type->stringValue() : nullptr;
  if (type_text == nullptr ||
      (*type_text != "check" && *type_text != "update")) {
    return std::unexpected(
        ErrorFrame("INVALID_TYPE", "only check and update start a job", false));
  }
  const StrictJSONValue* target = object.find("target");
  if (target == nullptr || target->stringValue() == nullptr ||
      *target->stringValue() != "safari") {
    return std::unexpected(
        ErrorFrame("INVALID_TARGET", "target must be safari", false));
  }
  StartRequest start;
  start.profile = std::move(*profile);
  start.update = *type_text == "update";
  // Versions are optional: one that is missing or not a string stays unset and refuses nothing.
  // With "currentVersion": 7 a check still starts, without a current version.
  for (auto [key, version] :
       {std::pair{"currentVersion", &start.currentVersion},
        std::pair{"expectedVersion", &start.expectedVersion}}) {
    const StrictJSONValue* value = object.find(key);
    if (value != nullptr && value->stringValue() != nullptr) {
      *version = *value->stringValue();
    }
  }
  return start;
}

}  // namespace quendle::agent
