// The code a running process has mapped, judged for the hardened runtime:
// the Linux counterpart, as far as a process of the same user can observe
// it, of the promise that hardened code runs only itself and the system's
// libraries.
//
// A process passes when each executable mapping of its memory map
// (/proc/PID/maps) is
//   - its signed executable: the same device and inode as the file that
//     was validated, which must itself be mapped; or
//   - a library of the system: a regular file owned by root and writable
//     by no one else, every folder on its path owned by root and writable
//     by no one else, and still the very file that is mapped (its device
//     and inode);
// and no executable memory is anonymous, the kernel's [vdso] and
// [vsyscall] excepted. A file that has been deleted or replaced since it
// was mapped cannot be judged and fails, except the signed executable
// itself: the kernel keeps a running executable from being written, so it
// is still the file validated, only superseded at its path. The device of a
// mapping must be the one stat() reports, as on ext4, xfs and tmpfs (not on
// btrfs subvolumes).
//
// Thread-safe; reads /proc and the file system. Internal to this folder.
#ifndef QUENDLE_PLATFORM_SECURITY_PROCESS_MAPPINGS_H_
#define QUENDLE_PLATFORM_SECURITY_PROCESS_MAPPINGS_H_

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/security/running_program.h"
#include "platform/security/security.h"

namespace quendle::security {

// Judges a memory map in the text form of /proc/PID/maps. Nothing when it
// passes, else a description of the first mapping that does not (for
// tests and diagnostics).
std::expected<void, std::string> JudgeMappings(std::string_view maps,
                                               const FileIdentity& executable);

// Reads and judges the memory map of process `pid`: errSecSuccess,
// errSecCSGuestInvalid when a mapping does not pass or the map cannot be
// parsed, errSecCSStaticCodeChanged when it passes but the signed
// executable has been deleted or replaced at its path since it was mapped,
// ProcessFailure() of a failed read.
OSStatus CheckProcessMappings(int pid, const FileIdentity& executable);

}  // namespace quendle::security

#endif  // QUENDLE_PLATFORM_SECURITY_PROCESS_MAPPINGS_H_
