#include "reference_updater.h"

#include <fstream>
#include <random>
#include <sstream>

#include "extension/bridge_constants.h"
#include "json/strict_json.h"
#include "platform/foundation/json_writer.h"

namespace quendle::agent {
namespace {

using foundation::Value;

Value ErrorFrame(std::string code, std::string message, bool recoverable) {
  return Value::Object({{"type", "error"},
                        {"code", std::move(code)},
                        {"message", std::move(message)},
                        {"recoverable", recoverable}});
}

bool IsLowerHex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

const char* StringOf(const xpc::ObjectRef& request, const char* key) {
  return xpc::DictionaryGetString(request, key);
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
      retention_(retention) {}

std::chrono::steady_clock::time_point ReferenceUpdater::holdsUntil() const {
  auto until = std::chrono::steady_clock::time_point::min();
  for (const auto& [handle, job] : jobs_) {
    if (!job.finished) return std::chrono::steady_clock::time_point::max();
    until = std::max(until, job.finishedAt + retention_);
  }
  return until;
}

Answer ReferenceUpdater::answer(const xpc::ObjectRef& request) {
  forgetExpiredJobs();
  const char* kind = StringOf(request, "kind");
  const std::string_view k = kind ? kind : "";
  Value reply;
  if (k == "ping") {
    reply = ping();
  } else if (k == "start") {
    reply = start(request);
  } else if (k == "poll") {
    reply = poll(request);
  } else if (k == "cancel") {
    reply = cancel(request);
  } else {
    reply = ErrorFrame("INVALID_REQUEST", "unknown request kind", false);
  }
  auto text = foundation::WriteJSON(reply);
  if (!text) {
    text = foundation::WriteJSON(ErrorFrame(
        "BRIDGE_PROTOCOL_ERROR", "reply could not be written", true));
  }
  return Answer::Data(foundation::Bytes(text->begin(), text->end()));
}

Value ReferenceUpdater::ping() const {
  return Value::Object({{"type", "pong"},
                        {"updaterVersion", kAgentVersion},
                        {"targets", foundation::Array{"safari"}}});
}

Value ReferenceUpdater::start(const xpc::ObjectRef& request) {
  const char* profile = StringOf(request, "profile");
  if (profile == nullptr ||
      !IsLowerHex(profile, BridgeConstants::profileTokenLength)) {
    return ErrorFrame("INVALID_PROFILE",
                      "profile token is missing or malformed", false);
  }
  std::size_t length = 0;
  const void* bytes = xpc::DictionaryGetData(request, "request", &length);
  if (bytes == nullptr) {
    return ErrorFrame("INVALID_REQUEST", "start carries no request", false);
  }
  if (length > static_cast<std::size_t>(BridgeConstants::maxRequestBytes)) {
    return ErrorFrame("REQUEST_TOO_LARGE", "request exceeds the bridge limit",
                      false);
  }
  auto parsed = StrictJSON::parse(
      std::span(static_cast<const std::uint8_t*>(bytes), length));
  if (!parsed || parsed->objectValue() == nullptr) {
    return ErrorFrame("INVALID_REQUEST", "request must be a strict JSON object",
                      false);
  }
  const StrictJSONObject& object = *parsed->objectValue();
  const StrictJSONValue* type = object.find("type");
  const std::string* type_text = type ? type->stringValue() : nullptr;
  if (type_text == nullptr ||
      (*type_text != "check" && *type_text != "update")) {
    return ErrorFrame("INVALID_TYPE", "only check and update start a job",
                      false);
  }
  const StrictJSONValue* target = object.find("target");
  if (target == nullptr || target->stringValue() == nullptr ||
      *target->stringValue() != "safari") {
    return ErrorFrame("INVALID_TARGET", "target must be safari", false);
  }

  int running = 0, running_here = 0;
  for (const auto& [handle, job] : jobs_) {
    if (job.finished) continue;
    ++running;
    if (job.profile == profile) ++running_here;
  }
  if (running >= BridgeConstants::maxJobs) {
    return ErrorFrame("TOO_MANY_JOBS", "the updater is running too many jobs",
                      true);
  }
  if (running_here >= BridgeConstants::maxJobsPerScope) {
    return ErrorFrame("TOO_MANY_JOBS", "this profile already runs two jobs",
                      true);
  }
  // Room for the new job: the finished job that ended first makes way.
  while (static_cast<std::int64_t>(jobs_.size()) >= BridgeConstants::maxJobs) {
    auto oldest = jobs_.end();
    for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
      if (it->second.finished &&
          (oldest == jobs_.end() ||
           it->second.finishedAt < oldest->second.finishedAt)) {
        oldest = it;
      }
    }
    jobs_.erase(oldest);  // exists: fewer than maxJobs are running
  }

  std::string handle;
  do {
    handle = NewJobHandle();
  } while (jobs_.contains(handle));
  Job job;
  job.profile = profile;
  job.update = *type_text == "update";
  job.startedAt = std::chrono::steady_clock::now();
  const std::string installed = releases_.installedVersion;
  const std::string latest = releases_.latestVersion;
  const bool has_update = installed != latest;
  job.plan.push_back(Progress("checking"));
  if (job.update && has_update) {
    const std::int64_t total = releases_.downloadBytes;
    for (int percent = 0; percent <= 100; percent += 25) {
      job.plan.push_back(Downloading(
          total / 100 * percent + total % 100 * percent / 100, total, percent));
    }
    job.plan.push_back(Progress("verifying"));
    job.plan.push_back(Progress("installing"));
    job.plan.push_back(Value::Object({{"type", "done"},
                                      {"target", "safari"},
                                      {"fromVersion", installed},
                                      {"toVersion", latest},
                                      {"reloadRecommended", true}}));
    job.toVersion = latest;
  } else {
    job.plan.push_back(Value::Object({{"type", "check"},
                                      {"target", "safari"},
                                      {"hasUpdate", has_update},
                                      {"recovered", false},
                                      {"installedVersion", installed},
                                      {"latestVersion", latest}}));
  }
  jobs_.emplace(handle, std::move(job));
  schedule(handle);
  return Value::Object({{"type", "accepted"}, {"job", handle}});
}

std::expected<ReferenceUpdater::Job*, Value> ReferenceUpdater::findJob(
    const xpc::ObjectRef& request, std::string& handle) {
  const char* profile = StringOf(request, "profile");
  if (profile == nullptr ||
      !IsLowerHex(profile, BridgeConstants::profileTokenLength)) {
    return std::unexpected(ErrorFrame(
        "INVALID_PROFILE", "profile token is missing or malformed", false));
  }
  const char* job = StringOf(request, "job");
  if (job == nullptr || !IsLowerHex(job, BridgeConstants::maxJobHandleLength)) {
    return std::unexpected(
        ErrorFrame("INVALID_JOB",
                   "job must be a 32-character lowercase hex handle", false));
  }
  handle = job;
  auto it = jobs_.find(handle);
  // Another profile's job is as unknown to this one as a job never started.
  if (it == jobs_.end() || it->second.profile != profile) {
    return std::unexpected(ErrorFrame("JOB_NOT_FOUND", "no such job", false));
  }
  return &it->second;
}

Value ReferenceUpdater::poll(const xpc::ObjectRef& request) {
  std::string handle;
  auto found = findJob(request, handle);
  if (!found) return found.error();
  Job& job = **found;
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

Value ReferenceUpdater::cancel(const xpc::ObjectRef& request) {
  std::string handle;
  auto found = findJob(request, handle);
  if (!found) return found.error();
  Job& job = **found;
  if (job.finished) {
    return Value::Object({{"type", "cancelled"},
                          {"job", handle},
                          {"cancelled", false},
                          {"finished", true},
                          {"reason", "job has already finished"}});
  }
  job.finished = true;
  job.finishedAt = std::chrono::steady_clock::now();
  job.plan.clear();
  return Value::Object({{"type", "cancelled"},
                        {"job", handle},
                        {"cancelled", true},
                        {"finished", true}});
}

void ReferenceUpdater::forgetExpiredJobs() {
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(jobs_, [&](const auto& entry) {
    return entry.second.finished && now - entry.second.finishedAt >= retention_;
  });
}

void ReferenceUpdater::schedule(const std::string& handle) {
  std::weak_ptr<bool> alive = alive_;
  auto item = std::make_shared<dispatch::WorkItem>([this, alive, handle] {
    if (alive.lock()) advance(handle);
  });
  dispatch::AsyncAfter(std::chrono::steady_clock::now() + step_, queue_, item);
}

void ReferenceUpdater::advance(const std::string& handle) {
  auto it = jobs_.find(handle);
  if (it == jobs_.end() || it->second.finished) return;
  Job& job = it->second;
  emit(job, std::move(job.plan[job.step]));
  ++job.step;
  if (job.step < job.plan.size()) {
    schedule(handle);
    return;
  }
  job.finished = true;
  job.finishedAt = std::chrono::steady_clock::now();
  job.plan.clear();
  // A simulated installation: later checks see the new version.
  if (!job.toVersion.empty()) releases_.installedVersion = job.toVersion;
}

void ReferenceUpdater::emit(Job& job, Value frame) {
  job.messages.push_back(std::move(frame));
  if (static_cast<std::int64_t>(job.messages.size()) >
      BridgeConstants::maxBufferedMessages) {
    job.messages.pop_front();
    ++job.first;
  }
}

}  // namespace quendle::agent
