#include "wire/wire_request.h"

#include <array>
#include <utility>

#include "extension/bridge_constants.h"
#include "json/strict_json.h"
#include "platform/foundation/json_writer.h"
#include "wire/wire_validation.h"

namespace quendle {
namespace {

// Texts are equal under canonical equivalence. The type, target and member
// names are ASCII without any of the few letters (K, ` and ;) that a
// non-ASCII character decomposes to, so comparing bytes gives the same
// answer.
constexpr std::string_view kSafari = "safari";

WireFailure Refuse(std::string code, std::string message) {
  return WireFailure(std::move(code), std::move(message));
}

WireFailure InvalidVersion(std::string_view member) {
  return Refuse("INVALID_VERSION",
                std::string(member) + " must be a release version");
}

// The allowed members of each request type.
std::span<const std::string_view> AllowedMembers(std::string_view type) {
  static constexpr std::array<std::string_view, 1> kPing = {"type"};
  static constexpr std::array<std::string_view, 4> kStart = {
      "type", "target", "currentVersion", "expectedVersion"};
  static constexpr std::array<std::string_view, 3> kPoll = {"type", "job",
                                                            "cursor"};
  static constexpr std::array<std::string_view, 2> kCancel = {"type", "job"};
  if (type == "ping") return kPing;
  if (type == "check" || type == "update") return kStart;
  if (type == "poll") return kPoll;
  return kCancel;
}

// The first member, in the order met, that the type does not allow.
std::optional<WireFailure> RequireOnly(const StrictJSONObject& object,
                                       std::string_view type) {
  const std::span<const std::string_view> allowed = AllowedMembers(type);
  for (const auto& [key, value] : object) {
    bool found = false;
    for (std::string_view name : allowed) {
      if (key == name) {
        found = true;
        break;
      }
    }
    if (!found) {
      return Refuse("FORBIDDEN_FIELD",
                    "unexpected field " + key + " in bridge request");
    }
  }
  return std::nullopt;
}

// A version member that may be absent; present means any value, null too.
std::expected<std::optional<std::string>, WireFailure> OptionalVersion(
    const StrictJSONObject& object, std::string_view member) {
  const StrictJSONValue* value = object.find(member);
  if (value == nullptr) return std::nullopt;
  const std::string* text = value->stringValue();
  if (text == nullptr || !WireValidation::isVersion(*text)) {
    return std::unexpected(InvalidVersion(member));
  }
  return *text;
}

std::expected<std::string, WireFailure> ParseJob(
    const StrictJSONObject& object) {
  const StrictJSONValue* value = object.find("job");
  const std::string* text = value ? value->stringValue() : nullptr;
  if (text == nullptr || !WireValidation::isJobHandle(*text)) {
    return std::unexpected(Refuse(
        "INVALID_JOB", "job must be a 32-character lowercase hex handle"));
  }
  return *text;
}

std::expected<WireRequest, WireFailure> ParseStart(
    const StrictJSONObject& object, bool isUpdate) {
  const StrictJSONValue* target = object.find("target");
  const std::string* targetText = target ? target->stringValue() : nullptr;
  if (targetText == nullptr || *targetText != kSafari) {
    return std::unexpected(Refuse("INVALID_TARGET", "target must be safari"));
  }
  auto current = OptionalVersion(object, "currentVersion");
  if (!current) return std::unexpected(std::move(current.error()));
  auto expected = OptionalVersion(object, "expectedVersion");
  if (!expected) return std::unexpected(std::move(expected.error()));
  if (!isUpdate) {
    return WireRequest::check(std::move(*current), std::move(*expected));
  }
  // An update needs the installed version; its absence is checked last.
  if (!current->has_value()) {
    return std::unexpected(InvalidVersion("currentVersion"));
  }
  return WireRequest::update(std::move(**current), std::move(*expected));
}

std::expected<WireRequest, WireFailure> ParsePoll(
    const StrictJSONObject& object) {
  auto job = ParseJob(object);
  if (!job) return std::unexpected(std::move(job.error()));
  const StrictJSONValue* cursor = object.find("cursor");
  const std::optional<std::int64_t> value =
      cursor ? cursor->intValue() : std::nullopt;
  if (!value.has_value() || *value < 0) {
    return std::unexpected(
        Refuse("INVALID_CURSOR", "cursor must be a non-negative integer"));
  }
  return WireRequest::poll(std::move(*job), *value);
}

}  // namespace

WireRequest WireRequest::check(std::optional<std::string> currentVersion,
                               std::optional<std::string> expectedVersion) {
  return WireRequest(
      Check{std::move(currentVersion), std::move(expectedVersion)});
}

WireRequest WireRequest::update(std::string currentVersion,
                                std::optional<std::string> expectedVersion) {
  return WireRequest(
      Update{std::move(currentVersion), std::move(expectedVersion)});
}

WireRequest WireRequest::poll(std::string job, std::int64_t cursor) {
  return WireRequest(Poll{std::move(job), cursor});
}

WireRequest WireRequest::cancel(std::string job) {
  return WireRequest(Cancel{std::move(job)});
}

WireRequest WireRequest::ping() { return WireRequest(Ping{}); }

std::expected<WireRequest, WireFailure> WireRequest::parse(
    std::string_view bytes) {
  return parse(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::expected<WireRequest, WireFailure> WireRequest::parse(
    std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) {
    return std::unexpected(Refuse("INVALID_REQUEST", "request body is empty"));
  }
  if (bytes.size() >
      static_cast<std::size_t>(BridgeConstants::maxRequestBytes)) {
    return std::unexpected(
        Refuse("REQUEST_TOO_LARGE", "request exceeds the bridge limit"));
  }
  // The strict parser reports every failure as a StrictJSONError, so the
  // catch-all "request is not strict JSON" cannot arise here.
  std::expected<StrictJSONValue, StrictJSONError> parsed =
      StrictJSON::parse(bytes);
  if (!parsed) {
    return std::unexpected(
        Refuse("INVALID_REQUEST",
               "request is not strict JSON: " + parsed.error().description()));
  }
  const StrictJSONObject* object = parsed->objectValue();
  if (object == nullptr) {
    return std::unexpected(
        Refuse("INVALID_REQUEST", "request must be a JSON object"));
  }
  const StrictJSONValue* typeValue = object->find("type");
  const std::string* type = typeValue ? typeValue->stringValue() : nullptr;
  if (type == nullptr) {
    return std::unexpected(
        Refuse("INVALID_TYPE", "request.type must be a string"));
  }
  if (*type != "ping" && *type != "check" && *type != "update" &&
      *type != "poll" && *type != "cancel") {
    return std::unexpected(Refuse("INVALID_TYPE", "unknown request type"));
  }
  if (std::optional<WireFailure> forbidden = RequireOnly(*object, *type)) {
    return std::unexpected(std::move(*forbidden));
  }
  if (*type == "ping") return ping();
  if (*type == "check") return ParseStart(*object, /*isUpdate=*/false);
  if (*type == "update") return ParseStart(*object, /*isUpdate=*/true);
  if (*type == "poll") return ParsePoll(*object);
  auto job = ParseJob(*object);
  if (!job) return std::unexpected(std::move(job.error()));
  return cancel(std::move(*job));
}

std::string_view WireRequest::type() const {
  struct Visitor {
    std::string_view operator()(const Check&) const { return "check"; }
    std::string_view operator()(const Update&) const { return "update"; }
    std::string_view operator()(const Poll&) const { return "poll"; }
    std::string_view operator()(const Cancel&) const { return "cancel"; }
    std::string_view operator()(const Ping&) const { return "ping"; }
  };
  return std::visit(Visitor{}, payload_);
}

bool WireRequest::isStart() const {
  return std::holds_alternative<Check>(payload_) ||
         std::holds_alternative<Update>(payload_);
}

std::optional<foundation::Dictionary> WireRequest::childRequestObject() const {
  foundation::Dictionary object;
  if (const auto* check = std::get_if<Check>(&payload_)) {
    object.emplace("type", "check");
    object.emplace("target", std::string(kSafari));
    if (check->currentVersion) {
      object.emplace("currentVersion", *check->currentVersion);
    }
    if (check->expectedVersion) {
      object.emplace("expectedVersion", *check->expectedVersion);
    }
  } else if (const auto* update = std::get_if<Update>(&payload_)) {
    object.emplace("type", "update");
    object.emplace("target", std::string(kSafari));
    object.emplace("currentVersion", update->currentVersion);
    if (update->expectedVersion) {
      object.emplace("expectedVersion", *update->expectedVersion);
    }
  } else if (std::holds_alternative<Ping>(payload_)) {
    object.emplace("type", "ping");
  } else {
    return std::nullopt;
  }
  return object;
}

std::expected<foundation::Bytes, WireFailure> WireRequest::childRequestData()
    const {
  std::optional<foundation::Dictionary> object = childRequestObject();
  if (!object) {
    return std::unexpected(
        Refuse("INVALID_REQUEST", "request is not updater-facing"));
  }
  std::expected<std::string, foundation::JSONWriteError> text =
      foundation::WriteJSON(foundation::Value(std::move(*object)));
  if (!text) {  // not reached: the object holds only validated ASCII text
    return std::unexpected(
        Refuse("INVALID_REQUEST", "request could not be written as JSON"));
  }
  return foundation::Bytes(text->begin(), text->end());
}

}  // namespace quendle
