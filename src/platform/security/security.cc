#include "platform/security/security.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/foundation/utf8.h"
#include "platform/security/process_files.h"
#include "platform/security/requirement_language.h"
#include "platform/security/signature_reader.h"
#include "platform/security/trust_anchor.h"

namespace quendle::security {

class Requirement {
 public:
  explicit Requirement(RequirementExpression expression)
      : expression_(std::move(expression)) {}
  const RequirementExpression& expression() const { return expression_; }

 private:
  RequirementExpression expression_;
};

// The bytes of a program, read once, and its signature, parsed once (the
// certificate decoding is the costly part); for a guest also the handle
// that pins its process.
class Code {
 public:
  Code(std::vector<std::uint8_t> bytes,
       std::unique_ptr<const ProcessHandle> process)
      : bytes_(std::move(bytes)),
        process_(std::move(process)),
        signature_(Signature::Read(bytes_)) {}
  Code(const Code&) = delete;
  Code& operator=(const Code&) = delete;

  bool processRunning() const { return !process_ || process_->running(); }

  // The parsed signature, or why there is none.
  const std::expected<Signature, OSStatus>& signature() const {
    return signature_;
  }

  // Verification works on OpenSSL's objects, which are not safe to use from
  // two threads at once.
  OSStatus verify() const {
    if (!signature_) return signature_.error();
    std::lock_guard lock(verify_mutex_);
    return signature_->verify(TrustAnchor::BuiltIn());
  }

 private:
  const std::vector<std::uint8_t> bytes_;
  const std::unique_ptr<const ProcessHandle> process_;
  const std::expected<Signature, OSStatus> signature_;
  mutable std::mutex verify_mutex_;
};

std::uint32_t AuditTokenToEuid(const AuditToken& token) { return token.val[1]; }
std::uint32_t AuditTokenToPid(const AuditToken& token) { return token.val[5]; }

namespace {

AuditToken TokenFromFacts(int pid, const ProcessFacts& facts) {
  AuditToken token;
  token.val[0] = facts.auditUser;
  token.val[1] = facts.effectiveUser;
  token.val[2] = facts.effectiveGroup;
  token.val[3] = facts.realUser;
  token.val[4] = facts.realGroup;
  token.val[5] = static_cast<std::uint32_t>(pid);
  token.val[6] = facts.session;
  token.val[7] = static_cast<std::uint32_t>(facts.startTime);
  return token;
}

// The facts of the process behind `handle`, read while the handle shows it
// running, so that they cannot belong to a later process with its pid.
std::expected<AuditToken, OSStatus> TokenForHandle(
    const ProcessHandle& handle) {
  auto facts = ReadProcessFacts(handle.pid());
  if (!facts || !handle.running()) {
    return std::unexpected(errSecCSNoSuchCode);
  }
  return TokenFromFacts(handle.pid(), *facts);
}

OSStatus CheckValidity(const CodeRef& code, const RequirementRef& requirement) {
  if (!code) return errSecCSInvalidObjectRef;
  const OSStatus status = code->verify();
  if (status != errSecSuccess) return status;
  if (requirement) {
    const Signature& signature = *code->signature();
    RequirementFacts facts;
    if (!signature.directory().identifier.empty()) {
      facts.identifier = signature.directory().identifier;
    }
    facts.anchored = true;  // verify() has shown it
    facts.leafOrganizationalUnits = signature.leafOrganizationalUnits();
    if (!requirement->expression().evaluate(facts)) return errSecCSReqFailed;
  }
  return errSecSuccess;
}

}  // namespace

std::expected<AuditToken, OSStatus> AuditTokenForSocketPeer(int socket_fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) !=
          0 ||
      length != sizeof credentials) {
    return std::unexpected(errSecParam);
  }
  // A peer outside this pid namespace has no pid here.
  if (credentials.pid <= 0) return std::unexpected(errSecCSNoSuchCode);
  auto handle = ProcessHandle::ForSocketPeer(socket_fd, credentials.pid);
  if (!handle) return std::unexpected(errSecCSNoSuchCode);
  auto token = TokenForHandle(*handle);
  if (!token) return token;
  // The credentials the peer connected with are the ones that count.
  token->val[1] = credentials.uid;
  token->val[2] = credentials.gid;
  return token;
}

