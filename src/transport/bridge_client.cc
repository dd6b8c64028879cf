#include "transport/bridge_client.h"

namespace quendle {

std::string BridgeClientError::description() const {
  switch (kind_) {
    case Kind::unavailable:
      return "updater agent unavailable: " + message_;
    case Kind::untrustedServer:
      return "updater agent signature is not trusted: " + message_;
    case Kind::protocolError:
      return "updater agent protocol error: " + message_;
    case Kind::timedOut:
      return "updater agent timed out";
  }
  return {};
}

}  // namespace quendle
