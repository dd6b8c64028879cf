// A narrow client of PackageKit (org.freedesktop.PackageKit on the system
// bus, or on the bus DBUS_SYSTEM_BUS_ADDRESS names): one transaction at a
// time, each created, given the hints locale=C and interactive=false, sent
// one call, and followed until its Finished signal.
//
// Only PackageKit's word counts. Every user of the system bus may send
// signals, and anyone may learn a transaction's path, so a transaction is
// followed only from the unique bus name that answered CreateTransaction:
// every signal match names it, every signal is checked against it again as
// it comes, properties are read from it and calls go to it. If another
// process takes PackageKit's name meanwhile, the transaction is lost.
//
// Threading: a Client belongs to one thread; run() blocks that thread until
// the transaction finishes. The one thing another thread may do is flip the
// Control it passed to run(): its calls are thread-safe.
#ifndef QUENDLE_PLATFORM_PACKAGEKIT_PACKAGEKIT_H_
#define QUENDLE_PLATFORM_PACKAGEKIT_PACKAGEKIT_H_

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/port/mutex.h"
#include "platform/port/thread_annotations.h"

namespace quendle::packagekit {

// PackageKit's own numbers, for the values this client reads.
namespace filter {
inline constexpr std::uint64_t kNone = 1ull << 1;
inline constexpr std::uint64_t kInstalled = 1ull << 2;
inline constexpr std::uint64_t kNotInstalled = 1ull << 3;
}  // namespace filter
// Transaction flag: install only packages from trusted (signed) sources.
inline constexpr std::uint64_t kOnlyTrusted = 1ull << 1;

enum class Status : std::uint32_t {
  unknown = 0,
  wait = 1,
  setup = 2,
  running = 3,
  query = 4,
  refreshCache = 7,
  download = 8,
  install = 9,
  update = 10,
  cleanup = 11,
  depResolve = 13,
  sigCheck = 14,
  testCommit = 15,
  commit = 16,
  finished = 18,
  cancel = 19,
  downloadRepository = 20,
  downloadPackagelist = 21,
  loadingCache = 27,
  waitingForLock = 30,
  waitingForAuth = 31,
  runHook = 36,
};

enum class Exit : std::uint32_t {
  unknown = 0,
  success = 1,
  failed = 2,
  cancelled = 3,
  keyRequired = 4,
  eulaRequired = 5,
  killed = 6,
  mediaChangeRequired = 7,
  needUntrusted = 8,
  cancelledPriority = 9,
  skipTransaction = 10,
  repairRequired = 11,
};

// The info of a Package signal (its low 16 bits; the high 16 bits are the
// update's severity).
enum class Info : std::uint32_t {
  unknown = 0,
  installed = 1,
  available = 2,
  low = 3,
  enhancement = 4,
  normal = 5,
  bugfix = 6,
  important = 7,
  security = 8,
  blocked = 9,
  downloading = 10,
  updating = 11,
  installing = 12,
  removing = 13,
  cleanup = 14,
  obsoleting = 15,
  finished = 18,
  reinstalling = 19,
  downgrading = 20,
  preparing = 21,
  decompressing = 22,
  untrusted = 23,
  trusted = 24,
};

// A package id, "name;version;arch;data".
struct PackageId {
  std::string name;
  std::string version;
  std::string arch;
  std::string data;

