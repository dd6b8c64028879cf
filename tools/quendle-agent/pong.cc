#include "pong.h"

#include <string>

namespace quendle::agent {

foundation::Value Pong(std::string_view version) {
  return foundation::Value::Object({{"type", "pong"},
                                    {"updaterVersion", std::string(version)},
                                    {"targets", foundation::Array{"safari"}}});
}

}  // namespace quendle::agent
