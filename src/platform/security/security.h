// Code signing on Linux, shaped after the calls the trust code makes:
// requirement compilation, static code for a path, guest code for a live
// process, validity checks and signing information.
//
// A signature is a CMS SignedData over a small code directory (identifier,
// flags, SHA-256 of the signed file's bytes), appended to the executable
// behind a fixed trailer (signature_format.h). The chain must verify to the
// trust anchor that was compiled into the program. The team identifier is
// the Organizational Unit of the leaf certificate's subject; a subject with
// several OUs names no team.
//
// Every function is thread-safe and may block on file I/O. Objects are
// immutable once created and are released by their owning handles.
#ifndef QUENDLE_PLATFORM_SECURITY_SECURITY_H_
#define QUENDLE_PLATFORM_SECURITY_SECURITY_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

namespace quendle::security {

using OSStatus = std::int32_t;

// Status codes, with the values the platform gives them.
inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecParam = -50;
inline constexpr OSStatus errSecCSUnimplemented = -67072;
inline constexpr OSStatus errSecCSInvalidObjectRef = -67071;
inline constexpr OSStatus errSecCSStaticCodeNotFound = -67068;
inline constexpr OSStatus errSecCSNoSuchCode = -67065;
inline constexpr OSStatus errSecCSUnsigned = -67062;
inline constexpr OSStatus errSecCSSignatureFailed = -67061;
inline constexpr OSStatus errSecCSGuestInvalid = -67063;
inline constexpr OSStatus errSecCSSignatureUnsupported = -67059;
inline constexpr OSStatus errSecCSReqInvalid = -67052;
inline constexpr OSStatus errSecCSReqFailed = -67050;
inline constexpr OSStatus errSecCSBadObjectFormat = -67049;

inline constexpr OSStatus errSecCSSignatureInvalid = -67045;  // bad CMS/chain
// The running code's file has been replaced on disk since it started.
inline constexpr OSStatus errSecCSStaticCodeChanged = -67034;

// A failed system call, as the platform reports one: the base plus errno.
inline constexpr OSStatus errSecErrnoBase = 100000;
inline constexpr OSStatus errSecErrnoLimit = 100255;
OSStatus ErrnoStatus(int error);

// True when `status` says that code could not be examined, not that it was
// examined and found wanting: this process ran short of a resource
// (descriptors, memory) while reading it, its process has ended
// (errSecCSNoSuchCode), or it runs a signed file that a newer one has
// replaced on disk and has yet to start the new one
// (errSecCSStaticCodeChanged). Such code is not trusted, but the fault is
// not the code's, and trying again may succeed.
bool IsExaminationFailure(OSStatus status);

// Flags of the code directory.
inline constexpr std::uint64_t kSecCodeSignatureRuntime = 0x10000;

// The keys of the signing information dictionary.
inline constexpr std::string_view kSecCodeInfoIdentifier = "identifier";
inline constexpr std::string_view kSecCodeInfoTeamIdentifier = "teamid";
inline constexpr std::string_view kSecCodeInfoFlags = "flags";

// Eight 32-bit words: 0 audit user, 1 effective uid, 2 effective gid, 3 real
// uid, 4 real gid, 5 pid, 6 session, 7 the low 32 bits of the process start
// time (so that a reused pid is told apart).
struct AuditToken {
  std::array<std::uint32_t, 8> val{};
  friend bool operator==(const AuditToken&, const AuditToken&) = default;
};

std::uint32_t AuditTokenToEuid(const AuditToken& token);
std::uint32_t AuditTokenToPid(const AuditToken& token);

// The token of the process at the other end of a connected Unix socket:
// the pid and the effective ids it connected with (SO_PEERCRED), the rest
// read from /proc while a pidfd of the peer shows it still running, so the
// facts cannot come from a later process with the same pid. errSecParam
// when `socket_fd` is not a connected Unix socket, errSecCSGuestInvalid
// when the peer has no pid here (another pid namespace),
// errSecCSNoSuchCode when it has ended, an errno status when /proc cannot
// be read.
std::expected<AuditToken, OSStatus> AuditTokenForSocketPeer(int socket_fd);
// The token of a live process, for tests and for this process itself;
// errSecCSNoSuchCode when there is none with that pid, an errno status as
// above.
std::expected<AuditToken, OSStatus> AuditTokenForPid(int pid);

// Whether this build also trusts an agent that runs without the installed
// agent's group, examined through /proc (a build for development and tests;
// installed_identity.h).
bool ExaminableCodeIsTrusted();

// The effective user of this process.
std::uint32_t CurrentEffectiveUserID();

// The path of this program's executable file; when the system cannot name
// it, the first command-line argument, or the empty path.
std::string MainExecutablePath();

class Requirement;
class Code;
using RequirementRef = std::shared_ptr<const Requirement>;
using CodeRef = std::shared_ptr<const Code>;

// Compiles the requirement language as far as this system writes it:
// `identifier "X"` clauses joined by `or` and `and`, parentheses,
// `anchor apple generic` and `certificate leaf[subject.OU] = "T"`
// (requirement_language.h). errSecCSReqInvalid for anything else. The same
// text gives the same (immutable) object while it is among the last few
// compiled.
std::expected<RequirementRef, OSStatus> RequirementCreateWithString(
    std::string_view text);

// Code on disk, read once, here. errSecCSStaticCodeNotFound when the file
// cannot be opened; errSecCSBadObjectFormat when it is not a regular file,
// is larger than kMaxCodeBytes or cannot be read.
inline constexpr std::size_t kMaxCodeBytes = std::size_t{1} << 30;
std::expected<CodeRef, OSStatus> StaticCodeCreateWithPath(
    const std::string& path);

// The running executable of the process that the token names, after
// checking that the process is still that one: errSecCSNoSuchCode when no
// live process has the token's pid and start time (also when it ends while
// it is read), an errno status when this process runs short of a resource.
// errSecCSGuestInvalid when another process controls it (it is traced, or
// lives in another pid or user namespace), or when its code cannot be
// known: only a build that trusts examinable code knows a process by its
// running executable, which must be readable. A process with a group other
// than its real one is never known this way: the installed agent is known
// only as the listener of its own socket (CodeCopyInstalledListener()).
std::expected<CodeRef, OSStatus> CodeCopyGuestWithAuditToken(
    const AuditToken& token);

// As CodeCopyGuestWithAuditToken() for the process that now has `pid`,
// which must have started no later than `startedBy` (clock ticks since
// boot, compared in the 32 bits that an audit token keeps): one that
// started later cannot be the process that was there then
// (errSecCSNoSuchCode). Reads the process once where a token and then its
// guest would read it twice.
std::expected<CodeRef, OSStatus> CodeCopyGuestWithPid(int pid,
                                                      std::uint32_t startedBy);

// The folder where the installed agent of this build binds its own
// sockets (installed_identity.h), once it is as the package makes it:
// root's, in the group of the installed agent's file, mode 1771, in
// folders that are root's alone. errSecCSStaticCodeNotFound when no agent
// is installed or there is no such folder, errSecCSGuestInvalid when
// either is not as it should be, an errno status when this process runs
// short of a resource. Checked on every call (a few lstat() calls); the
// installed file is read once per version.
std::expected<std::string, OSStatus> InstalledAgentSocketFolder();

// The installed agent listening at the other end of the connected Unix
// socket `socket_fd`, found in that folder: the listener's effective group
// (SO_PEERCRED, as the kernel recorded it at listen()) must be the group of
// the installed file, which is then the code; it has no process to
// examine. errSecParam when `socket_fd` is not a connected Unix socket,
// errSecCSGuestInvalid for a listener of another group, and the errors of
// InstalledAgentSocketFolder().
std::expected<CodeRef, OSStatus> CodeCopyInstalledListener(int socket_fd);

// Validates the signature (the CMS signature, the chain to the trust anchor,
// the file's hash) and, when a requirement is given (not nullptr), the
// requirement. errSecCSUnsigned, errSecCSBadObjectFormat,
// errSecCSSignatureUnsupported for a missing or malformed signature (see
// signature_reader.h), then errSecCSSignatureFailed,
// errSecCSSignatureInvalid as the checks fail, errSecCSReqFailed for a
// requirement that does not hold; errSecCSInvalidObjectRef for no code.
// A blob verified before is known by its exact bytes (verified_signatures.h)
// and not verified again; the time and the code's hash are checked on
// every call.
OSStatus StaticCodeCheckValidity(const CodeRef& code,
                                 const RequirementRef& requirement);
// As above for guest code; first errSecCSNoSuchCode if the process has
// ended. Then, for an examined process whose signature asks for the
// hardened runtime, its memory map (process_mappings.h):
// errSecCSGuestInvalid when it maps code that is neither its signed
// executable nor a system library, or anonymous executable memory;
// errSecCSStaticCodeChanged when it passes but its signed executable is no
// longer at its path (replaced by an upgrade); an errno status, or
// errSecCSNoSuchCode, when the map cannot be read. The installed listener
// runs in secure-execution mode and has no map to examine; it never
// answers once its file has been replaced, but hands over to the new one.
OSStatus CodeCheckValidity(const CodeRef& code,
                           const RequirementRef& requirement);

// The signing information of a code object, a dictionary under the kSecCode
// Info keys: identifier and team identifier as texts (each only when the
// signature names one as valid UTF-8), flags as an integer (the unsigned
// flags, bit for bit). Read without any check. Unsigned code gives an empty
// dictionary; a malformed signature its status as for validity.
std::expected<foundation::Dictionary, OSStatus> CodeCopySigningInformation(
    const CodeRef& code);

}  // namespace quendle::security

#endif  // QUENDLE_PLATFORM_SECURITY_SECURITY_H_
