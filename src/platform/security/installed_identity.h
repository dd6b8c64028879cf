// The identity that the kernel itself gives the installed agent.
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
//     through /proc/PID/mem, and nobody but root reads its memory map;
//   - withholds the group when the exec is traced, runs under
//     no_new_privs, or in a user namespace that does not map the group.
// So a writer whose effective group is that group runs the installed file,
// unchanged since it started, with only the system's libraries. Its
// memory map need not be (and cannot be) examined; the file at the
// installed path is checked against the signature, once per version of
// the file. A client that is itself a member of the group could make such
// files of its own, and trusts no writer by the group.
//
// A build for development and tests (QUENDLE_TRUST_EXAMINABLE_AGENTS) also
// trusts a writer without that group when it can be examined: its running
// executable and its memory map are read from /proc. A process of the
// same user can write into such a writer's memory; a package never trusts
// one.
//
// Thread-safe. Internal to this folder.
#ifndef QUENDLE_PLATFORM_SECURITY_INSTALLED_IDENTITY_H_
#define QUENDLE_PLATFORM_SECURITY_INSTALLED_IDENTITY_H_

#include <cstdint>
#include <expected>

#include "platform/security/code_file.h"
#include "platform/security/security.h"

namespace quendle::security {

// The path of the installed agent of this build.
const char* InstalledAgentPath();

// Whether this build trusts an examinable writer (above).
bool ExaminableCodeIsTrusted();

// The installed agent's file, when `group` is its group and it is
// installed as above and this process is no member of the group;
// errSecCSGuestInvalid otherwise, an errno status when this process runs
// short of a resource while reading it.
std::expected<CodeFile, OSStatus> InstalledCodeForGroup(std::uint32_t group);

}  // namespace quendle::security

#endif  // QUENDLE_PLATFORM_SECURITY_INSTALLED_IDENTITY_H_
