// The signed agent's updater while this build configures no package
// updater: it answers ping, and every check or update becomes a job whose
// only message is an "error" frame with code UPDATER_NOT_CONFIGURED, so
// that the extension never takes a guess for a result. Poll and cancel
// work as for any job.
//
// Not thread-safe: every call runs on the agent's serial queue.
#ifndef QUENDLE_TOOLS_QUENDLE_AGENT_UNCONFIGURED_UPDATER_H_
#define QUENDLE_TOOLS_QUENDLE_AGENT_UNCONFIGURED_UPDATER_H_

#include <chrono>

#include "job_store.h"
#include "responder.h"

namespace quendle::agent {

class UnconfiguredUpdater : public Responder {
 public:
  explicit UnconfiguredUpdater(std::chrono::nanoseconds retention);

  Answer answer(const xpc::ObjectRef& request) override;
  std::chrono::steady_clock::time_point holdsUntil() const override;
  foundation::Value saveJobs() const override;
  bool restoreJobs(const foundation::Value& saved) override;

 private:
  JobStore store_;
};

}  // namespace quendle::agent

#endif  // QUENDLE_TOOLS_QUENDLE_AGENT_UNCONFIGURED_UPDATER_H_
