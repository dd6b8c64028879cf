#include "packagekit_updater.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <utility>

#include "debian_version.h"
#include "platform/dpkg/dpkg_status.h"
#include "platform/dpkg/repository.h"
#include "platform/foundation/utf8.h"
#include "platform/port/mutex.h"
#include "pong.h"
#include "release_version.h"
#include "start_request.h"

namespace quendle::agent {
namespace {

using foundation::Value;
namespace pk = packagekit;
using Clock = std::chrono::steady_clock;

// Progress frames of a download are sent when the percentage has moved on
// by this much, so that a job's frames stay well inside one batch.
constexpr std::uint32_t kPercentStep = 5;
// How long package lists refreshed by this agent count as current for an
// update.
constexpr std::chrono::minutes kListsFresh{10};
// How much of PackageKit's own words an error message carries.
constexpr std::size_t kDetailBytes = 200;
// PackageKit's error enum, for the errors that have a code of our own.
enum PackageKitError : std::uint32_t {
  kNoNetwork = 2,
  kGpgFailure = 5,
  kPackageNotInstalled = 7,
  kPackageDownloadFailed = 10,
  kTransactionCancelled = 17,
  kNoCache = 18,
  kCannotGetLock = 26,
  kNoPackagesToUpdate = 27,
  kBadGpgSignature = 30,
  kMissingGpgSignature = 31,
  kRepoNotAvailable = 37,
  kInvalidPackageFile = 38,
  kPackageCorrupt = 40,
  kNoMoreMirrorsToTry = 43,
  kCannotFetchSources = 64,
  kNotAuthorized = 48,
  kUpdateNotFound = 49,
  kCannotUpdateRepoUnsigned = 51,
};

Value Progress(const char* stage) {
  return Value::Object({{"type", "progress"}, {"stage", stage}});
}

// PackageKit's own words, kept short and cut where a character begins, so
// that the message stays UTF-8: they follow our message.
std::string Detail(const std::string& text) {
  std::string detail(foundation::PrefixUTF8(text, kDetailBytes));
  std::replace(detail.begin(), detail.end(), '\n', ' ');
  return detail.empty() ? "" : " (" + detail + ")";
}

bool Mentions(const std::string& text, std::string_view what) {
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return lower.find(what) != std::string::npos;
}

Value Unavailable(const pk::Failure& failure) {
  return ErrorFrame("PACKAGEKIT_UNAVAILABLE",
                    "the system's package service (PackageKit) is not "
                    "available: " +
                        failure.message,
                    true);
}

Value TimedOut() {
  return ErrorFrame("TIMED_OUT",
                    "the package service did not finish in time; it was "
                    "cancelled before installing anything",
                    true);
}

Value Cancelled() {
  return ErrorFrame("CANCELLED", "the job was cancelled; nothing was installed",
                    true);
}

// One error frame for a transaction that did not succeed.
Value ErrorOf(const pk::Result& result) {
  if (result.timedOut) return TimedOut();
  const pk::ErrorCode error =
      result.errors.empty() ? pk::ErrorCode{} : result.errors.front();
  const std::string detail = Detail(error.details);
  switch (error.code) {
    case kNotAuthorized:
      return ErrorFrame("NOT_AUTHORIZED",
                        "this user may not install the app's updates; join "
                        "the updater group to allow it" +
                            detail,
                        false);
    case kPackageNotInstalled:
      return ErrorFrame("PACKAGE_NOT_INSTALLED",
                        "the app's package is not installed" + detail, false);
    case kCannotGetLock:
      return ErrorFrame("UPDATER_BUSY",
                        "another program is installing packages" + detail,
                        true);
    case kNoPackagesToUpdate:
    case kUpdateNotFound:
      return ErrorFrame("NO_UPDATE", "nothing newer is available" + detail,
                        false);
    case kTransactionCancelled:
      return ErrorFrame("CANCELLED",
                        "the package service cancelled the request" + detail,
                        true);
    case kGpgFailure:
    case kBadGpgSignature:
    case kMissingGpgSignature:
    case kInvalidPackageFile:
    case kPackageCorrupt:
      return ErrorFrame("HASH_MISMATCH",
                        "the downloaded package failed its check" + detail,
                        true);
    case kCannotUpdateRepoUnsigned:
      return ErrorFrame(
          "UNTRUSTED_PACKAGE",
          "the update does not come from a trusted source" + detail, false);
    case kNoNetwork:
    case kPackageDownloadFailed:
    case kRepoNotAvailable:
    case kNoMoreMirrorsToTry:
    case kNoCache:
    case kCannotFetchSources:
      // apt reports a damaged download as a failed one.
      if (Mentions(error.details, "hash sum mismatch") ||
          Mentions(error.details, "hashes")) {
        return ErrorFrame("HASH_MISMATCH",
                          "the downloaded package failed its check" + detail,
                          true);
      }
      return ErrorFrame("DOWNLOAD_FAILED",
                        "the repository could not be reached or the download "
                        "failed" +
                            detail,
                        true);
    default:
      break;
  }
  if (result.exit == pk::Exit::cancelled ||
      result.exit == pk::Exit::cancelledPriority) {
    return ErrorFrame("CANCELLED", "the package service cancelled the request",
                      true);
  }
  if (result.exit == pk::Exit::needUntrusted) {
    return ErrorFrame("UNTRUSTED_PACKAGE",
                      "the update does not come from a trusted source", false);
  }
  return ErrorFrame(
      "UPDATE_FAILED",
      "the package service could not complete the request" + detail, true);
}

Value FrameOf(const pk::Failure& failure) {
  switch (failure.kind) {
    case pk::Failure::Kind::refused:
      return ErrorFrame(
          "UPDATE_FAILED",
          "the package service refused the request" + Detail(failure.message),
          true);
    case pk::Failure::Kind::timedOut:
      return ErrorFrame("TIMED_OUT",
                        "the package service did not finish in time, nor stop "
                        "when cancelled",
                        true);
    default:
      return Unavailable(failure);
  }
}

bool Installs(pk::Status status) {
  return status == pk::Status::install || status == pk::Status::update ||
         status == pk::Status::commit || status == pk::Status::testCommit ||
         status == pk::Status::cleanup || status == pk::Status::runHook;
}

// How a job's install ended, as the query after it shows.
enum class Outcome { unchanged, installed, other };

// Where a job is, for cancel(): before its install, finishing a package an
// earlier install left unpacked, installing, or ended with every frame
// handed over.
enum class Phase { querying, recovering, installing, settled };

// The state of one job that cancel(), the worker and the agent's queue
// share.
struct Run {
  port::Mutex mutex;
  port::CondVar changed;
  Phase phase GUARDED_BY(mutex) = Phase::querying;
  bool stopped GUARDED_BY(mutex) = false;  // cancelled before installing
  Outcome outcome GUARDED_BY(mutex) = Outcome::unchanged;
  // Frames not yet in the store: the agent's queue takes them in order.
  std::deque<Value> pending GUARDED_BY(mutex);
  pk::Control control;
};

// One job, on the worker queue, from its first query to its last frame.
class Job {
 public:
  Job(const std::vector<std::string>& packages, const std::string& hostPackage,
      const PackageKitUpdater::Times& times,
      const PackageKitUpdater::FindMirror& findMirror,
      const PackageKitUpdater::FindInterrupted& findInterrupted, bool update,
      std::optional<std::string> currentVersion,
      std::optional<std::string> expectedVersion, Run& run,
      std::optional<Clock::time_point>& lastRefresh,
      std::function<void(Value)> emit)
      : packages_(packages),
        hostPackage_(hostPackage),
        times_(times),
        findMirror_(findMirror),
        findInterrupted_(findInterrupted),
        update_(update),
        currentVersion_(std::move(currentVersion)),
        expectedVersion_(std::move(expectedVersion)),
        run_(run),
        lastRefresh_(lastRefresh),
        emit_(std::move(emit)) {}

