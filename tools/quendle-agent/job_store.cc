#include "job_store.h"

#include <algorithm>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

#include "extension/bridge_constants.h"
#include "platform/foundation/json_writer.h"

namespace quendle::agent {
namespace {

using foundation::Value;

bool IsLowerHex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool IsProfileToken(std::string_view text) {
  return IsLowerHex(text, BridgeConstants::profileTokenLength);
}

bool IsJobHandle(std::string_view text) {
  return IsLowerHex(text, BridgeConstants::maxJobHandleLength);
}

std::string NewJobHandle() {
  static std::random_device device;
  std::uniform_int_distribution<int> digit(0, 15);
  std::string handle;
  for (std::int64_t i = 0; i < BridgeConstants::maxJobHandleLength; ++i) {
    handle += "0123456789abcdef"[digit(device)];
  }
  return handle;
}

// A cursor far beyond what any job reaches, so that a cursor and a count
// of messages never overflow.
constexpr std::int64_t kMaxCursor = std::int64_t{1} << 62;

// A message as the store keeps one: a frame (an object naming its type)
// that a reply can carry.
bool IsKeptMessage(const Value& message) {
  const Value* type = message.find("type");
  if (type == nullptr || type->stringValue() == nullptr) return false;
  auto text = foundation::WriteJSON(message);
  return text && text->size() <= JobStore::kMaxMessageBytes;
}

// The steady clock counts from boot, so its readings mean the same in the
// program that takes the jobs over.
std::int64_t Ticks(JobStore::Clock::time_point when) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             when.time_since_epoch())
      .count();
}

}  // namespace

Value ErrorFrame(std::string code, std::string message, bool recoverable) {
  return Value::Object({{"type", "error"},
                        {"code", std::move(code)},
                        {"message", std::move(message)},
                        {"recoverable", recoverable}});
}

Value AlreadyFinished(const std::string& handle) {
  return Value::Object({{"type", "cancelled"},
                        {"job", handle},
                        {"cancelled", false},
                        {"finished", true},
                        {"reason", "job has already finished"}});
}

JobStore::JobStore(std::chrono::nanoseconds retention)
    : retention_(retention) {}

std::expected<std::string, Value> JobStore::ProfileOf(
    const xpc::ObjectRef& request) {
  const char* profile = xpc::DictionaryGetString(request, "profile");
  if (profile == nullptr || !IsProfileToken(profile)) {
    return std::unexpected(ErrorFrame(
        "INVALID_PROFILE", "profile token is missing or malformed", false));
  }
  return profile;
}

std::expected<std::string, Value> JobStore::open(const std::string& profile) {
  std::int64_t running = 0, running_here = 0, kept_here = 0;
  auto oldest_here = jobs_.end();
  for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
    const Job& job = it->second;
    if (job.profile == profile) ++kept_here;
    if (!job.finished) {
      ++running;
      if (job.profile == profile) ++running_here;
    } else if (job.profile == profile &&
               (oldest_here == jobs_.end() ||
                job.finishedAt < oldest_here->second.finishedAt)) {
      oldest_here = it;
    }
  }
  if (running >= BridgeConstants::maxJobs) {
    return std::unexpected(ErrorFrame(
        "TOO_MANY_JOBS", "the updater is running too many jobs", true));
  }
  if (running_here >= BridgeConstants::maxJobsPerScope) {
    return std::unexpected(ErrorFrame(
        "TOO_MANY_JOBS", "this profile already runs two jobs", true));
  }
  // A profile's new job takes the place of its own oldest result, never
  // another profile's: one that is still kept was promised its retention.
  if (kept_here >= BridgeConstants::maxJobs) {
    jobs_.erase(oldest_here);  // exists: fewer than maxJobs are running
  } else if (static_cast<std::int64_t>(jobs_.size()) >= kStoredJobs) {
    return std::unexpected(
        ErrorFrame("TOO_MANY_JOBS",
                   "the updater holds too many jobs' results; try again once "
                   "they have expired",
                   true));
  }
  std::string handle;
  do {
    handle = NewJobHandle();
  } while (jobs_.contains(handle));
  jobs_[handle].profile = profile;
  return handle;
}

std::expected<JobStore::Job*, Value> JobStore::find(
    const xpc::ObjectRef& request, std::string& handle) {
  auto profile = ProfileOf(request);
  if (!profile) return std::unexpected(profile.error());
  const char* job = xpc::DictionaryGetString(request, "job");
  if (job == nullptr || !IsJobHandle(job)) {
    return std::unexpected(
        ErrorFrame("INVALID_JOB",
                   "job must be a 32-character lowercase hex handle", false));
  }
  handle = job;
  auto it = jobs_.find(handle);
  // Another profile's job is as unknown to this one as a job never started.
  if (it == jobs_.end() || it->second.profile != *profile) {
    return std::unexpected(ErrorFrame("JOB_NOT_FOUND", "no such job", false));
  }
  return &it->second;
}

JobStore::Job* JobStore::get(const std::string& handle) {
  auto it = jobs_.find(handle);
  return it == jobs_.end() ? nullptr : &it->second;
}

