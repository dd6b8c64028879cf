// The agent client as the message handler sees it: four operations, each of
// which completes exactly once with the agent's reply bytes or a
// BridgeClientError.
//
// Implementations are shared, reference-counted objects. A completion may
// run synchronously inside the call that started the operation, or later on
// another thread; callers must accept both.
#ifndef QUENDLE_TRANSPORT_BRIDGE_CLIENT_H_
#define QUENDLE_TRANSPORT_BRIDGE_CLIENT_H_

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "platform/foundation/value.h"

namespace quendle {

class BridgeClientError {
 public:
  enum class Kind { unavailable, untrustedServer, protocolError, timedOut };

  static BridgeClientError unavailable(std::string message) {
    return BridgeClientError(Kind::unavailable, std::move(message));
  }
  static BridgeClientError untrustedServer(std::string message) {
    return BridgeClientError(Kind::untrustedServer, std::move(message));
  }
  static BridgeClientError protocolError(std::string message) {
    return BridgeClientError(Kind::protocolError, std::move(message));
  }
  static BridgeClientError timedOut() {
    return BridgeClientError(Kind::timedOut, std::string());
  }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  std::string description() const;

  friend bool operator==(const BridgeClientError&,
                         const BridgeClientError&) = default;

 private:
  BridgeClientError(Kind kind, std::string message)
      : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::string message_;
};

using BridgeClientResult = std::expected<foundation::Bytes, BridgeClientError>;
using BridgeClientCompletion = std::function<void(BridgeClientResult)>;

class BridgeClientProtocol {
 public:
  virtual ~BridgeClientProtocol() = default;

  virtual void ping(BridgeClientCompletion completion) = 0;
  virtual void start(foundation::Bytes request, std::string profile,
                     BridgeClientCompletion completion) = 0;
  virtual void poll(std::string job, std::int64_t cursor, std::string profile,
                    BridgeClientCompletion completion) = 0;
  virtual void cancel(std::string job, std::string profile,
                      BridgeClientCompletion completion) = 0;
};

}  // namespace quendle

#endif  // QUENDLE_TRANSPORT_BRIDGE_CLIENT_H_
