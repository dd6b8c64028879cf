#include "platform/security/running_code_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <utility>

namespace quendle::security {

bool RunningExecutablesAreWriteProtected() {
  // 0: not known yet (the probe could not tell, e.g. out of descriptors).
  static std::atomic<int> known{0};
  const int answer = known.load(std::memory_order_relaxed);
  if (answer != 0) return answer > 0;
  const int fd = ::open("/proc/self/exe", O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd >= 0) {
    // Opened for writing while running: nothing is written, and the answer
    // is no.
    ::close(fd);
    known.store(-1, std::memory_order_relaxed);
    return false;
  }
  switch (errno) {
    case ETXTBSY:
      known.store(1, std::memory_order_relaxed);
      return true;
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case EINTR:
      return false;  // ask again next time
    default:
      known.store(-1, std::memory_order_relaxed);
      return false;
  }
}

RunningCodeFiles::RunningCodeFiles(Condition remember, Reader reader,
                                   std::size_t capacity)
    : remember_(remember), reader_(std::move(reader)), capacity_(capacity) {}

RunningCodeFiles& RunningCodeFiles::Shared() {
  // Never destroyed: pool threads may still check a peer while the program
  // exits.
  static RunningCodeFiles* const files =
      new RunningCodeFiles(&RunningExecutablesAreWriteProtected);
  return *files;
}

std::optional<RunningCodeFiles::Key> RunningCodeFiles::keyOf(
    const AuditToken& token, int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return Key{token,
             static_cast<std::uint64_t>(info.st_dev),
             static_cast<std::uint64_t>(info.st_ino),
             static_cast<std::int64_t>(info.st_size),
             static_cast<std::int64_t>(info.st_ctim.tv_sec),
             static_cast<std::int64_t>(info.st_ctim.tv_nsec)};
}

std::expected<CodeFile, OSStatus> RunningCodeFiles::read(
    const AuditToken& token, int fd) {
  const std::optional<Key> key =
      capacity_ > 0 && remember_() ? keyOf(token, fd) : std::nullopt;
  if (!key) return reader_(fd);
  {
    port::MutexLock lock(mutex_);
    for (const Entry& entry : entries_) {
      if (entry.key == *key) return entry.file;
    }
  }
  auto file = reader_(fd);
  // Remembered only if the file did not change while it was read.
  if (!file || keyOf(token, fd) != key) return file;
  port::MutexLock lock(mutex_);
  std::erase_if(entries_,
                [&](const Entry& entry) { return entry.key == *key; });
  if (entries_.size() >= capacity_) entries_.pop_front();
  entries_.push_back(Entry{*key, *file});
  return file;
}

}  // namespace quendle::security
