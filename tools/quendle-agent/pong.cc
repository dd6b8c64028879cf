#include "pong.h"

namespace quendle::agent {

foundation::Value Pong() {
  return foundation::Value::Object({{"type", "pong"},
                                    {"updaterVersion", kAgentVersion},
                                    {"targets", foundation::Array{"safari"}}});
}

}  // namespace quendle::agent
