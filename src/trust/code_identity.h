// The identity read out of a code signature: its identifier, its team (absent
// when the signature names none) and whether it asks for the hardened
// runtime. Plain value; any thread.
#ifndef QUENDLE_TRUST_CODE_IDENTITY_H_
#define QUENDLE_TRUST_CODE_IDENTITY_H_

#include <optional>
#include <string>

namespace quendle {

struct CodeIdentity {
  std::string identifier;
  std::optional<std::string> teamIdentifier;
  bool hardenedRuntime = false;

  friend bool operator==(const CodeIdentity&, const CodeIdentity&) = default;
};

}  // namespace quendle

#endif  // QUENDLE_TRUST_CODE_IDENTITY_H_
