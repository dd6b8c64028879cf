// Confinement of a process that is about to read untrusted input: once it is
// locked down it can compute, use memory within a limit and talk over the
// descriptors it kept, and nothing else. It opens no file, makes no socket,
// starts no program or thread, traces nothing, gains no privilege, signals
// nothing outside itself, and dumps no core.
//
// Four layers, each a standard Linux facility:
//   - descriptors: every one but 0, 1, 2 (pointed at /dev/null) and those the
//     caller keeps is closed;
//   - Landlock, where the kernel has it: no file-system access at all, and
//     (with a recent enough kernel) no TCP, no abstract Unix sockets and no
//     signals to processes outside;
//   - resource limits: address space, CPU time, no core file;
//   - a seccomp filter (libseccomp) that allows only the system calls of
//     computing, memory and I/O on open descriptors: a call that names a
//     file fails with EACCES, any other call outside the list kills the
//     process.
//
// Landlock binds only the thread that asks for it, so a process that has
// threads already has each of them call DenyAllRuleset::restrictThisThread()
// before the last thread calls LockDown(); the filter is put on every thread
// at once. Neither can be undone.
#ifndef QUENDLE_PLATFORM_SANDBOX_LOCKDOWN_H_
#define QUENDLE_PLATFORM_SANDBOX_LOCKDOWN_H_

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string>

namespace quendle::sandbox {

// A Landlock ruleset that grants nothing. On a kernel without Landlock it is
// empty and restricting a thread with it only sets no_new_privs.
class DenyAllRuleset {
 public:
  static std::expected<DenyAllRuleset, std::string> Create();
  ~DenyAllRuleset();
  DenyAllRuleset(DenyAllRuleset&& other) noexcept;
  DenyAllRuleset& operator=(DenyAllRuleset&&) = delete;

  // The kernel's Landlock ABI version; 0 without Landlock.
  int abi() const { return abi_; }

  // Sets no_new_privs on the calling thread and restricts it. Any thread.
  std::expected<void, std::string> restrictThisThread() const;

 private:
  DenyAllRuleset(int fd, int abi) : fd_(fd), abi_(abi) {}
  int fd_;
  int abi_;
};

// Closes every descriptor but 0, 1 and 2, which end up on /dev/null, and
// those in `keep`.
std::expected<void, std::string> CloseInheritedDescriptors(
    std::initializer_list<int> keep);

struct ResourceLimits {
  // Added to the address space the process has now.
  std::uint64_t addressSpaceGrowthBytes = 0;
  // CPU time over the process's whole life, all threads together.
  std::uint64_t cpuSeconds = 0;
};

// Restricts the calling thread with `ruleset`, sets the resource limits, and
// puts the system-call filter on every thread of the process. The other
// threads must have restricted themselves with `ruleset` already.
std::expected<void, std::string> LockDown(const DenyAllRuleset& ruleset,
                                          const ResourceLimits& limits);

}  // namespace quendle::sandbox

#endif  // QUENDLE_PLATFORM_SANDBOX_LOCKDOWN_H_
