// The executable files of running processes, read and hashed once per
// process rather than on every check of that process.
//
// This is sound only where the kernel keeps a running executable from being
// written: opening it for writing fails with ETXTBSY as long as a process
// runs it, so its bytes cannot change under a live process. Whether this
// kernel does so is tried once, on this process's own executable; where it
// does not (or cannot be shown), every read goes to the file.
//
// An entry is found only by the process's audit token (pid, ids and start
// time, so a new process at a reused pid misses) together with the file's
// device, inode, size and change time as the open descriptor shows them
// now, so a process that executes another file, or the same file changed
// before it was executed again, misses too. What the caller checks against
// the signature (code length, hash, blob) is exactly what was read.
//
// Thread-safe. Bounded; the oldest entry makes room for a new one.
#ifndef QUENDLE_PLATFORM_SECURITY_RUNNING_CODE_FILES_H_
#define QUENDLE_PLATFORM_SECURITY_RUNNING_CODE_FILES_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <optional>

#include "platform/port/mutex.h"
#include "platform/port/thread_annotations.h"
#include "platform/security/code_file.h"
#include "platform/security/security.h"

namespace quendle::security {

// True when opening this process's running executable for writing fails
// with ETXTBSY. Tried until it gives an answer (not while this process is
// out of descriptors or memory), which is then kept.
bool RunningExecutablesAreWriteProtected();

class RunningCodeFiles {
 public:
  using Reader = std::function<std::expected<CodeFile, OSStatus>(int fd)>;
  static constexpr std::size_t kDefaultCapacity = 16;

  // Asked before each read; while it answers false, every read goes to
  // `reader` and nothing is remembered.
  using Condition = bool (*)();

  explicit RunningCodeFiles(Condition remember, Reader reader = ReadCodeFile,
                            std::size_t capacity = kDefaultCapacity);

  // The process-wide instance, which remembers where
  // RunningExecutablesAreWriteProtected().
  static RunningCodeFiles& Shared();

  // The file open at `fd`, the executable that the process named by `token`
  // runs (the caller has checked that it is that process): as read before
  // for the same process and file, else read now. Errors as for the
  // reader; failed reads are not remembered.
  std::expected<CodeFile, OSStatus> read(const AuditToken& token, int fd);

 private:
  struct Key {
    AuditToken token;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t changeSeconds = 0;
    std::int64_t changeNanoseconds = 0;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct Entry {
    Key key;
    CodeFile file;
  };
  static std::optional<Key> keyOf(const AuditToken& token, int fd);

  const Condition remember_;
  const Reader reader_;
  const std::size_t capacity_;
  port::Mutex mutex_;
  std::deque<Entry> entries_ GUARDED_BY(mutex_);  // oldest first
};

}  // namespace quendle::security

#endif  // QUENDLE_PLATFORM_SECURITY_RUNNING_CODE_FILES_H_
