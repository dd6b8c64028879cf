#include "platform/sandbox/lockdown.h"

#include <fcntl.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace quendle::sandbox {
namespace {

std::string Failed(const char* what, int error = errno) {
  return std::string(what) + ": " + std::strerror(error);
}

// Landlock's interface, by number: the C library's headers may be older than
// the kernel (Debian 12's know ABI 2), and the kernel keeps these numbers.
struct RulesetAttr {
  std::uint64_t handledAccessFs;
  std::uint64_t handledAccessNet;  // ABI 4
  std::uint64_t scoped;            // ABI 6
};
constexpr unsigned kCreateRulesetVersion = 1u << 0;

// Every file-system right the kernel of `abi` knows: with no rule granting
// any, no path can be opened, made, removed, renamed or executed.
std::uint64_t AllFileSystemRights(int abi) {
  if (abi >= 5) return (1ull << 16) - 1;  // ... IOCTL_DEV
  if (abi >= 3) return (1ull << 15) - 1;  // ... TRUNCATE
  if (abi == 2) return (1ull << 14) - 1;  // ... REFER
  return (1ull << 13) - 1;                // EXECUTE ... MAKE_SYM
}
constexpr std::uint64_t kAllTcpRights = 0b11;  // BIND_TCP, CONNECT_TCP
constexpr std::uint64_t kAllScopes = 0b11;     // abstract sockets, signals

// The size of the attribute a kernel of `abi` reads; fields it does not know
// must not be sent.
std::size_t RulesetAttrSize(int abi) {
  if (abi >= 6) return sizeof(RulesetAttr);
  if (abi >= 4) return offsetof(RulesetAttr, scoped);
  return offsetof(RulesetAttr, handledAccessNet);
}

// The size of the address space now, from the kernel's count of pages.
std::expected<std::uint64_t, std::string> AddressSpaceInUse() {
  std::FILE* statm = std::fopen("/proc/self/statm", "re");
  if (statm == nullptr) return std::unexpected(Failed("/proc/self/statm"));
  unsigned long long pages = 0;
  const bool read = std::fscanf(statm, "%llu", &pages) == 1;
  std::fclose(statm);
  if (!read) return std::unexpected("/proc/self/statm: no size");
  return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

std::expected<void, std::string> SetLimit(int resource, rlim_t value,
                                          const char* name) {
  const rlimit limit = {.rlim_cur = value, .rlim_max = value};
  if (setrlimit(resource, &limit) != 0) return std::unexpected(Failed(name));
  return {};
}

// The system calls of a process that computes on what it was given and
// answers on descriptors it already holds.
constexpr const char* kAllowed[] = {
    // memory
    "brk",
    "mmap",
    "munmap",
    "mremap",
    "mprotect",
    "madvise",
    // threads that exist already wait for each other
    "futex",
    "sched_yield",
    "sched_getaffinity",
    // clocks and sleeps
    "clock_gettime",
    "clock_getres",
    "gettimeofday",
    "time",
    "nanosleep",
    "clock_nanosleep",
    // I/O on open descriptors
    "read",
    "write",
    "readv",
    "writev",
    "recvfrom",
    "recvmsg",
    "sendto",
    "sendmsg",
    "poll",
    "ppoll",
    "close",
    "lseek",
    // signals to itself (abort) and the end of the process or a thread
    "rt_sigreturn",
    "rt_sigprocmask",
    "rt_sigaction",
    "sigaltstack",
    "getpid",
    "gettid",
    "restart_syscall",
    "exit",
    "exit_group",
    // harmless facts
    "getrandom",
    "getrusage",
    "sysinfo",
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' runtime, in the test builds, tells readable memory by
    // writing it into a pipe of its own.
    "pipe",
    "pipe2",
#endif
};

// Calls that name a file, which a library may try on its own (a log file, a
// probe for a setting): they fail as a denied file would, and the library
// goes on without it.
constexpr const char* kFileNaming[] = {
    "open",       "openat",     "openat2", "creat",      "access", "faccessat",
    "faccessat2", "stat",       "lstat",   "newfstatat", "statx",  "fstat",
    "readlink",   "readlinkat", "statfs",  "fstatfs",
};

std::expected<void, std::string> InstallSyscallFilter() {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_KILL_PROCESS);
  if (filter == nullptr) return std::unexpected("seccomp_init failed");
  struct Release {
    scmp_filter_ctx filter;
    ~Release() { seccomp_release(filter); }
  } release{filter};
  // On every thread of the process at once.
  if (int error = seccomp_attr_set(filter, SCMP_FLTATR_CTL_TSYNC, 1);
      error != 0) {
    return std::unexpected(Failed("seccomp TSYNC", -error));
  }
  const auto add = [&](const char* name, std::uint32_t action,
                       std::vector<scmp_arg_cmp> conditions = {})
      -> std::expected<void, std::string> {
    const int call = seccomp_syscall_resolve_name(name);
    if (call == __NR_SCMP_ERROR) return {};  // not a call of this machine
    const int error = seccomp_rule_add_array(
        filter, action, call, static_cast<unsigned>(conditions.size()),
        conditions.data());
    if (error != 0) {
      return std::unexpected(
          Failed(("seccomp rule " + std::string(name)).c_str(), -error));
    }
    return {};
  };
  for (const char* name : kAllowed) {
    if (auto added = add(name, SCMP_ACT_ALLOW); !added) return added;
  }
  for (const char* name : kFileNaming) {
    if (auto added = add(name, SCMP_ACT_ERRNO(EACCES)); !added) return added;
  }
  // Signals only to this process's own threads (abort raises SIGABRT).
  const scmp_arg_cmp own_process = {
      .arg = 0,
      .op = SCMP_CMP_EQ,
      .datum_a = static_cast<scmp_datum_t>(getpid()),
      .datum_b = 0,
  };
  if (auto added = add("tgkill", SCMP_ACT_ALLOW, {own_process}); !added) {
    return added;
  }
  // What a terminal check (isatty) asks: the answer is "no terminal".
  if (auto added = add("ioctl", SCMP_ACT_ERRNO(ENOTTY)); !added) return added;
  if (int error = seccomp_load(filter); error != 0) {
    return std::unexpected(Failed("seccomp_load", -error));
  }
  return {};
}

}  // namespace