  // Nothing unless there are exactly four parts and a name.
  static std::optional<PackageId> Parse(const std::string& text);
  std::string text() const;
  friend bool operator==(const PackageId&, const PackageId&) = default;
};

struct Package {
  Info info = Info::unknown;
  std::uint32_t severity = 0;  // the high 16 bits of the signal's info
  std::string id;
  std::string summary;
  friend bool operator==(const Package&, const Package&) = default;
};

struct ErrorCode {
  std::uint32_t code = 0;  // PackageKit's error enum
  std::string details;
};

// The calls a transaction can carry.
struct RefreshCache {
  bool force = false;
};
struct Resolve {
  std::uint64_t filter = filter::kNone;
  std::vector<std::string> names;
};
struct GetUpdates {
  std::uint64_t filter = filter::kNone;
};
struct UpdatePackages {
  std::uint64_t flags = kOnlyTrusted;
  std::vector<std::string> ids;
};
struct InstallPackages {
  std::uint64_t flags = kOnlyTrusted;
  std::vector<std::string> ids;
};
using Call = std::variant<RefreshCache, Resolve, GetUpdates, UpdatePackages,
                          InstallPackages>;

// What a finished transaction reported.
struct Result {
  Exit exit = Exit::unknown;
  bool timedOut = false;  // cancelled here at its deadline
  std::uint32_t runtimeMs = 0;
  std::vector<Package> packages;
  std::vector<ErrorCode> errors;
};

// The transaction's properties as they last changed.
struct Progress {
  Status status = Status::unknown;
  std::uint32_t percentage = 101;  // 101: not known
  bool allowCancel = false;
  std::optional<std::uint64_t> downloadSizeRemaining;
  // The first DownloadSizeRemaining above zero: the whole download.
  std::optional<std::uint64_t> downloadSizeTotal;
};

// Lets another thread cancel a running transaction. Thread-safe.
class Control {
 public:
  // Asks the transaction's thread to send Cancel and waits up to `wait` for
  // it: true when Cancel was sent while PackageKit allowed it and was not
  // forbidden here, and PackageKit took it. A false answer leaves nothing
  // pending. Sent or not, only the transaction's end tells what it did.
  bool requestCancel(std::chrono::nanoseconds wait) LOCKS_EXCLUDED(mutex_);
  // No Cancel is sent from now on (for instance once installing begins,
  // which a cancel would leave half done), and no deadline ends the wait.
  void forbidCancel() LOCKS_EXCLUDED(mutex_);

  // For the client's loop: whether a request waits, and the answer to it.
  bool cancelPending() LOCKS_EXCLUDED(mutex_);
  bool cancelForbidden() LOCKS_EXCLUDED(mutex_);
  void answerCancel(bool sent) LOCKS_EXCLUDED(mutex_);

 private:
  port::Mutex mutex_;
  port::CondVar answered_;
  bool pending_ GUARDED_BY(mutex_) = false;
  bool forbidden_ GUARDED_BY(mutex_) = false;
  std::optional<bool> answer_ GUARDED_BY(mutex_);
};

// How long run() follows a transaction: at `at`, unless its Control has
// forbidden cancelling, it sends Cancel (when PackageKit allows it) and
// waits `grace` more for the end; then it gives up (Failure::timedOut).
struct Deadline {
  std::chrono::steady_clock::time_point at =
      std::chrono::steady_clock::time_point::max();
  std::chrono::nanoseconds grace{0};
};

struct Failure {
  enum class Kind {
    unavailable,  // no bus, or no PackageKit on it
    refused,      // PackageKit refused a call
    lost,         // PackageKit went away before the transaction finished
    timedOut,     // the transaction outlived its deadline
  };
  Kind kind;
  std::string message;
};

class Client {
 public:
  // Connects to the system bus; fails (unavailable) when there is none.
  // A bus without PackageKit fails each run() as unavailable.
  static std::expected<std::unique_ptr<Client>, Failure> Connect();

  virtual ~Client() = default;

  // Runs one transaction to its Finished signal, or to its deadline.
  // `onProgress` sees every change of the transaction's properties;
  // `control`, when given, lets another thread cancel it. A transaction
  // cancelled at its deadline that still finishes in its grace time ends
  // normally, with `timedOut` set.
  virtual std::expected<Result, Failure> run(
      const Call& call, const std::function<void(const Progress&)>& onProgress,
      Control* control, const Deadline& deadline) = 0;
};

}  // namespace quendle::packagekit

#endif  // QUENDLE_PLATFORM_PACKAGEKIT_PACKAGEKIT_H_
