// One bridge request of the extension's script, parsed and validated: the
// grammar is closed (strict JSON, an object, only the members allowed for
// its type, fixed value forms), and a refused request yields exactly one
// WireFailure saying what was wrong. Checks run in a fixed order and the
// first failing one decides; nothing is repaired, trimmed or defaulted.
//
// WireRequest is a plain value; parse() is a pure function; any thread.
#ifndef QUENDLE_WIRE_WIRE_REQUEST_H_
#define QUENDLE_WIRE_WIRE_REQUEST_H_

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "platform/foundation/value.h"
#include "wire/wire_failure.h"

namespace quendle {

class WireRequest {
 public:
  struct Check {
    std::optional<std::string> currentVersion;
    std::optional<std::string> expectedVersion;
    friend bool operator==(const Check&, const Check&) = default;
  };
  struct Update {
    std::string currentVersion;
    std::optional<std::string> expectedVersion;
    friend bool operator==(const Update&, const Update&) = default;
  };
  struct Poll {
    std::string job;
    std::int64_t cursor = 0;  // never negative
    friend bool operator==(const Poll&, const Poll&) = default;
  };
  struct Cancel {
    std::string job;
    friend bool operator==(const Cancel&, const Cancel&) = default;
  };
  struct Ping {
    friend bool operator==(const Ping&, const Ping&) = default;
  };
  using Payload = std::variant<Check, Update, Poll, Cancel, Ping>;

  // Callers outside parse() are trusted to pass values that pass its checks.
  static WireRequest check(std::optional<std::string> currentVersion,
                           std::optional<std::string> expectedVersion);
  static WireRequest update(std::string currentVersion,
                            std::optional<std::string> expectedVersion);
  static WireRequest poll(std::string job, std::int64_t cursor);
  static WireRequest cancel(std::string job);
  static WireRequest ping();

  // The request in `bytes`, or the first check it fails.
  static std::expected<WireRequest, WireFailure> parse(
      std::span<const std::uint8_t> bytes);
  static std::expected<WireRequest, WireFailure> parse(std::string_view bytes);

  const Payload& payload() const { return payload_; }
  // "check", "update", "poll", "cancel" or "ping".
  std::string_view type() const;
  // True for check and update, which start a job in the agent.
  bool isStart() const;

  // The canonical form of a check, update or ping request: "type", "target"
  // and the versions present, all strings; nothing for poll and cancel.
  std::optional<foundation::Dictionary> childRequestObject() const;
  // childRequestObject() as compact JSON with sorted keys. Poll and cancel
  // give INVALID_REQUEST "request is not updater-facing". The object holds
  // only validated ASCII strings, so writing it cannot fail.
  std::expected<foundation::Bytes, WireFailure> childRequestData() const;

  friend bool operator==(const WireRequest&, const WireRequest&) = default;

 private:
  explicit WireRequest(Payload payload) : payload_(std::move(payload)) {}

  Payload payload_;
};

}  // namespace quendle

#endif  // QUENDLE_WIRE_WIRE_REQUEST_H_
