/*
 * Simulates an updater. A start request is turned into a complete list of frames up front, and a
 * timer on the queue then hands those frames to the job store one at a time, where poll requests
 * look for them. A job in store_ and its remaining frames in plans_ share one handle, so cancel()
 * and the last step each finish the job and erase its plan. When an update plan runs out, the
 * installed version in releases_ changes, and later start requests compare against the new one.
 */
#include "reference_updater.h"

#include <fstream>
#include <sstream>

#include "extension/bridge_constants.h"
#include "json/strict_json.h"
#include "platform/foundation/json_writer.h"
#include "pong.h"
#include "start_request.h"

namespace quendle::agent {
namespace {

using foundation::Value;

Value Progress(const char* stage) {
  return Value::Object({{"type", "progress"}, {"stage", stage}});
}

Value Downloading(std::int64_t received, std::int64_t total, int percent) {
  return Value::Object({{"type", "progress"},
                        {"stage", "downloading"},
                        {"receivedBytes", received},
                        {"totalBytes", total},
                        {"percent", percent}});
}

}  // namespace

std::expected<Releases, std::string> LoadReleases(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::unexpected("cannot read " + path);
  std::ostringstream text;
  text << file.rdbuf();
  auto parsed = StrictJSON::parse(std::string_view(text.str()));
  if (!parsed)
    return std::unexpected(path + ": " + parsed.error().description());
  const StrictJSONObject* object = parsed->objectValue();
  if (object == nullptr) return std::unexpected(path + ": not a JSON object");
  Releases releases;
  // Every member is checked here first, so the lookups below can dereference their values without
  // testing them again. An unknown key is an error, so a misspelt one cannot silently leave a
  // default in place.
  for (const auto& [key, value] : *object) {
    if (key == "installedVersion" || key == "latestVersion") {
      if (value.stringValue() == nullptr || value.stringValue()->empty()) {
        return std::unexpected(path + ": " + key + " must be a version text");
      }
    } else if (key == "downloadBytes") {
      if (!value.intValue() || *value.intValue() < 0) {
        return std::unexpected(path + ": downloadBytes must be 0 or more");
      }
    } else {
      return std::unexpected(path + ": unknown member " + key);
    }
  }
  if (auto* v = object->find("installedVersion")) {
    releases.installedVersion = *v->stringValue();
  }
  // Must come after installedVersion is read and before latestVersion is. A file with only
  // "installedVersion": "2.0" then gives 2.0 for both and no update, where the built-in default
  // would have made the two differ.
  releases.latestVersion = releases.installedVersion;
  if (auto* v = object->find("latestVersion")) {
    releases.latestVersion = *v->stringValue();
  }
  if (auto* v = object->find("downloadBytes")) {
    releases.downloadBytes = *v->intValue();
  }
  return releases;
}

ReferenceUpdater::ReferenceUpdater(dispatch::QueueRef queue, Releases releases,
                                   std::chrono::milliseconds step,
                                   std::chrono::nanoseconds retention)
    : queue_(std::move(queue)),
      releases_(std::move(releases)),
      step_(step),
      store_(retention) {}

std::chrono::steady_clock::time_point ReferenceUpdater::holdsUntil() const {
  return store_.holdsUntil();
}

bool ReferenceUpdater::busy() const { return store_.running(); }

Value ReferenceUpdater::saveJobs() const {
  // A running job's plan lives only here, so the jobs are handed on only
  // once every job has finished (busy() says when).
  return store_.save();
}

// Restored jobs get no entry in plans_ and no timer, so no further step runs for them.
bool ReferenceUpdater::restoreJobs(const Value& saved) {
  return store_.restore(saved);
}

Answer ReferenceUpdater::answer(const xpc::ObjectRef& request) {
  // Done before the kind is looked at, so a poll or cancel does not find a job whose retention has
  // already run out.
  store_.forgetExpired();
  const char* kind = xpc::DictionaryGetString(request, "kind");
  // A string_view must not be built from a null pointer, so a missing kind becomes the empty text
  // and ends in the INVALID_REQUEST branch.
  const std::string_view k = kind ? kind : "";
  Value reply;
  if (k == "ping") {
    reply = Pong();
  } else if (k == "start") {
    reply = start(request);
  } else if (k == "poll") {
    reply = store_.poll(request);
  } else if (k == "cancel") {
    reply = cancel(request);
  } else {
    reply = ErrorFrame("INVALID_REQUEST", "unknown request kind", false);
  }
  return Answer::Json(reply);
}

// Checks the request before opening a job, so a malformed request takes no place in the store.
// Both failures return before plans_ is touched.
Value ReferenceUpdater::start(const xpc::ObjectRef& request) {
  auto read = ReadStartRequest(request);
  if (!read) return read.error();
  auto handle = store_.open(read->profile);
  if (!handle) return handle.error();

  Plan plan;
  const std::string installed = releases_.installedVersion;
  const std::string latest = releases_.latestVersion;
  // Versions are compared only for being different, not for which is newer: installed 2.0 with
  // latest 1.0 also counts as an update.
  const bool has_update = installed != latest;
  plan.frames.push_back(Progress("checking"));
  // An update request with nothing to update falls through to the check plan and ends with
  // hasUpdate false. An update plan has nine frames, a check plan two.
  if (read->update && has_update) {
    const std::int64_t total = releases_.downloadBytes;
    for (int percent = 0; percent <= 100; percent += 25) {
      // Whole hundreds and the remainder are scaled apart, so a large total is not multiplied by
      // percent and cannot overflow. The result is still exact, rounded down: 8388608 at 25 gives
      // 83886 * 25 + 8 * 25 / 100 = 2097150 + 2 = 2097152.
      plan.frames.push_back(Downloading(
          total / 100 * percent + total % 100 * percent / 100, total, percent));
    }
    plan.frames.push_back(Progress("verifying"));
    plan.frames.push_back(Progress("installing"));
    plan.frames.push_back(Value::Object({{"type", "done"},
                                         {"target", "safari"},
                                         {"fromVersion", installed},
                                         {"toVersion", latest},
                                         {"reloadRecommended", true}}));
    // Stays empty in a check plan, which is how advance() knows that nothing was installed.
    plan.toVersion = latest;
  } else {
    plan.frames.push_back(Value::Object({{"type", "check"},
                                         {"target", "safari"},
                                         {"hasUpdate", has_update},
                                         {"recovered", false},
                                         {"installedVersion", installed},
                                         {"latestVersion", latest}}));
  }
  plans_[*handle] = std::move(plan);
  schedule(*handle);
  return Value::Object({{"type", "accepted"}, {"job", *handle}});
}

// The timer item already queued for the job is not withdrawn. It still fires, but advance() finds
// no plan under the handle and returns.
Value ReferenceUpdater::cancel(const xpc::ObjectRef& request) {
  std::string handle;
  auto found = store_.find(request, handle);
  if (!found) return found.error();
  JobStore::Job& job = **found;
  if (job.finished) return AlreadyFinished(handle);
  store_.finish(job);
  plans_.erase(handle);
  return Value::Object({{"type", "cancelled"},
                        {"job", handle},
                        {"cancelled", true},
                        {"finished", true}});
}

void ReferenceUpdater::schedule(const std::string& handle) {
  // The item holds a bare this, so it tests the weak pointer first: once the updater is destroyed
  // the lock fails and this is not touched. The lock does not keep the updater itself alive.
  std::weak_ptr<bool> alive = alive_;
  auto item = std::make_shared<dispatch::WorkItem>([this, alive, handle] {
    if (alive.lock()) advance(handle);
  });
  dispatch::AsyncAfter(std::chrono::steady_clock::now() + step_, queue_, item);
}

// Emits one frame per call and schedules the next call only while frames remain, so the index
// stays in range. Plans are never empty, which covers the first call.
void ReferenceUpdater::advance(const std::string& handle) {
  auto plan = plans_.find(handle);
  JobStore::Job* job = store_.get(handle);
  if (plan == plans_.end() || job == nullptr || job->finished) return;
  Plan& steps = plan->second;
  // The frame is moved out of the plan, so it can be emitted only once and the step must move on.
  store_.emit(*job, std::move(steps.frames[steps.step]));
  ++steps.step;
  if (steps.step < steps.frames.size()) {
    schedule(handle);
    return;
  }
  store_.finish(*job);
  // A simulated installation: later checks see the new version.
  if (!steps.toVersion.empty()) releases_.installedVersion = steps.toVersion;
  // Erased last, because steps refers into this entry and toVersion is read from it above.
  plans_.erase(plan);
}

}  // namespace quendle::agent
