// The agents of the client tests. The test agent as the build signed it,
// and copies of it with the signatures a client must refuse, made once per
// test process: unsigned, signed with another identifier, signed by a
// certificate authority that is not the trust anchor, and signed by the
// anchor for another team. Beside them the genuine quendle-agent, signed and
// unsigned, for what only the installed program must show.
#ifndef QUENDLE_TESTS_TRANSPORT_SIGNED_AGENTS_H_
#define QUENDLE_TESTS_TRANSPORT_SIGNED_AGENTS_H_

#include <string>

namespace quendle::testing {

struct SignedAgents {
  std::string trusted;  // the test agent, as the build signed it
  std::string unsigned_;
  std::string wrongIdentifier;
  std::string foreignAuthority;
  std::string wrongTeam;
  std::string genuine;  // quendle-agent as the build signed it
  std::string genuineUnsigned;
};

// Empty paths when a copy could not be made; the reason goes to stderr.
const SignedAgents& Agents();

}  // namespace quendle::testing

#endif  // QUENDLE_TESTS_TRANSPORT_SIGNED_AGENTS_H_