  void perform(const PackageKitUpdater::Connect& connect) {
    emit_(Progress("checking"));
    auto client = connect();
    if (!client) {
      emit_(Unavailable(client.error()));
      return;
    }
    client_ = std::move(*client);
    auto outcome = update_ ? updateSteps() : checkSteps();
    if (!outcome) emit_(std::move(outcome.error()));
  }

 private:
  using Ids = std::map<std::string, pk::PackageId>;  // by package name

  pk::Deadline deadline() const {
    return {Clock::now() + times_.transactionLimit, times_.cancelGrace};
  }

  // A transaction that must succeed: a failure, a cancel (by anyone) or a
  // time-out is the job's error frame.
  std::expected<pk::Result, Value> transact(
      const pk::Call& call,
      const std::function<void(const pk::Progress&)>& onProgress = {},
      pk::Control* control = nullptr) {
    auto result = client_->run(call, onProgress, control, deadline());
    if (!result) return std::unexpected(FrameOf(result.error()));
    if (result->exit != pk::Exit::success) {
      return std::unexpected(ErrorOf(*result));
    }
    return std::move(*result);
  }

  // Our packages among those of a result, with `info` when given; of a
  // package offered twice, the newer.
  Ids Ours(const std::vector<pk::Package>& packages,
           std::optional<pk::Info> info) const {
    Ids ids;
    for (const pk::Package& package : packages) {
      if (info && package.info != *info) continue;
      auto id = pk::PackageId::Parse(package.id);
      if (!id || !ParseDebianVersion(id->version)) continue;
      if (std::find(packages_.begin(), packages_.end(), id->name) ==
          packages_.end()) {
        continue;
      }
      auto [it, added] = ids.try_emplace(id->name, *id);
      if (!added && Newer(id->version, it->second.version)) it->second = *id;
    }
    return ids;
  }

