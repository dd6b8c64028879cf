#include "platform/security/process_files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>

#include "platform/port/mutex.h"

namespace quendle::security {
namespace {

#ifndef SO_PEERPIDFD
constexpr int SO_PEERPIDFD = 77;
#endif

// Status, stat and loginuid are far smaller.
constexpr std::size_t kSmallFileBytes = 1 << 16;

template <typename T>
bool ParseNumber(std::string_view text, T& value) {
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// Whitespace-separated fields of `text`.
std::vector<std::string_view> Fields(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t start = text.find_first_not_of(" \t\n", position);
    if (start == std::string_view::npos) break;
    std::size_t end = text.find_first_of(" \t\n", start);
    if (end == std::string_view::npos) end = text.size();
    fields.push_back(text.substr(start, end - start));
    position = end;
  }
  return fields;
}

// The kernel's flag of a task that has begun to exit (PF_EXITING).
constexpr std::uint32_t kExitingFlag = 0x4;

struct StatFields {
  std::uint32_t session = 0;
  std::uint32_t flags = 0;
  std::uint64_t startTime = 0;
};

std::expected<StatFields, OSStatus> ReadStat(int pid) {
  auto text =
      ReadProcFile("/proc/" + std::to_string(pid) + "/stat", kSmallFileBytes);
  if (!text) return std::unexpected(ProcessFailure(text.error()));
  // The command name is in parentheses and may hold anything, so the fields
  // are counted from the last closing parenthesis.
  const std::size_t paren = text->rfind(')');
  if (paren == std::string::npos) {
    return std::unexpected(errSecCSGuestInvalid);
  }
  const auto fields = Fields(std::string_view(*text).substr(paren + 1));
  // Field 3 (state) is the first here; 6 is the session, 9 the flags, 22
  // the start time.
  StatFields stat;
  if (fields.size() < 20 || !ParseNumber(fields[3], stat.session) ||
      !ParseNumber(fields[6], stat.flags) ||
      !ParseNumber(fields[19], stat.startTime)) {
    return std::unexpected(errSecCSGuestInvalid);
  }
  return stat;
}

// The fields after `key` of the first line of /proc/PID/status that starts
// with it; nullopt when there is no such line.
std::optional<std::vector<std::string_view>> StatusFields(
    std::string_view status, std::string_view key) {
  std::size_t line = 0;
  while (line < status.size()) {
    std::size_t end = status.find('\n', line);
    if (end == std::string_view::npos) end = status.size();
    const std::string_view text = status.substr(line, end - line);
    if (text.starts_with(key)) return Fields(text.substr(key.size()));
    line = end + 1;
  }
  return std::nullopt;
}

// The real and effective ids of a "Uid:" or "Gid:" line of /proc/PID/status.
bool ReadIds(std::string_view status, std::string_view key, std::uint32_t& real,
             std::uint32_t& effective) {
  auto fields = StatusFields(status, key);
  return fields && fields->size() >= 2 && ParseNumber((*fields)[0], real) &&
         ParseNumber((*fields)[1], effective);
}

// The facts that /proc/PID/status holds; false when it cannot be parsed.
bool ParseStatus(std::string_view status, ProcessFacts& facts) {
  if (!ReadIds(status, "Uid:", facts.realUser, facts.effectiveUser) ||
      !ReadIds(status, "Gid:", facts.realGroup, facts.effectiveGroup)) {
    return false;
  }
  auto tracer = StatusFields(status, "TracerPid:");
  if (!tracer || tracer->empty() || !ParseNumber((*tracer)[0], facts.tracer)) {
    return false;
  }
  // Kernels since 4.1 list the pid in each namespace; one entry is all
  // that an older kernel could show.
  auto pids = StatusFields(status, "NSpid:");
  facts.pidNamespaceDepth = pids ? static_cast<std::uint32_t>(pids->size()) : 1;
  return facts.pidNamespaceDepth > 0;
}

// The kernel's answer to PIDFD_GET_INFO, as first published; later kernels
// fill only what the size asks for.
struct PidfdInfo {
  std::uint64_t mask;
  std::uint64_t cgroupid;
  std::uint32_t pid, tgid, ppid;
  std::uint32_t ruid, rgid, euid, egid, suid, sgid, fsuid, fsgid;
  std::uint32_t spare;
};
static_assert(sizeof(PidfdInfo) == 64);
constexpr unsigned long kPidfdGetInfo = _IOWR(0xFF, 11, PidfdInfo);
constexpr std::uint64_t kPidfdInfoCreds = 1u << 1;

// The real and effective ids from the pidfd; false when the kernel cannot
// give them.
bool ReadIdsFromHandle(int pidfd, ProcessFacts& facts) {
  PidfdInfo info{};
  info.mask = kPidfdInfoCreds;
  if (::ioctl(pidfd, kPidfdGetInfo, &info) != 0 ||
      !(info.mask & kPidfdInfoCreds)) {
    return false;
  }
  facts.realUser = info.ruid;
  facts.effectiveUser = info.euid;
  facts.realGroup = info.rgid;
  facts.effectiveGroup = info.egid;
  return true;
}

}  // namespace

OSStatus ProcessFailure(int error) {
  return error == ESRCH || error == ENOENT ? errSecCSNoSuchCode
                                           : ErrnoStatus(error);
}

std::expected<std::string, int> ReadProcFile(const std::string& path,
                                             std::size_t limit) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(errno);
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > limit) return std::unexpected(EFBIG);
  }
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<ProcessHandle, OSStatus> ProcessHandle::Open(int pid) {
  if (pid <= 0) return std::unexpected(errSecCSNoSuchCode);
  FileDescriptor fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!fd.valid()) return std::unexpected(ProcessFailure(errno));
  return ProcessHandle(std::move(fd), pid);
}

