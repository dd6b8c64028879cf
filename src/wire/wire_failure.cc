#include "wire/wire_failure.h"

#include <array>
#include <utility>

#include "platform/foundation/json_writer.h"
#include "platform/unicode/unicode.h"

namespace quendle {
namespace {

constexpr std::array<std::string_view, 14> kUnrecoverableCodes = {
    "INVALID_REQUEST",      "INVALID_TYPE",      "INVALID_TARGET",
    "INVALID_VERSION",      "INVALID_JOB",       "INVALID_CURSOR",
    "INVALID_PROFILE",      "REQUEST_TOO_LARGE", "FORBIDDEN_FIELD",
    "UNSUPPORTED_PLATFORM", "UNTRUSTED_PEER",    "UNTRUSTED_UPDATER",
    "INVALID_UPDATER_PATH", "JOB_NOT_FOUND",
};

}  // namespace

WireFailure::WireFailure(std::string code, std::string message,
                         std::optional<bool> recoverable)
    : code_(std::move(code)),
      message_(std::move(message)),
      recoverable_(recoverable.value_or(defaultRecoverable(code_))) {}

bool WireFailure::defaultRecoverable(std::string_view code) {
  for (std::string_view unrecoverable : kUnrecoverableCodes) {
    if (code == unrecoverable) return false;
  }
  return true;
}

std::string WireFailure::description() const { return code_ + ": " + message_; }

foundation::Value WireFailure::jsonObject() const {
  return foundation::Value::Object({{"type", "error"},
                                    {"code", code_},
                                    {"message", message_},
                                    {"recoverable", recoverable_}});
}

std::string WireFailure::data() const {
  return foundation::WriteJSON(jsonObject()).value_or(std::string());
}

bool operator==(const WireFailure& a, const WireFailure& b) {
  return a.recoverable_ == b.recoverable_ &&
         unicode::CanonicallyEqual(a.code_, b.code_) &&
         unicode::CanonicallyEqual(a.message_, b.message_);
}

}  // namespace quendle