  static bool Newer(const std::string& a, const std::string& b) {
    return CompareDebianVersions(*ParseDebianVersion(a),
                                 *ParseDebianVersion(b)) > 0;
  }

  std::expected<Ids, Value> installed() {
    auto result = transact(pk::Resolve{pk::filter::kInstalled, packages_});
    if (!result) return std::unexpected(std::move(result.error()));
    return Ours(result->packages, pk::Info::installed);
  }

  // Refreshes the lists and finds what is installed and what is newer.
  std::expected<void, Value> query() {
    // A check always asks the repositories; an update trusts lists this
    // agent refreshed a moment ago (the extension checks, then updates).
    const auto now = Clock::now();
    if (!update_ || !lastRefresh_ || now - *lastRefresh_ > kListsFresh) {
      // A user who may not refresh the lists still learns what the current
      // ones say; installing is authorised on its own.
      auto refreshed = transact(pk::RefreshCache{false});
      if (refreshed) {
        lastRefresh_ = now;
      } else if (*refreshed.error().find("code") != Value("NOT_AUTHORIZED")) {
        return std::unexpected(std::move(refreshed.error()));
      }
    }
    auto found = installed();
    if (!found) return std::unexpected(std::move(found.error()));
    installed_ = std::move(*found);
    if (auto recovered = recover(); !recovered) return recovered;
    if (!installed_.contains(app())) {
      return std::unexpected(ErrorFrame(
          "PACKAGE_NOT_INSTALLED",
          "the app's package " + app() + " is not installed", false));
    }
    auto updates = transact(pk::GetUpdates{pk::filter::kNone});
    if (!updates) return std::unexpected(std::move(updates.error()));
    // Only what PackageKit offers as an update of an installed package,
    // for its installed architecture, and newer than it: the agent never
    // installs anything new, and never goes back.
    for (auto& [name, id] : Ours(updates->packages, std::nullopt)) {
      auto have = installed_.find(name);
      if (have != installed_.end() && have->second.arch == id.arch &&
          Newer(id.version, have->second.version)) {
        updates_.insert_or_assign(name, id);
      }
    }
    return {};
  }