std::expected<DenyAllRuleset, std::string> DenyAllRuleset::Create() {
  const long abi =
      syscall(SYS_landlock_create_ruleset, nullptr, 0, kCreateRulesetVersion);
  if (abi < 0) {
    // Built without Landlock, or turned off at boot.
    if (errno == ENOSYS || errno == EOPNOTSUPP) return DenyAllRuleset(-1, 0);
    return std::unexpected(Failed("landlock_create_ruleset"));
  }
  const int version = static_cast<int>(abi);
  RulesetAttr attr = {.handledAccessFs = AllFileSystemRights(version),
                      .handledAccessNet = version >= 4 ? kAllTcpRights : 0,
                      .scoped = version >= 6 ? kAllScopes : 0};
  const long fd =
      syscall(SYS_landlock_create_ruleset, &attr, RulesetAttrSize(version), 0u);
  if (fd < 0) return std::unexpected(Failed("landlock_create_ruleset"));
  fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  return DenyAllRuleset(static_cast<int>(fd), version);
}

DenyAllRuleset::~DenyAllRuleset() {
  if (fd_ >= 0) close(fd_);
}

DenyAllRuleset::DenyAllRuleset(DenyAllRuleset&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), abi_(other.abi_) {}

std::expected<void, std::string> DenyAllRuleset::restrictThisThread() const {
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    return std::unexpected(Failed("no_new_privs"));
  }
  if (fd_ >= 0 && syscall(SYS_landlock_restrict_self, fd_, 0u) != 0) {
    return std::unexpected(Failed("landlock_restrict_self"));
  }
  return {};
}

std::expected<void, std::string> CloseInheritedDescriptors(
    std::initializer_list<int> keep) {
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return std::unexpected(Failed("/dev/null"));
  for (int fd = 0; fd <= 2; ++fd) {
    if (null != fd && dup2(null, fd) != fd) {
      return std::unexpected(Failed("dup2"));
    }
  }
  std::vector<unsigned> kept(keep.begin(), keep.end());
  std::sort(kept.begin(), kept.end());
  unsigned first = 3;
  for (const unsigned fd : kept) {
    if (fd < first) continue;
    if (fd > first && close_range(first, fd - 1, 0) != 0) {
      return std::unexpected(Failed("close_range"));
    }
    first = fd + 1;
  }
  if (close_range(first, ~0u, 0) != 0) {
    return std::unexpected(Failed("close_range"));
  }
  return {};
}

std::expected<void, std::string> LockDown(const DenyAllRuleset& ruleset,
                                          const ResourceLimits& limits) {
  const std::expected<std::uint64_t, std::string> size = AddressSpaceInUse();
  if (!size) return std::unexpected(size.error());
  if (auto restricted = ruleset.restrictThisThread(); !restricted) {
    return restricted;
  }
  // Nobody else may look into the process, and it leaves no core behind.
  if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    return std::unexpected(Failed("PR_SET_DUMPABLE"));
  }
  if (auto limited = SetLimit(RLIMIT_CORE, 0, "RLIMIT_CORE"); !limited) {
    return limited;
  }
  if (auto limited = SetLimit(RLIMIT_AS, *size + limits.addressSpaceGrowthBytes,
                              "RLIMIT_AS");
      !limited) {
    return limited;
  }
  if (auto limited = SetLimit(RLIMIT_CPU, limits.cpuSeconds, "RLIMIT_CPU");
      !limited) {
    return limited;
  }
  return InstallSyscallFilter();
}

}  // namespace quendle::sandbox
