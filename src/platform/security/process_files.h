// The Linux facts behind audit tokens and code objects: a process's
// identity and credentials from /proc, a process handle (pidfd) that pins
// the identity, and whole-file reads. Internal to this folder.
//
// Functions are thread-safe. A ProcessHandle belongs to one owner; its
// queries may be made from any thread.
#ifndef QUENDLE_PLATFORM_SECURITY_PROCESS_FILES_H_
#define QUENDLE_PLATFORM_SECURITY_PROCESS_FILES_H_

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/security/security.h"

namespace quendle::security {

// An open file descriptor, closed when the owner ends.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  ~FileDescriptor();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// The status of a failed system call: errSecCSNoSuchCode when it says that
// the process is gone (ESRCH, or ENOENT under /proc), else the errno status.
OSStatus ProcessFailure(int error);

// A pidfd: while the process it names has not ended, its pid names no
// other process.
class ProcessHandle {
 public:
  // ProcessFailure() of what failed.
  static std::expected<ProcessHandle, OSStatus> Open(int pid);
  // The peer of a connected Unix socket, with its pid.
  static std::expected<ProcessHandle, OSStatus> ForSocketPeer(int socket_fd,
                                                              int pid);

  int pid() const { return pid_; }
  int fd() const { return fd_.get(); }
  bool running() const;
  // True once the process has begun to exit, when its memory and its
  // executable may already be gone though it still runs, or has ended.
  bool ending() const;

 private:
  ProcessHandle(FileDescriptor fd, int pid) : fd_(std::move(fd)), pid_(pid) {}
  FileDescriptor fd_;
  int pid_;
};

struct ProcessFacts {
  std::uint32_t auditUser = 0xFFFFFFFF;  // no login session
  std::uint32_t realUser = 0, effectiveUser = 0;
  std::uint32_t realGroup = 0, effectiveGroup = 0;
  std::uint32_t session = 0;
  std::uint64_t startTime = 0;  // clock ticks after boot
  // The process that traces it (ptrace), 0 for none.
  std::uint32_t tracer = 0;
  // How many pid namespaces, from the one of this /proc on, give it a pid:
  // 1 for a process of the same pid namespace as /proc's.
  std::uint32_t pidNamespaceDepth = 0;
};

// What the facts are read for: an audit token needs the ids, the session,
// the start time and the login user, and takes the ids from the handle
// itself where the kernel gives them (Linux 6.13 and later), which spares
// reading /proc/PID/status; a guest needs the ids, the start time, the
// tracer and the namespace depth, which only /proc/PID/status has (any
// process may read it, also of a process that has made itself
// non-dumpable). Facts not read keep their defaults.
enum class FactsFor { token, guest };

// The facts of the process behind `handle`. ProcessFailure() of a failed
// read, errSecCSGuestInvalid when /proc says something that cannot be
// parsed.
std::expected<ProcessFacts, OSStatus> ReadProcessFacts(
    const ProcessHandle& handle, FactsFor purpose);

// This process's own pidNamespaceDepth, read once it can be; else
// ProcessFailure() of the failed read (this process out of descriptors).
std::expected<std::uint32_t, OSStatus> OwnPidNamespaceDepth();

// Whether the process `pid` is in this process's user namespace: nothing
// when it is, errSecCSGuestInvalid when it is in another, ProcessFailure()
// when that cannot be read (a process that may not be examined: EACCES).
OSStatus CheckSameUserNamespace(int pid);

// The text of a file under /proc of at most `limit` bytes, or the errno of
// the failed open or read; EFBIG when it is longer.
std::expected<std::string, int> ReadProcFile(const std::string& path,
                                             std::size_t limit);

// The whole of a regular file, in one read: errSecCSBadObjectFormat for
// anything else, a file over kMaxCodeBytes, or a read error.
std::expected<std::vector<std::uint8_t>, OSStatus> ReadRegularFile(int fd);

}  // namespace quendle::security

#endif  // QUENDLE_PLATFORM_SECURITY_PROCESS_FILES_H_