  // An update of ours that was cut short (the agent or PackageKit stopped
  // while dpkg worked) leaves a package unpacked but not configured, which
  // PackageKit then lists as not installed. Installing that same version
  // again finishes it.
  std::expected<void, Value> recover() {
    std::vector<std::string> ids;
    for (const std::string& name : packages_) {
      if (installed_.contains(name)) continue;
      auto version = findInterrupted_(name);
      if (!version) continue;
      auto offered = transact(pk::Resolve{pk::filter::kNone, {name}});
      if (!offered) return std::unexpected(std::move(offered.error()));
      for (const pk::Package& package : offered->packages) {
        auto id = pk::PackageId::Parse(package.id);
        if (id && id->name == name && id->version == *version) {
          ids.push_back(id->text());
          break;
        }
      }
    }
    if (ids.empty()) return {};
    {
      port::MutexLock lock(run_.mutex);
      // A cancel during the look-up ended the job: nothing is installed.
      if (run_.stopped) return std::unexpected(Cancelled());
      run_.phase = Phase::recovering;
    }
    // Once dpkg works again, it finishes.
    pk::Control control;
    auto result = transact(
        pk::InstallPackages{pk::kOnlyTrusted, ids},
        [&control](const pk::Progress& p) {
          if (Installs(p.status)) control.forbidCancel();
        },
        &control);
    {
      port::MutexLock lock(run_.mutex);
      run_.phase = Phase::querying;
    }
    if (!result) return std::unexpected(std::move(result.error()));
    auto now = installed();
    if (!now) return std::unexpected(std::move(now.error()));
    installed_ = std::move(*now);
    recovered_ = true;
    return {};
  }

  const std::string& app() const { return packages_.front(); }

  const std::string& installedVersion() const {
    return installed_.at(app()).version;
  }
  const std::string& latestVersion() const {
    auto update = updates_.find(app());
    return update == updates_.end() ? installedVersion()
                                    : update->second.version;
  }

  // `version` of `package` as a release version, or the job's error.
  std::expected<std::string, Value> release(const std::string& package,
                                            const std::string& version) const {
    auto mapped = ToReleaseVersion(version);
    if (!mapped) {
      return std::unexpected(
          ErrorFrame("VERSION_NOT_EXPRESSIBLE",
                     "the version " + version + " of " + package +
                         " cannot be sent as a release version: " +
                         std::string(mapped.error()),
                     false));
    }
    return mapped->string();
  }

  std::expected<void, Value> checkSteps() {
    if (auto queried = query(); !queried) return queried;
    auto installed = release(app(), installedVersion());
    if (!installed) return std::unexpected(std::move(installed.error()));
    auto latest = release(app(), latestVersion());
    if (!latest) return std::unexpected(std::move(latest.error()));
    emit_(Value::Object({{"type", "check"},
                         {"target", "safari"},
                         {"hasUpdate", !updates_.empty()},
                         {"recovered", recovered_},
                         {"installedVersion", *installed},
                         {"latestVersion", *latest}}));
    return {};
  }

