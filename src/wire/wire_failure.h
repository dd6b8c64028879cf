// The one shape of every failure the bridge reports to the script: a flat
// reply object {"type": "error", "code", "message", "recoverable"}.
//
// WireFailure is a plain value, created once and never changed; any thread.
// Request validation returns it as the error of a std::expected, and the
// message handler turns it into the reply with jsonObject().
#ifndef QUENDLE_WIRE_WIRE_FAILURE_H_
#define QUENDLE_WIRE_WIRE_FAILURE_H_

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

namespace quendle {

class WireFailure {
 public:
  // Without `recoverable`, the default of the code is stored.
  WireFailure(std::string code, std::string message,
              std::optional<bool> recoverable = std::nullopt);

  // False for the fourteen codes that a caller cannot recover from by
  // retrying; true for every other string.
  static bool defaultRecoverable(std::string_view code);

  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }
  bool recoverable() const { return recoverable_; }

  // "CODE: message".
  std::string description() const;
  // A new reply object with exactly the four members.
  foundation::Value jsonObject() const;
  // jsonObject() as compact JSON with sorted keys; empty if writing fails.
  std::string data() const;

  friend bool operator==(const WireFailure& a, const WireFailure& b);

 private:
  std::string code_;
  std::string message_;
  bool recoverable_;
};

}  // namespace quendle

#endif  // QUENDLE_WIRE_WIRE_FAILURE_H_
