// The jobs an updater keeps for its clients: who started each (the
// profile token), the messages it has emitted so far and the cursor of the
// oldest one still buffered, and whether it has finished. Enforces the
// agent's limits: maxBufferedMessages buffered per job (the oldest go
// first); per profile, at most maxJobsPerScope running and maxJobs kept,
// the profile's own oldest finished job making way for its new one; and in
// all, at most maxJobs running and kStoredJobs kept, a new job being
// refused rather than another profile's result dropped. A finished job is
// forgotten once its retention time has passed, and not before. Every
// message it keeps can be written as JSON within kMaxMessageBytes, so that
// neither a poll nor a hand-over fails for one of them. Answers poll, and
// saves and restores everything it holds as a plain value so that a newer
// program can take the jobs over.
//
// What a job does is its updater's business; the store only keeps what a
// client can ask for. Not thread-safe: one serial queue makes every call.
#ifndef QUENDLE_TOOLS_QUENDLE_AGENT_JOB_STORE_H_
#define QUENDLE_TOOLS_QUENDLE_AGENT_JOB_STORE_H_

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <string>

#include "extension/bridge_constants.h"
#include "platform/foundation/value.h"
#include "platform/xpc/xpc_object.h"

namespace quendle::agent {

class JobStore {
 public:
  using Clock = std::chrono::steady_clock;

  // The jobs kept in all, for every profile together.
  static constexpr std::int64_t kStoredJobs = 64;

  struct Job {
    std::string profile;
    std::deque<foundation::Value> messages;
    std::int64_t first = 0;  // the cursor of messages.front()
    bool finished = false;
    Clock::time_point finishedAt;
  };

  // The most a message of a job may take, written as JSON: a batch of as
  // many as one poll delivers must fit the reply the host accepts.
  static constexpr std::size_t kMaxMessageBytes =
      BridgeConstants::maxOutboundFrameBytes /
      BridgeConstants::maxBatchMessages;
  // The most save() writes, as JSON, for a store of full jobs.
  static constexpr std::size_t kMaxSavedBytes =
      kStoredJobs *
      (BridgeConstants::maxBufferedMessages * (kMaxMessageBytes + 1) + 1024);

  explicit JobStore(std::chrono::nanoseconds retention);

  // The request's "profile" token, or the error frame to answer with.
  static std::expected<std::string, foundation::Value> ProfileOf(
      const xpc::ObjectRef& request);

  // A new running job of `profile` and its handle, or the error frame when
  // the limits leave no room. The profile's finished job that ended first
  // makes way for it.
  std::expected<std::string, foundation::Value> open(
      const std::string& profile);

  // The job named by the request's "job" for its "profile", or the error
  // frame to answer with. Another profile's job is not found.
  std::expected<Job*, foundation::Value> find(const xpc::ObjectRef& request,
                                              std::string& handle);

  // The job under `handle`, or nullptr once it has been forgotten.
  Job* get(const std::string& handle);

  // The reply to a poll request: a batch from the request's cursor on.
  foundation::Value poll(const xpc::ObjectRef& request);

  // Keeps `frame`, or, when it cannot be written as JSON within
  // kMaxMessageBytes, an error frame saying so.
  void emit(Job& job, foundation::Value frame);
  void finish(Job& job);
  void forgetExpired();

  bool running() const;
  Clock::time_point holdsUntil() const;

  // Every job, as restore() reads it; null when the store is empty.
  foundation::Value save() const;
  // Adds the jobs save() wrote to an empty store; a job saved while it ran
  // comes back finished, with an error frame saying why, and one whose
  // retention has passed is left out. False, with nothing added, when
  // `saved` is not what save() writes within the store's limits: more
  // jobs or messages than the store keeps, a message that is not a frame
  // or larger than kMaxMessageBytes, a job that finished in the future.
  bool restore(const foundation::Value& saved);

 private:
  const std::chrono::nanoseconds retention_;
  std::map<std::string, Job> jobs_;
};

// The reply to a cancel of a job that has already finished.
foundation::Value AlreadyFinished(const std::string& handle);

// An error frame as the agent sends it.
foundation::Value ErrorFrame(std::string code, std::string message,
                             bool recoverable);

}  // namespace quendle::agent

#endif  // QUENDLE_TOOLS_QUENDLE_AGENT_JOB_STORE_H_
