// Copies of the reference agent with the signatures a client must refuse,
// made once per test process: unsigned, signed with another identifier,
// signed by a certificate authority that is not the trust anchor, and
// signed by the anchor for another team.
#ifndef QUENDLE_TESTS_TRANSPORT_SIGNED_AGENTS_H_
#define QUENDLE_TESTS_TRANSPORT_SIGNED_AGENTS_H_

#include <string>

namespace quendle::testing {

struct SignedAgents {
  std::string trusted;  // as the build signed it
  std::string unsigned_;
  std::string wrongIdentifier;
  std::string foreignAuthority;
  std::string wrongTeam;
};

// Empty paths when a copy could not be made; the reason goes to stderr.
const SignedAgents& Agents();

}  // namespace quendle::testing

#endif  // QUENDLE_TESTS_TRANSPORT_SIGNED_AGENTS_H_
