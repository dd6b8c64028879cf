// The simulated updater of the test agent: it answers ping, start, poll and
// cancel as the extension expects and simulates check and update jobs step
// by step, installing nothing.
//
// Its jobs are kept in a JobStore, under the agent's limits; finished jobs
// are forgotten after the retention time (jobRetentionSeconds unless a test
// sets a shorter one).
//
// Not thread-safe: every call, and the job steps it schedules, run on the
// one serial queue given at construction.
#ifndef QUENDLE_TESTS_AGENT_REFERENCE_UPDATER_H_
#define QUENDLE_TESTS_AGENT_REFERENCE_UPDATER_H_

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "job_store.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/value.h"
#include "platform/xpc/xpc_object.h"
#include "pong.h"
#include "responder.h"

namespace quendle::agent {

// The versions the simulation works with.
struct Releases {
  std::string installedVersion = kAgentVersion;
  std::string latestVersion = kAgentVersion;
  std::int64_t downloadBytes = 8 * 1024 * 1024;
};

// Reads {"installedVersion": V, "latestVersion": V, "downloadBytes": N}
// (every member optional; latestVersion defaults to installedVersion).
std::expected<Releases, std::string> LoadReleases(const std::string& path);

class ReferenceUpdater : public Responder {
 public:
  ReferenceUpdater(dispatch::QueueRef queue, Releases releases,
                   std::chrono::milliseconds step,
                   std::chrono::nanoseconds retention);

  Answer answer(const xpc::ObjectRef& request) override;
  std::chrono::steady_clock::time_point holdsUntil() const override;
  bool busy() const override;
  foundation::Value saveJobs() const override;
  bool restoreJobs(const foundation::Value& saved) override;

 private:
  // What is left to do of a running job.
  struct Plan {
    std::vector<foundation::Value> frames;
    std::size_t step = 0;
    std::string toVersion;  // installed once an update is done
  };

  foundation::Value start(const xpc::ObjectRef& request);
  foundation::Value cancel(const xpc::ObjectRef& request);

  void schedule(const std::string& handle);
  void advance(const std::string& handle);

  const dispatch::QueueRef queue_;
  Releases releases_;
  const std::chrono::milliseconds step_;
  JobStore store_;
  std::map<std::string, Plan> plans_;  // of the running jobs
  // Job steps outlive neither the updater nor a cancelled job.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quendle::agent

#endif  // QUENDLE_TESTS_AGENT_REFERENCE_UPDATER_H_
