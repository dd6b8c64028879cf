#include "platform/security/security.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/utf8.h"
#include "platform/port/mutex.h"
#include "platform/security/code_file.h"
#include "platform/security/installed_identity.h"
#include "platform/security/process_files.h"
#include "platform/security/process_mappings.h"
#include "platform/security/requirement_language.h"
#include "platform/security/root_only.h"
#include "platform/security/running_code_files.h"
#include "platform/security/running_program.h"
#include "platform/security/signature_reader.h"
#include "platform/security/trust_anchor.h"
#include "platform/security/verified_signatures.h"

namespace quendle::security {

class Requirement {
 public:
  explicit Requirement(RequirementExpression expression)
      : expression_(std::move(expression)) {}
  const RequirementExpression& expression() const { return expression_; }

 private:
  RequirementExpression expression_;
};

namespace {

// The process-wide memory of verified blobs. Never destroyed: pool threads
// may still check a peer while the program exits.
VerifiedSignatures& SharedVerifiedSignatures() {
  static VerifiedSignatures* const signatures = new VerifiedSignatures();
  return *signatures;
}

}  // namespace

// A program read once (its code's hash and its signature blob) and, for a
// guest, the handle that pins its process. What the signature states is
// decoded at most once, and not at all when a verified blob with the same
// bytes is known.
class Code {
 public:
  using Contents = std::shared_ptr<const SignatureContents>;

  // A guest whose identity the kernel gives (installed_identity.h) has no
  // memory map to examine: `executable` is then nullopt.
  Code(std::shared_ptr<const CodeFile> file,
       std::unique_ptr<const ProcessHandle> process = nullptr,
       std::optional<FileIdentity> executable = std::nullopt)
      : file_(std::move(file)),
        process_(std::move(process)),
        executable_(executable) {}
  Code(const Code&) = delete;
  Code& operator=(const Code&) = delete;

  bool processRunning() const { return !process_ || process_->running(); }
  const CodeFile& file() const { return *file_; }

  // For a live process whose signature asks for the hardened runtime: what
  // it has mapped as code is its own executable and the system's libraries
  // alone. Once the signature has been checked.
  OSStatus checkRuntime() const {
    if (!process_) return errSecSuccess;
    if (!executable_)
      return process_->running() ? errSecSuccess : errSecCSNoSuchCode;
    auto signed_contents = contents();
    if (!signed_contents) return signed_contents.error();
    if (((*signed_contents)->directory.flags & kSecCodeSignatureRuntime) == 0) {
      return errSecSuccess;
    }
    const OSStatus status = CheckProcessMappings(process_->pid(), *executable_);
    // A process that exits loses its map before it ends: gone, not
    // invalid. And read while the handle showed the process running, the
    // map was its.
    if (status != errSecSuccess && process_->ending()) {
      return errSecCSNoSuchCode;
    }
    if (!process_->running()) return errSecCSNoSuchCode;
    // A service that executes its next program (an agent handing over to
    // its upgrade) may do so while it is examined: the map is then the new
    // program's. That program has not been judged: no verdict either way.
    if (status == errSecCSGuestInvalid && executedAnotherFile()) {
      return errSecCSStaticCodeChanged;
    }
    return status;
  }

  // What the signature states, unchecked, or why it cannot be read.
  std::expected<Contents, OSStatus> contents() const {
    port::MutexLock lock(mutex_);
    if (!contents_) contents_ = decode();
    return *contents_;
  }
  // Keeps what a verification decoded, so that it is not decoded again.
  void remember(Contents contents) const {
    port::MutexLock lock(mutex_);
    if (!contents_) contents_ = std::move(contents);
  }

 private:
  bool executedAnotherFile() const {
    FileDescriptor exe(
        ::open(("/proc/" + std::to_string(process_->pid()) + "/exe").c_str(),
               O_RDONLY | O_CLOEXEC));
    if (!exe.valid()) return false;
    auto now = IdentityOfOpenFile(exe.get());
    return now && *now != *executable_;
  }

  std::expected<Contents, OSStatus> decode() const {
    if (!file_->signature) return std::unexpected(file_->signature.error());
    if (auto verified = SharedVerifiedSignatures().find(*file_->signature)) {
      return Contents(verified, &verified->contents);
    }
    auto signature = Signature::ReadBlob(*file_->signature);
    if (!signature) return std::unexpected(signature.error());
    return std::make_shared<const SignatureContents>(signature->contents());
  }

