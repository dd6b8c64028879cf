// The agent's updater: check and update jobs that act on the system's
// packages through PackageKit. The packages are fixed at construction (the
// signed agent passes the ones compiled in); the first is the app whose
// versions "check" and "done" report, and an update brings every listed
// package that has one to its newest trusted version, and never any other
// package or version.
//
// A job's frames: "progress" "checking" while the package lists are
// refreshed and queried; then "check" for a check job, or for an update
// "downloading" (percent, bytes, mirror), "verifying", "installing" and
// "done". Every failure is one "error" frame that ends the job. A
// transaction is reported as done only when a fresh query shows that every
// package it was asked to install is now at that version.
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

#include "job_store.h"
#include "platform/dispatch/dispatch.h"
#include "platform/packagekit/packagekit.h"
#include "responder.h"

namespace quendle::agent {

// A Debian version as a release version: the epoch dropped; nothing when
// what is left is not a release version the bridge accepts.
std::optional<std::string> ReleaseVersion(const std::string& debianVersion);

class PackageKitUpdater final : public Responder {
 public:
  using Connect =
      std::function<std::expected<std::unique_ptr<packagekit::Client>,
                                  packagekit::Failure>()>;

  // `packages`: not empty, the app's own first. `hostPackage`: the package
  // that holds the native host and its modules; an update of it asks the
  // extension to reconnect.
  PackageKitUpdater(dispatch::QueueRef queue, std::vector<std::string> packages,
                    std::string hostPackage, std::chrono::nanoseconds retention,
                    Connect connect = packagekit::Client::Connect);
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
  const Connect connect_;
  // When this agent last refreshed the package lists; the worker's alone.
  std::optional<std::chrono::steady_clock::time_point> lastRefresh_;
  // The store, and the cancel controls of running jobs, shared with the
  // worker's frames as they come back; gone with the updater.
  std::shared_ptr<Shared> shared_;
};

}  // namespace quendle::agent

#endif  // QUENDLE_TOOLS_QUENDLE_AGENT_PACKAGEKIT_UPDATER_H_
