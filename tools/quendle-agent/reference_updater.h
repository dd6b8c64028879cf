// The reference updater behind the agent's default mode: it answers ping,
// start, poll and cancel as the extension expects and simulates check and
// update jobs step by step, installing nothing.
//
// Jobs follow the agent's limits: at most maxJobs kept, maxJobsPerScope
// running per profile token, maxBufferedMessages messages buffered per job
// (the oldest go first), finished jobs forgotten after the retention time
// (jobRetentionSeconds unless a test sets a shorter one).
//
// Not thread-safe: every call, and the job steps it schedules, run on the
// one serial queue given at construction.
#ifndef QUENDLE_TOOLS_QUENDLE_AGENT_REFERENCE_UPDATER_H_
#define QUENDLE_TOOLS_QUENDLE_AGENT_REFERENCE_UPDATER_H_

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "answer.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/value.h"
#include "platform/xpc/xpc_object.h"

namespace quendle::agent {

inline constexpr char kAgentVersion[] = "1.0.0";

// The versions the simulation works with.
struct Releases {
  std::string installedVersion = kAgentVersion;
  std::string latestVersion = kAgentVersion;
  std::int64_t downloadBytes = 8 * 1024 * 1024;
};

// Reads {"installedVersion": V, "latestVersion": V, "downloadBytes": N}
// (every member optional; latestVersion defaults to installedVersion).
std::expected<Releases, std::string> LoadReleases(const std::string& path);

class ReferenceUpdater {
 public:
  ReferenceUpdater(dispatch::QueueRef queue, Releases releases,
                   std::chrono::milliseconds step,
                   std::chrono::nanoseconds retention);

  Answer answer(const xpc::ObjectRef& request);

  // Until when the updater holds something a client may still ask for: a
  // running job (time_point::max()) or the messages of a finished one
  // (the end of its retention); time_point::min() when it holds nothing.
  std::chrono::steady_clock::time_point holdsUntil() const;

 private:
  struct Job {
    std::string profile;
    bool update = false;
    std::deque<foundation::Value> messages;
    std::int64_t first = 0;               // the cursor of messages.front()
    std::vector<foundation::Value> plan;  // the frames still to come
    std::size_t step = 0;
    std::string toVersion;  // installed once an update is done
    bool finished = false;
    std::chrono::steady_clock::time_point finishedAt;
    std::chrono::steady_clock::time_point startedAt;
  };

  foundation::Value ping() const;
  foundation::Value start(const xpc::ObjectRef& request);
  foundation::Value poll(const xpc::ObjectRef& request);
  foundation::Value cancel(const xpc::ObjectRef& request);

  // The job named by the request's "job" for its "profile", or the error
  // frame to answer with.
  std::expected<Job*, foundation::Value> findJob(const xpc::ObjectRef& request,
                                                 std::string& handle);
  void forgetExpiredJobs();
  void schedule(const std::string& handle);
  void advance(const std::string& handle);
  void emit(Job& job, foundation::Value frame);

  const dispatch::QueueRef queue_;
  Releases releases_;
  const std::chrono::milliseconds step_;
  const std::chrono::nanoseconds retention_;
  std::map<std::string, Job> jobs_;
  // Job steps outlive neither the updater nor a cancelled job.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quendle::agent

#endif  // QUENDLE_TOOLS_QUENDLE_AGENT_REFERENCE_UPDATER_H_