  // Shared with the memory of the installed file, which is read once.
  const std::shared_ptr<const CodeFile> file_;
  const std::unique_ptr<const ProcessHandle> process_;
  // Of an examined live process: its running file.
  const std::optional<FileIdentity> executable_;
  mutable port::Mutex mutex_;
  mutable std::optional<std::expected<Contents, OSStatus>> contents_
      GUARDED_BY(mutex_);
};

OSStatus ErrnoStatus(int error) {
  if (error <= 0 || error > errSecErrnoLimit - errSecErrnoBase) {
    return errSecErrnoLimit;
  }
  return errSecErrnoBase + error;
}

bool IsExaminationFailure(OSStatus status) {
  if (status == errSecCSNoSuchCode || status == errSecCSStaticCodeChanged) {
    return true;
  }
  if (status <= errSecErrnoBase || status > errSecErrnoLimit) return false;
  switch (status - errSecErrnoBase) {
    case EMFILE:  // descriptors: this process's limit
    case ENFILE:  // or the system's
    case ENOMEM:
    case ENOBUFS:
    case EAGAIN:
    case EINTR:
      return true;
    default:
      return false;
  }
}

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
  auto facts = ReadProcessFacts(handle, FactsFor::token);
  // A process that is ending explains any failure to read it.
  if (!facts) {
    return std::unexpected(handle.ending() ? errSecCSNoSuchCode
                                           : facts.error());
  }
  if (!handle.running()) return std::unexpected(errSecCSNoSuchCode);
  return TokenFromFacts(handle.pid(), *facts);
}

// The credentials the kernel keeps for the peer of a connected Unix socket
// (SO_PEERCRED).
std::optional<ucred> PeerCredentials(int socket_fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) !=
          0 ||
      length != sizeof credentials) {
    return std::nullopt;
  }
  return credentials;
}

// The checks of a blob against the built-in anchor that depend on its bytes
// alone, made once per distinct blob.
std::expected<std::shared_ptr<const VerifiedSignature>, OSStatus> VerifyBlob(
    std::span<const std::uint8_t> blob) {
  if (auto known = SharedVerifiedSignatures().find(blob)) return known;
  // One verification at a time: a burst of connections to a newly started
  // agent verifies its blob once, and verifications never overlap on the
  // anchor's shared OpenSSL store. Never destroyed, as above.
  static port::Mutex* const verifying = new port::Mutex();
  port::MutexLock lock(*verifying);
  if (auto known = SharedVerifiedSignatures().find(blob)) return known;
  auto signature = Signature::ReadBlob(blob);
  if (!signature) return std::unexpected(signature.error());
  auto validity = signature->verifySigner(TrustAnchor::BuiltIn());
  if (!validity) return std::unexpected(validity.error());
  auto verified = std::make_shared<const VerifiedSignature>(
      VerifiedSignature{signature->contents(), *validity});
  SharedVerifiedSignatures().insert(blob, verified);
  return verified;
}

OSStatus CheckValidity(const CodeRef& code, const RequirementRef& requirement) {
  if (!code) return errSecCSInvalidObjectRef;
  const CodeFile& file = code->file();
  if (!file.signature) return file.signature.error();
  auto verified = VerifyBlob(*file.signature);
  if (!verified) return verified.error();
  // On every check, whatever was remembered: the time moves on, and the
  // code is what this object read from the file.
  if (!(*verified)->validity.contains(
          static_cast<std::int64_t>(::time(nullptr)))) {
    return errSecCSSignatureInvalid;
  }
  const SignatureContents& contents = (*verified)->contents;
  if (contents.directory.codeLength != file.codeLength ||
      contents.directory.codeHash != file.codeHash) {
    return errSecCSSignatureFailed;
  }
  code->remember(Code::Contents(*verified, &contents));
  if (requirement) {
    RequirementFacts facts;
    if (!contents.directory.identifier.empty()) {
      facts.identifier = contents.directory.identifier;
    }
    facts.anchored = true;  // the chain leads to the anchor
    facts.leafOrganizationalUnits = contents.leafOrganizationalUnits;
    if (!requirement->expression().evaluate(facts)) return errSecCSReqFailed;
  }
  return errSecSuccess;
}

}  // namespace

std::expected<AuditToken, OSStatus> AuditTokenForSocketPeer(int socket_fd) {
  auto peer = PeerCredentials(socket_fd);
  if (!peer) return std::unexpected(errSecParam);
  const ucred& credentials = *peer;
  // A peer outside this pid namespace has no pid here: it cannot be
  // examined from here, ever.
  if (credentials.pid <= 0) return std::unexpected(errSecCSGuestInvalid);
  auto handle = ProcessHandle::ForSocketPeer(socket_fd, credentials.pid);
  if (!handle) return std::unexpected(handle.error());
  auto token = TokenForHandle(*handle);
  if (!token) return token;
  // The credentials the peer connected with are the ones that count.
  token->val[1] = credentials.uid;
  token->val[2] = credentials.gid;
  return token;
}