  std::expected<void, Value> updateSteps() {
    if (auto queried = query(); !queried) return queried;
    auto from = release(app(), installedVersion());
    if (!from) return std::unexpected(std::move(from.error()));
    if (currentVersion_ && *currentVersion_ != *from) {
      return std::unexpected(ErrorFrame(
          "VERSION_MISMATCH",
          "the installed version is " + *from + ", not " + *currentVersion_,
          false));
    }
    if (updates_.empty()) {
      return std::unexpected(ErrorFrame(
          "NO_UPDATE", "nothing newer than " + *from + " is available", false));
    }
    auto to = release(app(), latestVersion());
    if (!to) return std::unexpected(std::move(to.error()));
    if (expectedVersion_ && *expectedVersion_ != *to) {
      return std::unexpected(ErrorFrame(
          "VERSION_MISMATCH",
          "the update would install " + *to + ", not " + *expectedVersion_,
          false));
    }

    std::vector<std::string> ids;
    for (const auto& [name, id] : updates_) ids.push_back(id.text());
    // The mirror is where the app's update (or the first one) comes from.
    const pk::PackageId& lead = updates_.contains(app())
                                    ? updates_.at(app())
                                    : updates_.begin()->second;
    mirror_ = findMirror_(lead.name, lead.version);

    {
      port::MutexLock lock(run_.mutex);
      if (run_.stopped) return {};
      run_.phase = Phase::installing;
    }
    auto result = client_->run(
        pk::UpdatePackages{pk::kOnlyTrusted, ids},
        [this](const pk::Progress& p) { onProgress(p); }, &run_.control,
        deadline());
    // Whatever PackageKit said, what is installed now decides.
    auto now = installed();
    Outcome outcome = Outcome::other;
    std::optional<Value> error;
    if (now) {
      auto at = [&](const std::map<std::string, pk::PackageId>& wanted) {
        return std::ranges::all_of(wanted, [&](const auto& entry) {
          auto have = now->find(entry.first);
          return have != now->end() &&
                 have->second.version == entry.second.version;
        });
      };
      if (at(updates_)) {
        outcome = Outcome::installed;
      } else if (at(installed_)) {
        outcome = Outcome::unchanged;
      }
    }
    if (outcome == Outcome::installed) {
      finishStages();
      emit_(Value::Object(
          {{"type", "done"},
           {"target", "safari"},
           {"fromVersion", *from},
           {"toVersion", *to},
           {"reloadRecommended", updates_.contains(hostPackage_)}}));
    } else if (!result) {
      error = FrameOf(result.error());
    } else if (result->exit == pk::Exit::success) {
      error = !now ? std::move(now.error())
                   : ErrorFrame("UPDATE_INCOMPLETE",
                                "the package service finished, but " +
                                    lead.name + " is not at " + lead.version,
                                true);
    } else if (outcome == Outcome::unchanged &&
               result->exit == pk::Exit::cancelled) {
      error = result->timedOut ? TimedOut() : Cancelled();
    } else {
      error = ErrorOf(*result);
      if (outcome == Outcome::other && now) {
        error = ErrorFrame("UPDATE_INCOMPLETE",
                           "the installation stopped part way: " +
                               *(*error).find("message")->stringValue(),
                           true);
      }
    }
    if (error) emit_(std::move(*error));
    port::MutexLock lock(run_.mutex);
    run_.outcome = outcome;
    return {};
  }

  void onProgress(const pk::Progress& progress) {
    if (progress.status == pk::Status::download) {
      // The first remaining size is the whole download.
      total_ = progress.downloadSizeTotal.value_or(0);
      const std::uint64_t remaining =
          std::min(total_, progress.downloadSizeRemaining.value_or(total_));
      // PackageKit's own percentage stops at 95 and is stale when the
      // download starts; the bytes tell.
      const auto percent = static_cast<std::uint32_t>(
          total_ == 0 ? 0 : (total_ - remaining) * 100 / total_);
      // With every byte in, dpkg may start at any moment.
      if (total_ > 0 && remaining == 0) run_.control.forbidCancel();
      if (!downloading_ || percent >= percent_.value_or(0) + kPercentStep) {
        emitDownloading(percent, total_ - remaining);
      }
      downloading_ = true;
      return;
    }
    const bool installs = Installs(progress.status);
    if (downloading_ || installs) {
      // From here on a cancel would leave dpkg's work half done.
      run_.control.forbidCancel();
    }
    if (downloading_ && !verifying_) {
      // The download is complete, and checked, once PackageKit moves on.
      if (percent_ != 100u) emitDownloading(100, total_);
      verifying_ = true;
      emit_(Progress("verifying"));
    }
    if (installs) finishStages();
  }

  // Sends the stages not sent yet, up to "installing".
  void finishStages() {
    if (!verifying_) {
      verifying_ = true;
      emit_(Progress("verifying"));
    }
    if (!installing_) {
      installing_ = true;
      emit_(Progress("installing"));
    }
  }

  void emitDownloading(std::uint32_t percent, std::uint64_t received) {
    percent_ = percent;
    foundation::Dictionary frame{
        {"type", "progress"},
        {"stage", "downloading"},
        {"percent", static_cast<std::int64_t>(percent)},
        {"receivedBytes", static_cast<std::int64_t>(received)},
        {"totalBytes", static_cast<std::int64_t>(total_)}};
    if (mirror_) frame["mirror"] = *mirror_;
    emit_(Value(std::move(frame)));
  }

