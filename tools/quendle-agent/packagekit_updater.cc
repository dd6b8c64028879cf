#include "packagekit_updater.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <set>
#include <utility>

#include "platform/dpkg/dpkg_status.h"
#include "platform/port/mutex.h"
#include "platform/port/thread_annotations.h"
#include "pong.h"
#include "start_request.h"
#include "wire/wire_validation.h"

namespace quendle::agent {
namespace {

using foundation::Value;
namespace pk = packagekit;

// Progress frames of a download are sent when the percentage has moved on
// by this much, so that a job's frames stay well inside one batch.
constexpr std::uint32_t kPercentStep = 5;
// How long package lists refreshed by this agent count as current for an
// update.
constexpr std::chrono::minutes kListsFresh{10};
// How long a cancel waits for the transaction's thread to send it.
constexpr std::chrono::milliseconds kCancelWait{2000};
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

// PackageKit's own words, kept short: they follow our message.
std::string Detail(const std::string& text) {
  std::string detail = text.substr(0, 200);
  std::replace(detail.begin(), detail.end(), '\n', ' ');
  return detail.empty() ? "" : " (" + detail + ")";
}

std::string Code(const Value& frame) {
  const Value* code = frame.find("code");
  return code && code->stringValue() ? *code->stringValue() : "";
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

// One error frame for a transaction that did not succeed.
Value ErrorOf(const pk::Result& result) {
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
      return ErrorFrame("CANCELLED", "the update was cancelled", true);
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
  if (result.exit == pk::Exit::needUntrusted) {
    return ErrorFrame("UNTRUSTED_PACKAGE",
                      "the update does not come from a trusted source", false);
  }
  return ErrorFrame(
      "UPDATE_FAILED",
      "the package service could not complete the request" + detail, true);
}

// The host of the first enabled repository with an address: PackageKit
// does not say which mirror a download comes from.
std::optional<std::string> MirrorOf(
    const std::vector<pk::Repository>& repositories) {
  for (const pk::Repository& repository : repositories) {
    if (!repository.enabled) continue;
    for (const std::string* text : {&repository.description, &repository.id}) {
      const std::size_t scheme = text->find("://");
      if (scheme == std::string::npos) continue;
      std::string host = text->substr(scheme + 3);
      host = host.substr(0, host.find_first_of("/ "));
      if (const std::size_t at = host.rfind('@'); at != std::string::npos) {
        host = host.substr(at + 1);
      }
      if (host.starts_with('[')) {
        host = host.substr(1, host.find(']') - 1);
      } else {
        host = host.substr(0, host.find(':'));
      }
      if (!host.empty()) return host;
    }
  }
  return std::nullopt;
}

// The state of one job that cancel() and the worker share.
struct Run {
  port::Mutex mutex;
  // Cancelled before its transaction started.
  bool stop GUARDED_BY(mutex) = false;
  // Its install transaction has started.
  bool installing GUARDED_BY(mutex) = false;
  pk::Control control;
};

// One job, on the worker queue, from its first query to its last frame.
class Job {
 public:
  Job(const std::vector<std::string>& packages, const std::string& hostPackage,
      bool update, std::optional<std::string> currentVersion,
      std::optional<std::string> expectedVersion, Run& run,
      std::optional<std::chrono::steady_clock::time_point>& lastRefresh,
      std::function<void(Value)> emit)
      : packages_(packages),
        hostPackage_(hostPackage),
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

  std::expected<pk::Result, Value> transact(
      const pk::Call& call,
      const std::function<void(const pk::Progress&)>& onProgress = {},
      pk::Control* control = nullptr) {
    auto result = client_->run(call, onProgress, control);
    if (!result) {
      if (result.error().kind == pk::Failure::Kind::refused) {
        return std::unexpected(
            ErrorFrame("UPDATE_FAILED",
                       "the package service refused the request" +
                           Detail(result.error().message),
                       true));
      }
      return std::unexpected(Unavailable(result.error()));
    }
    if (result->exit != pk::Exit::success &&
        result->exit != pk::Exit::cancelled) {
      return std::unexpected(ErrorOf(*result));
    }
    return std::move(*result);
  }

  // Our packages among those of a result, with `info` when given.
  Ids Ours(const std::vector<pk::Package>& packages,
           std::optional<pk::Info> info) const {
    Ids ids;
    for (const pk::Package& package : packages) {
      if (info && package.info != *info) continue;
      auto id = pk::PackageId::Parse(package.id);
      if (!id) continue;
      if (std::find(packages_.begin(), packages_.end(), id->name) ==
          packages_.end()) {
        continue;
      }
      ids.insert_or_assign(id->name, *id);
    }
    return ids;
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
    const auto now = std::chrono::steady_clock::now();
    if (!update_ || !lastRefresh_ || now - *lastRefresh_ > kListsFresh) {
      // A user who may not refresh the lists still learns what the current
      // ones say; installing is authorised on its own.
      auto refreshed = transact(pk::RefreshCache{false});
      if (refreshed) {
        lastRefresh_ = now;
      } else if (Code(refreshed.error()) != "NOT_AUTHORIZED") {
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
    // Only updates of installed packages, for the installed architecture:
    // the agent never installs anything new.
    for (auto& [name, id] : Ours(updates->packages, std::nullopt)) {
      auto have = installed_.find(name);
      if (have != installed_.end() && have->second.arch == id.arch &&
          have->second.version != id.version) {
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
      auto version = dpkg::InterruptedVersion(name);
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
    auto result =
        transact(pk::InstallPackages{pk::kOnlyTrusted, ids}, {}, nullptr);
    if (!result) return std::unexpected(std::move(result.error()));
    auto now = installed();
    if (!now) return std::unexpected(std::move(now.error()));
    installed_ = std::move(*now);
    recovered_ = true;
    return {};
  }

  const std::string& app() const { return packages_.front(); }

  std::string installedVersion() const { return installed_.at(app()).version; }
  std::string latestVersion() const {
    auto update = updates_.find(app());
    return update == updates_.end() ? installedVersion()
                                    : update->second.version;
  }

  std::expected<void, Value> checkSteps() {
    if (auto queried = query(); !queried) return queried;
    foundation::Dictionary frame{{"type", "check"},
                                 {"target", "safari"},
                                 {"hasUpdate", !updates_.empty()},
                                 {"recovered", recovered_}};
    // A version the bridge would refuse is left out rather than sent.
    if (auto version = ReleaseVersion(installedVersion())) {
      frame["installedVersion"] = *version;
    }
    if (auto version = ReleaseVersion(latestVersion())) {
      frame["latestVersion"] = *version;
    }
    emit_(Value(std::move(frame)));
    return {};
  }

  std::expected<void, Value> updateSteps() {
    if (auto queried = query(); !queried) return queried;
    const std::string from =
        ReleaseVersion(installedVersion()).value_or(installedVersion());
    if (currentVersion_ && *currentVersion_ != from) {
      return std::unexpected(ErrorFrame(
          "VERSION_MISMATCH",
          "the installed version is " + from + ", not " + *currentVersion_,
          false));
    }
    if (updates_.empty()) {
      return std::unexpected(ErrorFrame(
          "NO_UPDATE", "nothing newer than " + from + " is available", false));
    }
    const std::string to =
        ReleaseVersion(latestVersion()).value_or(latestVersion());
    if (expectedVersion_ && *expectedVersion_ != to) {
      return std::unexpected(ErrorFrame(
          "VERSION_MISMATCH",
          "the update would install " + to + ", not " + *expectedVersion_,
          false));
    }

    std::vector<std::string> ids;
    for (const auto& [name, id] : updates_) ids.push_back(id.text());
    if (auto repositories = transact(pk::GetRepoList{pk::filter::kNone})) {
      mirror_ = MirrorOf(repositories->repositories);
    }

    {
      port::MutexLock lock(run_.mutex);
      if (run_.stop) return {};
      run_.installing = true;
    }
    auto result = transact(
        pk::UpdatePackages{pk::kOnlyTrusted, ids},
        [this](const pk::Progress& p) { onProgress(p); }, &run_.control);
    // Whatever PackageKit said, what is installed now decides.
    auto now = installed();
    if (!result) return std::unexpected(std::move(result.error()));
    if (result->exit == pk::Exit::cancelled) {
      return std::unexpected(
          ErrorFrame("CANCELLED", "the update was cancelled", true));
    }
    if (!now) return std::unexpected(std::move(now.error()));
    for (const auto& [name, id] : updates_) {
      auto have = now->find(name);
      if (have == now->end() || have->second.version != id.version) {
        return std::unexpected(ErrorFrame("UPDATE_INCOMPLETE",
                                          "the package service finished, but " +
                                              name + " is not at " + id.version,
                                          true));
      }
    }
    finishStages();
    emit_(Value::Object(
        {{"type", "done"},
         {"target", "safari"},
         {"fromVersion", from},
         {"toVersion", to},
         {"reloadRecommended", updates_.contains(hostPackage_)}}));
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
      if (!downloading_ || percent >= percent_.value_or(0) + kPercentStep) {
        emitDownloading(percent, total_ - remaining);
      }
      downloading_ = true;
      return;
    }
    const bool installs = progress.status == pk::Status::install ||
                          progress.status == pk::Status::update ||
                          progress.status == pk::Status::commit ||
                          progress.status == pk::Status::testCommit;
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
  const bool update_;
  const std::optional<std::string> currentVersion_;
  const std::optional<std::string> expectedVersion_;
  Run& run_;
  std::optional<std::chrono::steady_clock::time_point>& lastRefresh_;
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

}  // namespace

std::optional<std::string> ReleaseVersion(const std::string& debianVersion) {
  std::string version = debianVersion;
  const std::size_t colon = version.find(':');
  if (colon != std::string::npos) version = version.substr(colon + 1);
  if (!WireValidation::isVersion(version)) return std::nullopt;
  return version;
}

struct PackageKitUpdater::Shared {
  explicit Shared(std::chrono::nanoseconds retention) : store(retention) {}
  JobStore store;
  std::map<std::string, std::shared_ptr<Run>> runs;  // of running jobs
};

PackageKitUpdater::PackageKitUpdater(dispatch::QueueRef queue,
                                     std::vector<std::string> packages,
                                     std::string hostPackage,
                                     std::chrono::nanoseconds retention,
                                     Connect connect)
    : queue_(std::move(queue)),
      worker_(dispatch::CreateSerialQueue(queue_->label() + ".packagekit",
                                          dispatch::QualityOfService::utility)),
      packages_(std::move(packages)),
      hostPackage_(std::move(hostPackage)),
      connect_(std::move(connect)),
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
  if (k == "ping") return Answer::Json(Pong());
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
  // Frames reach the store on the agent's queue, in order; a job that was
  // cancelled or forgotten takes no more.
  auto emit = [weak, queue, job_handle](Value frame) {
    queue->async([weak, job_handle, frame = std::move(frame)]() mutable {
      auto shared = weak.lock();
      if (!shared) return;
      JobStore::Job* job = shared->store.get(job_handle);
      if (job != nullptr && !job->finished) {
        shared->store.emit(*job, std::move(frame));
      }
    });
  };
  worker_->async([this, weak, queue, job_handle, run, emit, update,
                  current = std::move(current),
                  expected = std::move(expected)]() mutable {
    if (weak.expired()) return;
    Job job(packages_, hostPackage_, update, std::move(current),
            std::move(expected), *run, lastRefresh_, emit);
    {
      port::MutexLock lock(run->mutex);
      if (run->stop) return;
    }
    job.perform(connect_);
    queue->async([weak, job_handle] {
      auto shared = weak.lock();
      if (!shared) return;
      shared->runs.erase(job_handle);
      JobStore::Job* stored = shared->store.get(job_handle);
      if (stored != nullptr && !stored->finished) shared->store.finish(*stored);
    });
  });
  return Value::Object({{"type", "accepted"}, {"job", *handle}});
}

Value PackageKitUpdater::cancel(const xpc::ObjectRef& request) {
  std::string handle;
  auto found = shared_->store.find(request, handle);
  if (!found) return found.error();
  JobStore::Job& job = **found;
  auto refuse = [&](const char* reason) {
    return Value::Object({{"type", "cancelled"},
                          {"job", handle},
                          {"cancelled", false},
                          {"finished", job.finished},
                          {"reason", reason}});
  };
  if (job.finished) return refuse("job has already finished");
  auto run = shared_->runs.find(handle);
  if (run != shared_->runs.end()) {
    std::shared_ptr<Run> state = run->second;
    bool installing = false;
    {
      port::MutexLock lock(state->mutex);
      installing = state->installing;
      if (!installing) state->stop = true;
    }
    // PackageKit allows cancelling while it downloads; once it installs, a
    // cancel would leave the package broken.
    if (installing && !state->control.requestCancel(kCancelWait)) {
      return refuse("the installation can no longer be stopped");
    }
  }
  shared_->store.finish(job);
  return Value::Object({{"type", "cancelled"},
                        {"job", handle},
                        {"cancelled", true},
                        {"finished", true}});
}

}  // namespace quendle::agent