std::expected<AuditToken, OSStatus> AuditTokenForPid(int pid) {
  auto handle = ProcessHandle::Open(pid);
  if (!handle) return std::unexpected(handle.error());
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
  // A client compiles the same text for every connection it makes; a
  // compiled requirement is immutable, so the last few are kept by their
  // text. Never destroyed: pool threads may still connect while the program
  // exits.
  static constexpr std::size_t kRemembered = 8;
  struct Compiled {
    port::Mutex mutex;
    std::vector<std::pair<std::string, RequirementRef>> recent
        GUARDED_BY(mutex);
  };
  static Compiled* const compiled = new Compiled();
  {
    port::MutexLock lock(compiled->mutex);
    for (const auto& [known, requirement] : compiled->recent) {
      if (known == text) return requirement;
    }
  }
  auto expression = RequirementExpression::Parse(text);
  if (!expression) return std::unexpected(errSecCSReqInvalid);
  auto requirement =
      std::make_shared<const Requirement>(*std::move(expression));
  port::MutexLock lock(compiled->mutex);
  if (compiled->recent.size() >= kRemembered) {
    compiled->recent.erase(compiled->recent.begin());
  }
  compiled->recent.emplace_back(std::string(text), requirement);
  return requirement;
}

std::expected<CodeRef, OSStatus> StaticCodeCreateWithPath(
    const std::string& path) {
  // O_NONBLOCK keeps a FIFO from blocking the open; it is then refused as
  // not a regular file.
  FileDescriptor fd(
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return std::unexpected(errSecCSStaticCodeNotFound);
  auto file = ReadCodeFile(fd.get());
  if (!file) return std::unexpected(file.error());
  return std::make_shared<const Code>(
      std::make_shared<const CodeFile>(*std::move(file)));
}

namespace {

// The guest behind `handle`, if its facts show the process that the caller
// means (`isMeant`).
template <typename IsMeant>
std::expected<CodeRef, OSStatus> GuestForHandle(ProcessHandle handle,
                                                IsMeant isMeant) {
  // Each failure below is first the process's end, if it is ending: a
  // process that exits while it is read (its executable and memory go
  // first) is gone, not invalid.
  auto failure = [&](OSStatus status) {
    return std::unexpected(handle.ending() ? errSecCSNoSuchCode : status);
  };
  auto facts = ReadProcessFacts(handle, FactsFor::guest);
  if (!facts) return failure(facts.error());
  if (!isMeant(*facts)) return std::unexpected(errSecCSNoSuchCode);
  const auto own_depth = OwnPidNamespaceDepth();
  if (!own_depth) return failure(own_depth.error());
  // A process that another one traces runs what the tracer makes it; one
  // of another pid namespace has credentials that its namespace's owner
  // can write for it.
  if (facts->tracer != 0 || facts->pidNamespaceDepth != *own_depth) {
    return failure(errSecCSGuestInvalid);
  }
  // The installed agent answers only on its own socket, whose listener the
  // kernel vouches for; a writer anywhere else with a group of its own may
  // be any program that once was the agent's process, or took its pid.
  if (facts->effectiveGroup != facts->realGroup || !ExaminableCodeIsTrusted()) {
    return failure(errSecCSGuestInvalid);
  }
  const int pid = handle.pid();
  if (const OSStatus status = CheckSameUserNamespace(pid);
      status != errSecSuccess) {
    return failure(IsExaminationFailure(status) ? status
                                                : errSecCSGuestInvalid);
  }
  FileDescriptor exe(::open(("/proc/" + std::to_string(pid) + "/exe").c_str(),
                            O_RDONLY | O_CLOEXEC));
  if (!exe.valid()) {
    const OSStatus status = ErrnoStatus(errno);
    return failure(IsExaminationFailure(status) ? status
                                                : errSecCSGuestInvalid);
  }
  auto identity = IdentityOfOpenFile(exe.get());
  if (!identity) return failure(ErrnoStatus(identity.error()));
  // Read and hashed once per process where the kernel keeps a running
  // executable from being written (running_code_files.h).
  auto file =
      RunningCodeFiles::Shared().read(TokenFromFacts(pid, *facts), exe.get());
  if (!file) return failure(errSecCSGuestInvalid);
  // Still running: the pid was not reused, so the facts read above and the
  // executable both belong to the process meant.
  if (!handle.running()) return std::unexpected(errSecCSNoSuchCode);
  return std::make_shared<const Code>(
      std::make_shared<const CodeFile>(*std::move(file)),
      std::make_unique<const ProcessHandle>(std::move(handle)), *identity);
}

}  // namespace

std::expected<CodeRef, OSStatus> CodeCopyGuestWithAuditToken(
    const AuditToken& token) {
  const std::uint32_t pid = AuditTokenToPid(token);
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) {
    return std::unexpected(errSecCSNoSuchCode);
  }
  auto handle = ProcessHandle::Open(static_cast<int>(pid));
  if (!handle) return std::unexpected(handle.error());
  return GuestForHandle(*std::move(handle), [&](const ProcessFacts& facts) {
    return static_cast<std::uint32_t>(facts.startTime) == token.val[7];
  });
}