  const std::vector<std::string>& packages_;
  const std::string& hostPackage_;
  const PackageKitUpdater::Times& times_;
  const PackageKitUpdater::FindMirror& findMirror_;
  const PackageKitUpdater::FindInterrupted& findInterrupted_;
  const bool update_;
  const std::optional<std::string> currentVersion_;
  const std::optional<std::string> expectedVersion_;
  Run& run_;
  std::optional<Clock::time_point>& lastRefresh_;
  const std::function<void(Value)> emit_;
  std::unique_ptr<pk::Client> client_;
  Ids installed_;
  Ids updates_;
  std::optional<std::string> mirror_;
  bool recovered_ = false;
  bool downloading_ = false;
  bool verifying_ = false;
  bool installing_ = false;
  std::optional<std::uint32_t> percent_;
  std::uint64_t total_ = 0;
};

Value CancelReply(const std::string& handle, bool cancelled, bool finished,
                  std::optional<std::string> reason = std::nullopt) {
  foundation::Dictionary reply{{"type", "cancelled"},
                               {"job", handle},
                               {"cancelled", cancelled},
                               {"finished", finished}};
  if (reason) reply["reason"] = *reason;
  return Value(std::move(reply));
}

}  // namespace

struct PackageKitUpdater::Shared {
  explicit Shared(std::chrono::nanoseconds retention) : store(retention) {}

  // Moves the job's frames that the worker has sent into the store, in
  // order; a job that was cancelled or forgotten takes no more.
  void flush(const std::string& handle) {
    auto run = runs.find(handle);
    if (run == runs.end()) return;
    std::deque<Value> frames;
    {
      port::MutexLock lock(run->second->mutex);
      frames.swap(run->second->pending);
    }
    JobStore::Job* job = store.get(handle);
    for (Value& frame : frames) {
      if (job != nullptr && !job->finished) store.emit(*job, std::move(frame));
    }
  }

  // Ends the job: its frames so far, then nothing more.
  void end(const std::string& handle) {
    flush(handle);
    runs.erase(handle);
    JobStore::Job* job = store.get(handle);
    if (job != nullptr && !job->finished) store.finish(*job);
  }