std::expected<ProcessHandle, OSStatus> ProcessHandle::ForSocketPeer(
    int socket_fd, int pid) {
  // The kernel's own handle of the peer cannot name a process that reused
  // the pid; kernels before 6.5 only give the pid.
  int pidfd = -1;
  socklen_t length = sizeof pidfd;
  if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) == 0 &&
      pidfd >= 0) {
    return ProcessHandle(FileDescriptor(pidfd), pid);
  }
  if (errno == ENOPROTOOPT) return Open(pid);
  // Kernels before 6.16 give no handle of a peer that has been reaped.
  if (errno == EINVAL) return std::unexpected(errSecCSNoSuchCode);
  return std::unexpected(ProcessFailure(errno));
}

bool ProcessHandle::running() const {
  // A pidfd becomes readable when its process ends.
  pollfd entry{fd_.get(), POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready == 0;
}

bool ProcessHandle::ending() const {
  if (!running()) return true;
  auto stat = ReadStat(pid_);
  if (!stat) return stat.error() == errSecCSNoSuchCode;
  return (stat->flags & kExitingFlag) != 0;
}

std::expected<ProcessFacts, OSStatus> ReadProcessFacts(
    const ProcessHandle& handle, FactsFor purpose) {
  const int pid = handle.pid();
  if (pid <= 0) return std::unexpected(errSecCSNoSuchCode);
  const std::string base = "/proc/" + std::to_string(pid);
  auto stat = ReadStat(pid);
  if (!stat) return std::unexpected(stat.error());
  ProcessFacts facts;
  facts.session = stat->session;
  facts.startTime = stat->startTime;
  if (purpose == FactsFor::guest || !ReadIdsFromHandle(handle.fd(), facts)) {
    auto status = ReadProcFile(base + "/status", kSmallFileBytes);
    if (!status) return std::unexpected(ProcessFailure(status.error()));
    if (!ParseStatus(*status, facts)) {
      return std::unexpected(errSecCSGuestInvalid);
    }
  }
  if (purpose == FactsFor::guest) return facts;
  // Optional: kernels without audit support have no login user.
  if (auto login = ReadProcFile(base + "/loginuid", kSmallFileBytes)) {
    std::uint32_t audit_user;
    if (ParseNumber(std::string_view(*login), audit_user)) {
      facts.auditUser = audit_user;
    }
  }
  return facts;
}

std::expected<std::uint32_t, OSStatus> OwnPidNamespaceDepth() {
  // Kept once read: this process never leaves its pid namespace. A read
  // that failed (out of descriptors, say) is tried again next time.
  static std::atomic<std::uint32_t> known{0};
  if (const std::uint32_t depth = known.load(std::memory_order_relaxed)) {
    return depth;
  }
  auto status = ReadProcFile("/proc/self/status", kSmallFileBytes);
  if (!status) return std::unexpected(ProcessFailure(status.error()));
  ProcessFacts facts;
  if (!ParseStatus(*status, facts)) {
    return std::unexpected(errSecCSGuestInvalid);
  }
  known.store(facts.pidNamespaceDepth, std::memory_order_relaxed);
  return facts.pidNamespaceDepth;
}

OSStatus CheckSameUserNamespace(int pid) {
  // This process never leaves its user namespace; its own is read once it
  // can be.
  static std::atomic<bool> known{false};
  static struct stat own {};
  if (!known.load(std::memory_order_acquire)) {
    static port::Mutex* const reading = new port::Mutex();  // never freed
    port::MutexLock lock(*reading);
    if (!known.load(std::memory_order_relaxed)) {
      if (::stat("/proc/self/ns/user", &own) != 0) {
        return ProcessFailure(errno);
      }
      known.store(true, std::memory_order_release);
    }
  }
  struct stat theirs;
  if (::stat(("/proc/" + std::to_string(pid) + "/ns/user").c_str(), &theirs) !=
      0) {
    return ProcessFailure(errno);
  }
  return own.st_dev == theirs.st_dev && own.st_ino == theirs.st_ino
             ? errSecSuccess
             : errSecCSGuestInvalid;
}

std::expected<std::vector<std::uint8_t>, OSStatus> ReadRegularFile(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
      static_cast<std::uint64_t>(info.st_size) > kMaxCodeBytes) {
    return std::unexpected(errSecCSBadObjectFormat);
  }
  // One read of the size the file has now; a file that changes meanwhile
  // is read as far as it goes and then fails its hash.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + filled, bytes.size() - filled,
                              static_cast<off_t>(filled));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errSecCSBadObjectFormat);
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace quendle::security