std::expected<CodeRef, OSStatus> CodeCopyGuestWithPid(int pid,
                                                      std::uint32_t startedBy) {
  auto handle = ProcessHandle::Open(pid);
  if (!handle) return std::unexpected(handle.error());
  return GuestForHandle(*std::move(handle), [&](const ProcessFacts& facts) {
    return static_cast<std::int32_t>(
               static_cast<std::uint32_t>(facts.startTime) - startedBy) <= 0;
  });
}

std::expected<std::string, OSStatus> InstalledAgentSocketFolder() {
  auto agent = ReadInstalledAgent();
  if (!agent) return std::unexpected(agent.error());
  const std::string folder = InstalledAgentSocketFolderPath();
  struct stat info;
  if (::lstat(folder.c_str(), &info) != 0) {
    const OSStatus status = ErrnoStatus(errno);
    return std::unexpected(errno == ENOENT ? errSecCSStaticCodeNotFound
                           : IsExaminationFailure(status)
                               ? status
                               : errSecCSGuestInvalid);
  }
  if (!IsInstalledAgentSocketFolder(info, agent->group)) {
    return std::unexpected(errSecCSGuestInvalid);
  }
  // Folders found root's alone stay so while root leaves them so
  // (root_only.h): looked at until they are.
  static std::atomic<bool> parents_root_only{false};
  if (!parents_root_only.load(std::memory_order_relaxed)) {
    if (!FoldersAreRootOnly(folder)) {
      return std::unexpected(errSecCSGuestInvalid);
    }
    parents_root_only.store(true, std::memory_order_relaxed);
  }
  return folder;
}

std::expected<CodeRef, OSStatus> CodeCopyInstalledListener(int socket_fd) {
  // For a socket connected to a listener, the ids the listener had when it
  // called listen().
  auto listener = PeerCredentials(socket_fd);
  if (!listener) return std::unexpected(errSecParam);
  auto agent = ReadInstalledAgent();
  if (!agent) return std::unexpected(agent.error());
  if (listener->gid != agent->group) {
    return std::unexpected(errSecCSGuestInvalid);
  }
  return std::make_shared<const Code>(std::move(agent->file));
}

OSStatus StaticCodeCheckValidity(const CodeRef& code,
                                 const RequirementRef& requirement) {
  return CheckValidity(code, requirement);
}

OSStatus CodeCheckValidity(const CodeRef& code,
                           const RequirementRef& requirement) {
  if (code && !code->processRunning()) return errSecCSNoSuchCode;
  const OSStatus status = CheckValidity(code, requirement);
  if (status != errSecSuccess) return status;
  return code->checkRuntime();
}

std::expected<foundation::Dictionary, OSStatus> CodeCopySigningInformation(
    const CodeRef& code) {
  if (!code) return std::unexpected(errSecCSInvalidObjectRef);
  auto contents = code->contents();
  foundation::Dictionary information;
  if (!contents) {
    if (contents.error() == errSecCSUnsigned) return information;
    return std::unexpected(contents.error());
  }
  const std::string& identifier = (*contents)->directory.identifier;
  if (!identifier.empty() && foundation::IsValidUTF8(identifier)) {
    information.emplace(kSecCodeInfoIdentifier, identifier);
  }
  std::optional<std::string> team = (*contents)->teamIdentifier();
  if (team && foundation::IsValidUTF8(*team)) {
    information.emplace(kSecCodeInfoTeamIdentifier, *std::move(team));
  }
  information.emplace(kSecCodeInfoFlags,
                      static_cast<std::int64_t>((*contents)->directory.flags));
  return information;
}

}  // namespace quendle::security
