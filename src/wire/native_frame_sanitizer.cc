#include "wire/native_frame_sanitizer.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <utility>

#include "extension/bridge_constants.h"
#include "platform/unicode/unicode.h"
#include "wire/object_members.h"
#include "wire/wire_validation.h"

namespace quendle {
namespace {

// Frame types, stages and targets are ASCII names, for which
// byte equality is text equality (no non-ASCII character is canonically
// equivalent to any of their letters).
using NameSet = std::set<std::string, std::less<>>;

const NameSet& Stages() {
  static const NameSet stages = {"checking", "downloading", "verifying",
                                 "installing"};
  return stages;
}

const NameSet& KnownTargets() {
  static const NameSet targets = {"safari", "chromium", "chromiumWindows"};
  return targets;
}

constexpr std::size_t kMaxTargets = 8;
constexpr auto kMaxMirror =
    static_cast<std::size_t>(BridgeConstants::maxMirrorTextLength);
constexpr auto kMaxMessage =
    static_cast<std::size_t>(BridgeConstants::maxMessageTextLength);
constexpr std::int64_t kNoLimit = std::numeric_limits<std::int64_t>::max();

bool IsControlByte(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// True when one of the eight bytes of `word` is below 0x20 or is 0x7F. The
// borrow of the subtraction only starts at such a byte, so the test is
// exact even though the marked bits may not be.
bool HasControlByte(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const std::uint64_t below = (word - kOnes * 0x20) & ~word & kHigh;
  const std::uint64_t del = word ^ (kOnes * 0x7F);
  return (below | ((del - kOnes) & ~del & kHigh)) != 0;
}

// C0 controls and DEL each become one space. They are single bytes in
// UTF-8, so replacing bytes never touches a multi-byte sequence. Texts from
// the agent are long and rarely hold controls: skip clean words whole.
void ReplaceControlBytes(std::string& text) {
  char* bytes = text.data();
  const std::size_t size = text.size();
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    if (!HasControlByte(word)) continue;
    for (std::size_t k = i; k < i + 8; ++k) {
      if (IsControlByte(static_cast<unsigned char>(bytes[k]))) bytes[k] = ' ';
    }
  }
  for (; i < size; ++i) {
    if (IsControlByte(static_cast<unsigned char>(bytes[i]))) bytes[i] = ' ';
  }
}

// The cleaned and cut text of a member, or nothing when the member is
// absent, not a string, or empty once trimmed.
std::optional<std::string> Text(const StrictJSONValue* value, std::size_t max) {
  const std::string* raw = value ? value->stringValue() : nullptr;
  if (raw == nullptr) return std::nullopt;
  std::string cleaned = *raw;
  ReplaceControlBytes(cleaned);
  const std::string_view trimmed = unicode::TrimWhitespaceAndNewlines(cleaned);
  if (trimmed.empty()) return std::nullopt;
  return std::string(unicode::PrefixGraphemes(trimmed, max));
}

const std::string* VersionMember(const StrictJSONObject& object,
                                 std::string_view key) {
  const std::string* text = StringMember(object, key);
  return text && WireValidation::isVersion(*text) ? text : nullptr;
}

bool IsSafari(const StrictJSONObject& object) {
  const std::string* target = StringMember(object, "target");
  return target && *target == "safari";
}

void AddCount(const StrictJSONObject& object, std::string_view key,
              std::int64_t max, foundation::Dictionary& result) {
  const std::optional<std::int64_t> count = IntMember(object, key);
  if (count && *count >= 0 && *count <= max) {
    result.emplace(std::string(key), *count);
  }
}

void AddVersion(const StrictJSONObject& object, std::string_view key,
                foundation::Dictionary& result) {
  if (const std::string* version = VersionMember(object, key)) {
    result.emplace(std::string(key), *version);
  }
}

std::optional<foundation::Dictionary> Pong(const StrictJSONObject& object) {
  const std::string* version = VersionMember(object, "updaterVersion");
  if (version == nullptr) return std::nullopt;
  foundation::Dictionary result = {{"type", "pong"},
                                   {"updaterVersion", *version}};
  const StrictJSONValue* targets = object.find("targets");
  if (const StrictJSONValue::Array* elements =
          targets ? targets->arrayValue() : nullptr) {
    foundation::Array kept;
    for (const StrictJSONValue& element : *elements) {
      if (kept.size() == kMaxTargets) break;
      const std::string* name = element.stringValue();
      if (name && KnownTargets().contains(*name)) kept.emplace_back(*name);
    }
    result.emplace("targets", std::move(kept));
  }
  return result;
}

std::optional<foundation::Dictionary> Progress(const StrictJSONObject& object) {
  const std::string* stage = StringMember(object, "stage");
  if (stage == nullptr || !Stages().contains(*stage)) return std::nullopt;
  foundation::Dictionary result = {{"type", "progress"}, {"stage", *stage}};
  if (std::optional<std::string> mirror =
          Text(object.find("mirror"), kMaxMirror)) {
    result.emplace("mirror", std::move(*mirror));
  }
  AddCount(object, "percent", 100, result);
  AddCount(object, "receivedBytes", kNoLimit, result);
  AddCount(object, "totalBytes", kNoLimit, result);
  return result;
}

std::optional<foundation::Dictionary> Check(const StrictJSONObject& object) {
  if (!IsSafari(object)) return std::nullopt;
  const std::optional<bool> hasUpdate = BoolMember(object, "hasUpdate");
  if (!hasUpdate) return std::nullopt;
  const std::optional<bool> recovered = BoolMember(object, "recovered");
  if (!recovered) return std::nullopt;
  foundation::Dictionary result = {{"type", "check"},
                                   {"target", "safari"},
                                   {"hasUpdate", *hasUpdate},
                                   {"recovered", *recovered}};
  AddVersion(object, "installedVersion", result);
  AddVersion(object, "latestVersion", result);
  return result;
}

std::optional<foundation::Dictionary> Done(const StrictJSONObject& object) {
  if (!IsSafari(object)) return std::nullopt;
  const std::string* toVersion = VersionMember(object, "toVersion");
  if (toVersion == nullptr) return std::nullopt;
  const std::optional<bool> reload = BoolMember(object, "reloadRecommended");
  if (!reload) return std::nullopt;
  foundation::Dictionary result = {{"type", "done"},
                                   {"target", "safari"},
                                   {"toVersion", *toVersion},
                                   {"reloadRecommended", *reload}};
  AddVersion(object, "fromVersion", result);
  return result;
}

std::optional<foundation::Dictionary> Error(const StrictJSONObject& object) {
  const std::string* code = StringMember(object, "code");
  if (code == nullptr || !NativeFrameSanitizer::isValidErrorCode(*code)) {
    return std::nullopt;
  }
  std::optional<std::string> message =
      Text(object.find("message"), kMaxMessage);
  if (!message) return std::nullopt;
  // The agent's own flag is passed on, never recomputed from the code.
  const std::optional<bool> recoverable = BoolMember(object, "recoverable");
  if (!recoverable) return std::nullopt;
  return foundation::Dictionary{{"type", "error"},
                                {"code", *code},
                                {"message", std::move(*message)},
                                {"recoverable", *recoverable}};
}

}  // namespace

std::optional<foundation::Dictionary> NativeFrameSanitizer::sanitize(
    const StrictJSONValue& frame) {
  const StrictJSONObject* object = frame.objectValue();
  if (object == nullptr || object->empty()) return std::nullopt;
  const std::string* type = StringMember(*object, "type");
  if (type == nullptr) return std::nullopt;
  if (*type == "pong") return Pong(*object);
  if (*type == "progress") return Progress(*object);
  if (*type == "check") return Check(*object);
  if (*type == "done") return Done(*object);
  if (*type == "error") return Error(*object);
  return std::nullopt;
}

bool NativeFrameSanitizer::isValidErrorCode(std::string_view code) {
  if (code.empty() || code.size() > 64) return false;
  for (char c : code) {
    const bool allowed =
        (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace quendle
