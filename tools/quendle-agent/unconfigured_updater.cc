/*
 * Answers each kind of request from a JobStore without doing any update work. A valid start opens
 * a job, puts one error frame in it and finishes it, all within the same call. The client is still
 * told "accepted" with the job's handle, and meets the error when it polls.
 */
#include "unconfigured_updater.h"

#include <string_view>

#include "pong.h"
#include "start_request.h"

namespace quendle::agent {

using foundation::Value;

UnconfiguredUpdater::UnconfiguredUpdater(std::chrono::nanoseconds retention)
    : store_(retention) {}

Answer UnconfiguredUpdater::answer(const xpc::ObjectRef& request) {
  // No timer here drops old jobs: each request does so first, whatever its kind.
  store_.forgetExpired();
  const char* kind = xpc::DictionaryGetString(request, "kind");
  // A string_view must not be built from null, so a missing kind becomes empty and falls through
  // to the unknown kind error.
  const std::string_view k = kind ? kind : "";
  if (k == "ping") return Answer::Json(Pong());
  if (k == "poll") return Answer::Json(store_.poll(request));
  if (k == "cancel") {
    std::string handle;
    auto found = store_.find(request, handle);
    // Its jobs end as they start.
    return Answer::Json(found ? AlreadyFinished(handle) : found.error());
  }
  if (k != "start") {
    return Answer::Json(
        ErrorFrame("INVALID_REQUEST", "unknown request kind", false));
  }
  auto start = ReadStartRequest(request);
  if (!start) return Answer::Json(start.error());
  auto handle = store_.open(start->profile);
  if (!handle) return Answer::Json(handle.error());
  JobStore::Job& job = *store_.get(*handle);
  store_.emit(job, ErrorFrame("UPDATER_NOT_CONFIGURED",
                              "this build of the updater agent has no "
                              "package updater to check or update with",
                              false));
  // Finished before the client learns the handle, so a cancel finds nothing left to stop.
  store_.finish(job);
  return Answer::Json(Value::Object({{"type", "accepted"}, {"job", *handle}}));
}

std::chrono::steady_clock::time_point UnconfiguredUpdater::holdsUntil() const {
  return store_.holdsUntil();
}

Value UnconfiguredUpdater::saveJobs() const { return store_.save(); }

bool UnconfiguredUpdater::restoreJobs(const Value& saved) {
  return store_.restore(saved);
}

}  // namespace quendle::agent
