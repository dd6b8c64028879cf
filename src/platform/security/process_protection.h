// Keeps the other processes of the user out of a program that clients
// trust: no process of the same user may trace it, or read or write its
// memory, once it is non-dumpable.
//
// The installed agent is non-dumpable from its exec on, before any of its
// code runs (installed_identity.h); ProtectProcessMemory() keeps it so. A
// build that trusts examinable agents leaves an agent without its
// installed group dumpable, or its clients could not examine it; any other
// build makes it non-dumpable here, which is as early as its own code can.
//
// Call first thing in main(), before any thread starts.
#ifndef QUENDLE_PLATFORM_SECURITY_PROCESS_PROTECTION_H_
#define QUENDLE_PLATFORM_SECURITY_PROCESS_PROTECTION_H_

namespace quendle::security {

void ProtectProcessMemory();

// Whether this process now runs with the identity the kernel gives the
// installed agent: an effective group other than its real one.
bool RunsWithInstalledIdentity();

}  // namespace quendle::security

#endif  // QUENDLE_PLATFORM_SECURITY_PROCESS_PROTECTION_H_
