#include "platform/log/log.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/log/log_test_helper.h"
#include "platform/port/mutex.h"
#include "platform/port/thread_annotations.h"

namespace quendle::log {
namespace {

constexpr std::string_view kPrivatePlaceholder = "%@";
constexpr std::string_view kPublicPlaceholder = "%{public}@";
constexpr std::string_view kRedacted = "<private>";

// The sink that tests install, if any.
struct Sink {
  port::Mutex mutex;
  std::shared_ptr<LogSink> installed GUARDED_BY(mutex);
};

Sink& InstalledSink() {
  static Sink sink;
  return sink;
}

std::atomic<bool> to_standard_error{false};

// Whether standard error is the stream that JOURNAL_STREAM ("DEVICE:INODE")
// names. A program started from a service's shell with its standard error
// sent elsewhere inherits the variable but not the stream.
bool StandardErrorIsJournal() {
  const char* named = std::getenv("JOURNAL_STREAM");
  if (named == nullptr) return false;
  unsigned long long device = 0, inode = 0;
  char end = 0;
  if (std::sscanf(named, "%llu:%llu%c", &device, &inode, &end) != 2) {
    return false;
  }
  struct stat info;
  return fstat(STDERR_FILENO, &info) == 0 && info.st_dev == device &&
         info.st_ino == inode;
}

// Whether the system log's socket exists. Where it does not, the C library
// would make a socket and try to connect it again for every line; the
// socket's file is looked for at most once every few seconds instead.
// Where it does, the C library keeps its connection open.
bool SystemLogPresent() {
  constexpr std::int64_t kRecheckNanoseconds = 5'000'000'000;
  static std::atomic<std::int64_t> next_check{0};
  static std::atomic<bool> present{true};
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::steady_clock::now().time_since_epoch())
          .count();
  std::int64_t due = next_check.load(std::memory_order_relaxed);
  if (now >= due &&
      next_check.compare_exchange_strong(due, now + kRecheckNanoseconds,
                                         std::memory_order_relaxed)) {
    present.store(access("/dev/log", F_OK) == 0, std::memory_order_relaxed);
  }
  return present.load(std::memory_order_relaxed);
}

void WriteToSystemLog(std::string_view format,
                      std::span<const std::string> arguments) {
  const std::string line = RenderForSystemLog(format, arguments);
  if (to_standard_error.load(std::memory_order_relaxed)) {
    // The journal reads a "<5>" prefix as the notice level. One write per
    // line, so that lines of different threads do not mix.
    const std::string entry = "<5>" + line + "\n";
    [[maybe_unused]] const ssize_t written =
        write(STDERR_FILENO, entry.data(), entry.size());
    return;
  }
  // syslog opens its connection on first use, so a process that never logs
  // never pays for it.
  if (SystemLogPresent()) syslog(LOG_USER | LOG_NOTICE, "%s", line.c_str());
}

}  // namespace

std::string RenderForSystemLog(std::string_view format,
                               std::span<const std::string> arguments) {
  std::string line;
  line.reserve(format.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size();) {
    const std::string_view rest = format.substr(i);
    if (rest.starts_with("%%")) {
      line.push_back('%');
      i += 2;
    } else if (rest.starts_with(kPublicPlaceholder)) {
      if (next < arguments.size()) {
        line.append(arguments[next]);
      } else {
        line.append(kRedacted);
      }
      ++next;
      i += kPublicPlaceholder.size();
    } else if (rest.starts_with(kPrivatePlaceholder)) {
      line.append(kRedacted);
      ++next;
      i += kPrivatePlaceholder.size();
    } else {
      line.push_back(format[i]);
      ++i;
    }
  }
  return line;
}

void Start(const char* identity, JournalStream journal) {
  // No LOG_NDELAY: the connection is still made on the first line only.
  openlog(identity, LOG_PID, LOG_USER);
  to_standard_error.store(
      journal == JournalStream::preferred && StandardErrorIsJournal(),
      std::memory_order_relaxed);
}

void Log(std::string_view format,
         std::initializer_list<std::string_view> arguments) {
  const std::vector<std::string> texts(arguments.begin(), arguments.end());
  std::shared_ptr<LogSink> sink;
  {
    Sink& installed = InstalledSink();
    port::MutexLock lock(installed.mutex);
    sink = installed.installed;
  }
  if (sink) {
    sink->write(format, texts);
  } else {
    WriteToSystemLog(format, texts);
  }
}

std::shared_ptr<LogSink> LogTestHelper::SetSink(std::shared_ptr<LogSink> sink) {
  Sink& installed = InstalledSink();
  port::MutexLock lock(installed.mutex);
  std::shared_ptr<LogSink> previous = std::move(installed.installed);
  installed.installed = std::move(sink);
  return previous;
}

}  // namespace quendle::log