std::expected<AuditToken, OSStatus> AuditTokenForPid(int pid) {
  auto handle = ProcessHandle::Open(pid);
  if (!handle) return std::unexpected(errSecCSNoSuchCode);
  return TokenForHandle(*handle);
}

std::uint32_t CurrentEffectiveUserID() { return ::geteuid(); }

std::string MainExecutablePath() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
  if (n > 0 && static_cast<std::size_t>(n) < sizeof path) {
    return std::string(path, static_cast<std::size_t>(n));
  }
  // The first argument, as the program was started.
  FileDescriptor fd(::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC));
  std::string argument;
  char c;
  while (fd.valid() && ::read(fd.get(), &c, 1) == 1 && c != '\0') {
    argument.push_back(c);
  }
  return argument;
}

std::expected<RequirementRef, OSStatus> RequirementCreateWithString(
    std::string_view text) {
  auto expression = RequirementExpression::Parse(text);
  if (!expression) return std::unexpected(errSecCSReqInvalid);
  return std::make_shared<const Requirement>(*std::move(expression));
}

std::expected<CodeRef, OSStatus> StaticCodeCreateWithPath(
    const std::string& path) {
  // O_NONBLOCK keeps a FIFO from blocking the open; it is then refused as
  // not a regular file.
  FileDescriptor fd(
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return std::unexpected(errSecCSStaticCodeNotFound);
  auto bytes = ReadRegularFile(fd.get());
  if (!bytes) return std::unexpected(bytes.error());
  return std::make_shared<const Code>(*std::move(bytes), nullptr);
}

std::expected<CodeRef, OSStatus> CodeCopyGuestWithAuditToken(
    const AuditToken& token) {
  const std::uint32_t pid = AuditTokenToPid(token);
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) {
    return std::unexpected(errSecCSNoSuchCode);
  }
  auto handle = ProcessHandle::Open(static_cast<int>(pid));
  if (!handle) return std::unexpected(errSecCSNoSuchCode);
  auto start_time = ReadProcessStartTime(handle->pid());
  if (!start_time || static_cast<std::uint32_t>(*start_time) != token.val[7]) {
    return std::unexpected(errSecCSNoSuchCode);
  }
  FileDescriptor exe(::open(("/proc/" + std::to_string(pid) + "/exe").c_str(),
                            O_RDONLY | O_CLOEXEC));
  if (!exe.valid()) return std::unexpected(errSecCSGuestInvalid);
  auto bytes = ReadRegularFile(exe.get());
  if (!bytes) return std::unexpected(errSecCSGuestInvalid);
  // Still running: the pid was not reused, so the start time read above and
  // the executable both belong to the process the token names.
  if (!handle->running()) return std::unexpected(errSecCSNoSuchCode);
  return std::make_shared<const Code>(
      *std::move(bytes),
      std::make_unique<const ProcessHandle>(*std::move(handle)));
}

OSStatus StaticCodeCheckValidity(const CodeRef& code,
                                 const RequirementRef& requirement) {
  return CheckValidity(code, requirement);
}

OSStatus CodeCheckValidity(const CodeRef& code,
                           const RequirementRef& requirement) {
  if (code && !code->processRunning()) return errSecCSNoSuchCode;
  return CheckValidity(code, requirement);
}

std::expected<foundation::Dictionary, OSStatus> CodeCopySigningInformation(
    const CodeRef& code) {
  if (!code) return std::unexpected(errSecCSInvalidObjectRef);
  const auto& signature = code->signature();
  foundation::Dictionary information;
  if (!signature) {
    if (signature.error() == errSecCSUnsigned) return information;
    return std::unexpected(signature.error());
  }
  const std::string& identifier = signature->directory().identifier;
  if (!identifier.empty() && foundation::IsValidUTF8(identifier)) {
    information.emplace(kSecCodeInfoIdentifier, identifier);
  }
  std::optional<std::string> team = signature->teamIdentifier();
  if (team && foundation::IsValidUTF8(*team)) {
    information.emplace(kSecCodeInfoTeamIdentifier, *std::move(team));
  }
  information.emplace(kSecCodeInfoFlags,
                      static_cast<std::int64_t>(signature->directory().flags));
  return information;
}

}  // namespace quendle::security
