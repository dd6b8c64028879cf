// The agent's updater: check and update jobs that act on the system's
// packages through PackageKit. The packages are fixed at construction (the
// signed agent passes the ones compiled in); the first is the app whose
// versions "check" and "done" report, and an update brings every listed
// package that has one to its newest trusted version, and never any other
// package, nor a version that is not newer in Debian's order than the one
// installed.
//
// A job's frames: "progress" "checking" while the package lists are
// refreshed and queried; then "check" for a check job, or for an update
// "downloading" (percent, bytes, the host of the candidate's repository),
// "verifying", "installing" and "done". Versions are sent as release
// versions (release_version.h). Every failure is one "error" frame that
// ends the job. Whatever PackageKit says at the end of an install, a fresh
// query decides the frames: "done" only when every package it was asked to
// install is at that version.
//
// A cancel is honest: before the install starts it stops the job; while
// PackageKit still allows it and dpkg cannot have started, Cancel is sent
// and the answer waits (up to the cancel grace) for what the query then
// shows; otherwise the cancel is refused with the reason. A transaction
// that runs past its time limit before installing is cancelled, and the
// job ends with one recoverable error.
//
// Threading: answer() and the other Responder calls run on the agent's
// serial queue; the transactions run one at a time on a worker queue of
// their own, and their frames come back to the agent's queue.
#ifndef QUENDLE_TOOLS_QUENDLE_AGENT_PACKAGEKIT_UPDATER_H_
#define QUENDLE_TOOLS_QUENDLE_AGENT_PACKAGEKIT_UPDATER_H_

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "extension/bridge_constants.h"
#include "job_store.h"
#include "platform/dispatch/dispatch.h"
#include "platform/packagekit/packagekit.h"
#include "responder.h"

namespace quendle::agent {

// The updater's time limits.
struct UpdaterTimes {
  // How long a transaction may run before it installs.
  std::chrono::nanoseconds transactionLimit =
      std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::duration<double>(
              BridgeConstants::preInstallTimeoutSeconds));
  // How long PackageKit has to stop once cancelled.
  std::chrono::nanoseconds cancelGrace =
      std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::duration<double>(BridgeConstants::cancelGraceSeconds));
};

class PackageKitUpdater final : public Responder {
 public:
  using Connect =
      std::function<std::expected<std::unique_ptr<packagekit::Client>,
                                  packagekit::Failure>()>;
  // The host of the repository that offers a version of a package.
  using FindMirror = std::function<std::optional<std::string>(
      const std::string& package, const std::string& version)>;
  // The version of a package whose installation dpkg left unfinished.
  using FindInterrupted =
      std::function<std::optional<std::string>(const std::string& package)>;

  using Times = UpdaterTimes;

  // `packages`: not empty, the app's own first. `hostPackage`: the package
  // that holds the native host and its modules; an update of it asks the
  // extension to reconnect.
  PackageKitUpdater(dispatch::QueueRef queue, std::vector<std::string> packages,
                    std::string hostPackage, std::chrono::nanoseconds retention,
                    Times times = {},
                    Connect connect = packagekit::Client::Connect,
                    FindMirror findMirror = {},
                    FindInterrupted findInterrupted = {});
  ~PackageKitUpdater() override;

  Answer answer(const xpc::ObjectRef& request) override;
  std::chrono::steady_clock::time_point holdsUntil() const override;
  bool busy() const override;
  foundation::Value saveJobs() const override;
  bool restoreJobs(const foundation::Value& saved) override;

 private:
  struct Shared;

  foundation::Value start(const xpc::ObjectRef& request);
  foundation::Value cancel(const xpc::ObjectRef& request);

  const dispatch::QueueRef queue_;
  const dispatch::QueueRef worker_;
  const std::vector<std::string> packages_;
  const std::string hostPackage_;
  const Times times_;
  const Connect connect_;
  const FindMirror findMirror_;
  const FindInterrupted findInterrupted_;
  // When this agent last refreshed the package lists; the worker's alone.
  std::optional<std::chrono::steady_clock::time_point> lastRefresh_;
  // The store, and the state of running jobs, shared with the worker's
  // frames as they come back; gone with the updater.
  std::shared_ptr<Shared> shared_;
};

}  // namespace quendle::agent

#endif  // QUENDLE_TOOLS_QUENDLE_AGENT_PACKAGEKIT_UPDATER_H_