  JobStore store;
  std::map<std::string, std::shared_ptr<Run>> runs;  // of running jobs
};

PackageKitUpdater::PackageKitUpdater(
    dispatch::QueueRef queue, std::vector<std::string> packages,
    std::string hostPackage, std::chrono::nanoseconds retention, Times times,
    Connect connect, FindMirror findMirror, FindInterrupted findInterrupted)
    : queue_(std::move(queue)),
      worker_(dispatch::CreateSerialQueue(queue_->label() + ".packagekit",
                                          dispatch::QualityOfService::utility)),
      packages_(std::move(packages)),
      hostPackage_(std::move(hostPackage)),
      times_(times),
      connect_(std::move(connect)),
      findMirror_(findMirror ? std::move(findMirror) : dpkg::RepositoryHost),
      findInterrupted_(findInterrupted ? std::move(findInterrupted)
                                       : dpkg::InterruptedVersion),
      shared_(std::make_shared<Shared>(retention)) {}

PackageKitUpdater::~PackageKitUpdater() = default;

std::chrono::steady_clock::time_point PackageKitUpdater::holdsUntil() const {
  return shared_->store.holdsUntil();
}

bool PackageKitUpdater::busy() const { return shared_->store.running(); }

Value PackageKitUpdater::saveJobs() const {
  // A running job's transaction belongs to this process, so jobs are handed
  // on only once none runs (busy() says when).
  return shared_->store.save();
}

bool PackageKitUpdater::restoreJobs(const Value& saved) {
  return shared_->store.restore(saved);
}

Answer PackageKitUpdater::answer(const xpc::ObjectRef& request) {
  shared_->store.forgetExpired();
  const char* kind = xpc::DictionaryGetString(request, "kind");
  const std::string_view k = kind ? kind : "";
  if (k == "ping") return Answer::Json(Pong(kPackageRelease->text()));
  if (k == "start") return Answer::Json(start(request));
  if (k == "poll") return Answer::Json(shared_->store.poll(request));
  if (k == "cancel") return Answer::Json(cancel(request));
  return Answer::Json(
      ErrorFrame("INVALID_REQUEST", "unknown request kind", false));
}

Value PackageKitUpdater::start(const xpc::ObjectRef& request) {
  auto read = ReadStartRequest(request);
  if (!read) return read.error();
  const bool update = read->update;
  auto current = std::move(read->currentVersion);
  auto expected = std::move(read->expectedVersion);
  auto handle = shared_->store.open(read->profile);
  if (!handle) return handle.error();

  auto run = std::make_shared<Run>();
  shared_->runs[*handle] = run;
  std::weak_ptr<Shared> weak = shared_;
  dispatch::QueueRef queue = queue_;
  const std::string job_handle = *handle;
  auto emit = [weak, queue, job_handle, run](Value frame) {
    {
      port::MutexLock lock(run->mutex);
      run->pending.push_back(std::move(frame));
    }
    queue->async([weak, job_handle] {
      if (auto shared = weak.lock()) shared->flush(job_handle);
    });
  };
  worker_->async([this, weak, queue, job_handle, run, emit, update,
                  current = std::move(current),
                  expected = std::move(expected)]() mutable {
    if (weak.expired()) return;
    bool stopped = false;
    {
      port::MutexLock lock(run->mutex);
      stopped = run->stopped;
    }
    if (!stopped) {
      Job job(packages_, hostPackage_, times_, findMirror_, findInterrupted_,
              update, std::move(current), std::move(expected), *run,
              lastRefresh_, emit);
      job.perform(connect_);
    }
    {
      port::MutexLock lock(run->mutex);
      run->phase = Phase::settled;
    }
    run->changed.notifyAll();
    queue->async([weak, job_handle] {
      if (auto shared = weak.lock()) shared->end(job_handle);
    });
  });
  return Value::Object({{"type", "accepted"}, {"job", *handle}});
}

Value PackageKitUpdater::cancel(const xpc::ObjectRef& request) {
  std::string handle;
  auto found = shared_->store.find(request, handle);
  if (!found) return found.error();
  JobStore::Job& job = **found;
  auto entry = shared_->runs.find(handle);
  if (job.finished || entry == shared_->runs.end()) {
    return AlreadyFinished(handle);
  }
  std::shared_ptr<Run> run = entry->second;
  {
    port::MutexLock lock(run->mutex);
    switch (run->phase) {
      case Phase::querying:
        // Nothing is installed yet, and now nothing will be.
        run->stopped = true;
        lock.unlock();
        shared_->flush(handle);
        shared_->store.emit(job, Cancelled());
        shared_->end(handle);
        return CancelReply(handle, true, true);
      case Phase::recovering:
        return CancelReply(handle, false, false,
                           "the agent is finishing an installation that was "
                           "cut short");
      case Phase::settled:
        lock.unlock();
        shared_->end(handle);
        return AlreadyFinished(handle);
      case Phase::installing:
        break;
    }
  }
  // PackageKit allows cancelling while it downloads; once dpkg may run, a
  // cancel would leave the package broken, and PackageKit would still call
  // the transaction cancelled.
  if (!run->control.requestCancel(times_.cancelGrace)) {
    return CancelReply(handle, false, false,
                       "the installation can no longer be stopped");
  }
  // What the query after the end shows is the answer.
  Outcome outcome;
  {
    port::MutexLock lock(run->mutex);
    const auto until = Clock::now() + times_.cancelGrace;
    while (run->phase != Phase::settled &&
           run->changed.waitUntil(run->mutex, until)) {
    }
    if (run->phase != Phase::settled) {
      return CancelReply(handle, false, false,
                         "the package service has not stopped yet; the job's "
                         "last message will say how it ended");
    }
    outcome = run->outcome;
  }
  shared_->end(handle);
  switch (outcome) {
    case Outcome::unchanged:
      return CancelReply(handle, true, true);
    case Outcome::installed:
      return CancelReply(handle, false, true,
                         "the update had already been installed");
    case Outcome::other:
      break;
  }
  return CancelReply(handle, false, true,
                     "the installation had begun; the job's last message "
                     "says how it ended");
}

}  // namespace quendle::agent