Value JobStore::poll(const xpc::ObjectRef& request) {
  std::string handle;
  auto found = find(request, handle);
  if (!found) return found.error();
  const Job& job = **found;
  const xpc::ObjectRef cursor_value =
      xpc::DictionaryGetValue(request, "cursor");
  if (xpc::GetType(cursor_value) != xpc::Type::int64 ||
      cursor_value->integer < 0) {
    return ErrorFrame("INVALID_CURSOR", "cursor must be a non-negative integer",
                      false);
  }
  const std::int64_t end =
      job.first + static_cast<std::int64_t>(job.messages.size());
  // Messages that fell out of the buffer are skipped; a cursor beyond the
  // end waits at the end.
  const std::int64_t from =
      std::min(std::max(cursor_value->integer, job.first), end);
  const std::int64_t count =
      std::min(end - from, BridgeConstants::maxBatchMessages);
  foundation::Array messages(job.messages.begin() + (from - job.first),
                             job.messages.begin() + (from - job.first + count));
  const std::int64_t next = from + count;
  return Value::Object({{"type", "batch"},
                        {"messages", std::move(messages)},
                        {"cursor", next},
                        {"finished", job.finished && next == end}});
}

void JobStore::emit(Job& job, Value frame) {
  // What restore() takes is what emit() keeps, so that a hand-over never
  // fails for one message.
  if (!IsKeptMessage(frame)) {
    frame = ErrorFrame("BRIDGE_PROTOCOL_ERROR",
                       "a message of this job could not be written", true);
  }
  job.messages.push_back(std::move(frame));
  if (static_cast<std::int64_t>(job.messages.size()) >
      BridgeConstants::maxBufferedMessages) {
    job.messages.pop_front();
    ++job.first;
  }
}

void JobStore::finish(Job& job) {
  job.finished = true;
  job.finishedAt = Clock::now();
}

void JobStore::forgetExpired() {
  const auto now = Clock::now();
  std::erase_if(jobs_, [&](const auto& entry) {
    return entry.second.finished && now - entry.second.finishedAt >= retention_;
  });
}

bool JobStore::running() const {
  return std::ranges::any_of(
      jobs_, [](const auto& entry) { return !entry.second.finished; });
}

JobStore::Clock::time_point JobStore::holdsUntil() const {
  auto until = Clock::time_point::min();
  for (const auto& [handle, job] : jobs_) {
    if (!job.finished) return Clock::time_point::max();
    until = std::max(until, job.finishedAt + retention_);
  }
  return until;
}

Value JobStore::save() const {
  if (jobs_.empty()) return {};
  foundation::Array saved;
  for (const auto& [handle, job] : jobs_) {
    foundation::Dictionary entry{
        {"job", handle},
        {"profile", job.profile},
        {"first", job.first},
        {"messages",
         foundation::Array(job.messages.begin(), job.messages.end())},
        {"finished", job.finished}};
    if (job.finished) entry["finishedAt"] = Ticks(job.finishedAt);
    saved.push_back(std::move(entry));
  }
  return Value::Object({{"jobs", std::move(saved)}});
}

bool JobStore::restore(const Value& saved) {
  if (saved.isNull()) return true;
  const Value* list = saved.find("jobs");
  if (!jobs_.empty() || list == nullptr || list->arrayValue() == nullptr ||
      static_cast<std::int64_t>(list->arrayValue()->size()) > kStoredJobs) {
    return false;
  }
  const Clock::time_point now = Clock::now();
  std::map<std::string, Job> restored;
  for (const Value& entry : *list->arrayValue()) {
    const Value* handle = entry.find("job");
    const Value* profile = entry.find("profile");
    const Value* first = entry.find("first");
    const Value* messages = entry.find("messages");
    const Value* finished = entry.find("finished");
    if (handle == nullptr || handle->stringValue() == nullptr ||
        !IsJobHandle(*handle->stringValue()) ||
        restored.contains(*handle->stringValue()) || profile == nullptr ||
        profile->stringValue() == nullptr ||
        !IsProfileToken(*profile->stringValue()) || first == nullptr ||
        first->intValue() == nullptr || *first->intValue() < 0 ||
        *first->intValue() > kMaxCursor || messages == nullptr ||
        messages->arrayValue() == nullptr ||
        static_cast<std::int64_t>(messages->arrayValue()->size()) >
            BridgeConstants::maxBufferedMessages ||
        !std::ranges::all_of(*messages->arrayValue(), IsKeptMessage) ||
        finished == nullptr || finished->boolValue() == nullptr) {
      return false;
    }
    Job job;
    job.profile = *profile->stringValue();
    job.first = *first->intValue();
    job.messages.assign(messages->arrayValue()->begin(),
                        messages->arrayValue()->end());
    if (*finished->boolValue()) {
      const Value* at = entry.find("finishedAt");
      if (at == nullptr || at->intValue() == nullptr) return false;
      job.finished = true;
      job.finishedAt =
          Clock::time_point(std::chrono::nanoseconds(*at->intValue()));
      // The clock counts from boot for every program alike: a job cannot
      // have ended later than now, and one whose time is up is gone.
      if (job.finishedAt > now) return false;
      if (now - job.finishedAt >= retention_) continue;
    } else {
      // Nothing carries a running job on in this program: it ends here, and
      // its client learns why.
      emit(job, ErrorFrame("UPDATER_RESTARTED",
                           "the updater restarted while the job ran", true));
      finish(job);
    }
    restored.emplace(*handle->stringValue(), std::move(job));
  }
  jobs_ = std::move(restored);
  return true;
}

}  // namespace quendle::agent
