// The identity that the kernel itself gives the installed agent, and the
// socket through which only that agent can answer.
//
// The package installs the agent's file owned by root and by a system
// group of its own that no user belongs to, with the set-group-ID bit
// (mode 2755). A process of a user can come to run with that group as its
// effective group, and another as its real group, only by executing that
// file, and the kernel then
//   - runs it in secure-execution mode: the dynamic loader ignores
//     LD_PRELOAD, LD_LIBRARY_PATH, LD_AUDIT and the other variables that
//     would load the user's code, and the C library drops GCONV_PATH and
//     the like;
//   - makes it non-dumpable from the exec on, before any of its code runs:
//     no process of the user may trace it, or read or write its memory
//     through /proc/PID/mem, read its descriptors, or take them with
//     pidfd_getfd;
//   - withholds the group when the exec is traced, runs under
//     no_new_privs, or in a user namespace that does not map the group.
//
// The package also makes a folder for the agent's own sockets, root's, in
// that group, mode 1771: only a process with the group may make an entry
// there (others may pass through but not list it), and the sticky bit
// keeps each entry its owner's. The agent binds its socket there, as
// <folder>/<service>.<uid>. The kernel records who listens on a socket
// (SO_PEERCRED: the effective ids at listen()), and a connection carries
// only bytes that the process holding its other end wrote. So a client
// that connects there and finds the listener in the agent's group talks to
// the installed agent, or to its own children, and to nobody else: what
// runs at a pid later, a stopped client, an exec, none of it can put a
// byte on that connection. The file at the installed path is checked
// against the signature, once per version of the file. A client that is
// itself a member of the group could make such files of its own, and
// trusts no agent by the group.
//
// A build for development and tests (QUENDLE_TRUST_EXAMINABLE_AGENTS) also
// trusts a writer without that group when it can be examined: its running
// executable and its memory map are read from /proc. A process of the
// same user can write into such a writer's memory, or take its place at
// the writer's pid; a package never trusts one.
//
// Thread-safe. Internal to this folder but for the names, which tests and
// the tools' doctor use.
#ifndef QUENDLE_PLATFORM_SECURITY_INSTALLED_IDENTITY_H_
#define QUENDLE_PLATFORM_SECURITY_INSTALLED_IDENTITY_H_

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/security/code_file.h"
#include "platform/security/security.h"

namespace quendle::security {

// The path of the installed agent of this build.
const char* InstalledAgentPath();
// The folder of its own sockets (a build setting).
const char* InstalledAgentSocketFolderPath();
// The mode of that folder: sticky, root and the group may write, others
// may only pass through.
inline constexpr mode_t kInstalledAgentSocketFolderMode = 01771;

// For the tests of a build that trusts examinable agents: with false, this
// process trusts the installed agent alone from then on, as a package does;
// true restores the build's own rule. No call makes a package trust an
// examinable agent.
void TrustExaminableCode(bool trusted);

struct InstalledAgent {
  std::uint32_t group = 0;
  std::shared_ptr<const CodeFile> file;
};

// The file at the installed path when it is installed as above and this
// process is no member of its group: its group and its code, read once per
// version of the file. errSecCSStaticCodeNotFound when nothing is there,
// errSecCSGuestInvalid when it is not installed so, an errno status when
// this process runs short of a resource while reading it.
std::expected<InstalledAgent, OSStatus> ReadInstalledAgent();

// Whether `folder`, as lstat() gives it, is the socket folder of the
// agent whose group is `group`.
bool IsInstalledAgentSocketFolder(const struct stat& folder,
                                  std::uint32_t group);

}  // namespace quendle::security

#endif  // QUENDLE_PLATFORM_SECURITY_INSTALLED_IDENTITY_H_
