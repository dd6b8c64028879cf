// The job store: what poll answers, and its jobs saved and restored in a
// new store as a newer program would, with a saved value that is not what
// save() writes refused whole.
#include "job_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "extension/bridge_constants.h"
#include "platform/foundation/json_writer.h"
#include "platform/xpc/xpc_object.h"

namespace quendle::agent {
namespace {

using foundation::Value;
using namespace std::chrono_literals;

constexpr char kProfile[] =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::string PollText(JobStore& store, const std::string& job,
                     std::int64_t cursor) {
  xpc::ObjectRef request = xpc::DictionaryCreate();
  xpc::DictionarySetString(request, "profile", kProfile);
  xpc::DictionarySetString(request, "job", job.c_str());
  xpc::DictionarySetInt64(request, "cursor", cursor);
  return *foundation::WriteJSON(store.poll(request));
}

Value Progress(int n) {
  return Value::Object({{"type", "progress"}, {"n", n}});
}

// A finished job whose first messages fell out of its buffer, and a
// running one.
struct Filled {
  std::string finished, running;
};
Filled Fill(JobStore& store) {
  Filled jobs{*store.open(kProfile), *store.open(kProfile)};
  JobStore::Job& finished = *store.get(jobs.finished);
  for (int i = 0; i < BridgeConstants::maxBufferedMessages + 3; ++i) {
    store.emit(finished, Progress(i));
  }
  store.finish(finished);
  store.emit(*store.get(jobs.running), Progress(0));
  return jobs;
}

TEST(JobStoreTest, RestoredJobsAnswerEveryPollAsBefore) {
  JobStore before(600s);
  const Filled jobs = Fill(before);
  before.finish(*before.get(jobs.running));
  JobStore after(600s);
  ASSERT_TRUE(after.restore(before.save()));
  for (const std::string& job : {jobs.finished, jobs.running}) {
    for (std::int64_t cursor : {0, 3, 100, 259, 1000}) {
      EXPECT_EQ(PollText(after, job, cursor), PollText(before, job, cursor))
          << job << " from " << cursor;
    }
  }
  EXPECT_EQ(after.holdsUntil(), before.holdsUntil());
}

TEST(JobStoreTest, AJobSavedWhileRunningComesBackFinishedSayingWhy) {
  JobStore before(600s);
  const Filled jobs = Fill(before);
  JobStore after(600s);
  ASSERT_TRUE(after.restore(before.save()));
  EXPECT_FALSE(after.running());
  const JobStore::Job& job = *after.get(jobs.running);
  ASSERT_EQ(job.messages.size(), 2u);
  EXPECT_EQ(job.messages[0], Progress(0));
  const Value* code = job.messages[1].find("code");
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(*code, Value("UPDATER_RESTARTED"));
}

// An empty store refuses `saved` and takes nothing of it.
void ExpectRefusedWhole(const Value& saved) {
  JobStore store(600s);
  EXPECT_FALSE(store.restore(saved));
  EXPECT_EQ(store.save(), Value());
}

TEST(JobStoreTest, RefusesWhatSaveDoesNotWriteAndTakesNothing) {
  JobStore source(600s);
  Fill(source);
  const Value saved = source.save();
  // `saved` with its finished job's member `key` set to `value` (removed
  // for null).
  auto with = [&](const char* key, Value value) {
    foundation::Dictionary top = *saved.dictionaryValue();
    foundation::Array list = *top["jobs"].arrayValue();
    Value& entry = *list[0].find("finished") == Value(true) ? list[0] : list[1];
    foundation::Dictionary first = *entry.dictionaryValue();
    if (value.isNull()) {
      first.erase(key);
    } else {
      first[key] = std::move(value);
    }
    entry = std::move(first);
    top["jobs"] = std::move(list);
    return Value(std::move(top));
  };
  foundation::Array too_many(BridgeConstants::maxBufferedMessages + 1,
                             Progress(0));
  const foundation::Array list = *saved.find("jobs")->arrayValue();
  const struct {
    const char* name;
    Value value;
  } cases[] = {
      {"not an object", Value("jobs")},
      {"no list", Value::Object({{"jobs", 1}})},
      {"a malformed handle", with("job", "ABC")},
      {"no profile", with("profile", Value())},
      {"a malformed profile", with("profile", "default")},
      {"a negative cursor", with("first", -1)},
      {"messages that are no list", with("messages", "x")},
      {"more messages than are kept", with("messages", too_many)},
      {"no end for a finished job", with("finishedAt", Value())},
      {"a job twice",
       Value::Object({{"jobs", foundation::Array{list[0], list[0]}}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRefusedWhole(c.value);
  }
  // Only an empty store takes jobs over.
  JobStore busy(600s);
  const std::string own = *busy.open(kProfile);
  EXPECT_FALSE(busy.restore(saved));
  EXPECT_NE(busy.get(own), nullptr);
}

std::string ProfileNumber(int n) {
  std::string profile(64, '0');
  profile[63] = "0123456789abcdef"[n % 16];
  profile[62] = "0123456789abcdef"[n / 16];
  return profile;
}

// A finished job is kept for its retention time: other profiles' jobs never
// push it out. A profile's own new job takes its oldest result's place, and
// when the store is full a new job is refused instead.
TEST(JobStoreTest, AResultIsKeptForItsRetentionWhateverOthersStart) {
  JobStore store(600s);
  const std::string mine = *store.open(kProfile);
  store.finish(*store.get(mine));
  for (int profile = 1; store.get(mine) != nullptr; ++profile) {
    auto job = store.open(ProfileNumber(profile));
    if (!job) {
      EXPECT_EQ(*job.error().find("code"), Value("TOO_MANY_JOBS"));
      EXPECT_EQ(*job.error().find("recoverable"), Value(true));
      break;
    }
    store.finish(*store.get(*job));
  }
  EXPECT_NE(store.get(mine), nullptr);
  EXPECT_EQ(store.save().find("jobs")->arrayValue()->size(),
            static_cast<std::size_t>(JobStore::kStoredJobs));

  // Its own profile keeps maxJobs; the oldest goes first.
  JobStore alone(600s);
  std::vector<std::string> own;
  for (int i = 0; i <= BridgeConstants::maxJobs; ++i) {
    own.push_back(*alone.open(kProfile));
    alone.finish(*alone.get(own.back()));
  }
  EXPECT_EQ(alone.get(own.front()), nullptr);
  for (std::size_t i = 1; i < own.size(); ++i) {
    EXPECT_NE(alone.get(own[i]), nullptr);
  }
}

// A message that cannot be written as JSON (text that is not UTF-8) never
// makes a poll fail: it is kept as an error saying so.
TEST(JobStoreTest, EveryMessageKeptCanBeWritten) {
  JobStore store(600s);
  const std::string job = *store.open(kProfile);
  store.emit(*store.get(job), Value::Object({{"type", "error"},
                                             {"code", "X"},
                                             {"message", "cut \xc3"},
                                             {"recoverable", true}}));
  store.emit(*store.get(job), Progress(1));
  store.finish(*store.get(job));
  const std::string text = PollText(store, job, 0);
  EXPECT_NE(text.find("a message of this job could not be written"),
            std::string::npos);
  EXPECT_NE(text.find(R"("n":1)"), std::string::npos) << text;
}

// A message larger than its share of a reply is kept the same way, so that
// a full batch fits the reply and the store's saved jobs can be taken over.
TEST(JobStoreTest, AMessageTooLargeForAReplyIsKeptAsAnError) {
  JobStore store(600s);
  const std::string job = *store.open(kProfile);
  store.emit(*store.get(job),
             Value::Object(
                 {{"type", "progress"},
                  {"mirror", std::string(JobStore::kMaxMessageBytes, 'm')}}));
  store.finish(*store.get(job));
  EXPECT_NE(PollText(store, job, 0)
                .find("a message of this job could not be written"),
            std::string::npos);
  JobStore after(600s);
  EXPECT_TRUE(after.restore(store.save()));
  EXPECT_EQ(PollText(after, job, 0), PollText(store, job, 0));
}

// A saved state of one finished job, with `changes` to its members.
Value SavedJob(const foundation::Dictionary& changes) {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               JobStore::Clock::now().time_since_epoch())
                               .count();
  foundation::Dictionary job{{"job", "0123456789abcdef0123456789abcdef"},
                             {"profile", kProfile},
                             {"first", 0},
                             {"messages", foundation::Array{Progress(0)}},
                             {"finished", true},
                             {"finishedAt", now}};
  for (const auto& [key, value] : changes) job[key] = value;
  return Value::Object({{"jobs", foundation::Array{Value(std::move(job))}}});
}

// What a handed-over state may hold is bounded by what the store itself
// keeps: no job that ended in the future (it would be kept for ever), no
// message that is not a frame or takes more than its share of a reply, no
// cursor near the end of its range. A job whose retention has passed is
// left out.
TEST(JobStoreTest, RestoresOnlyWhatTheStoreItselfCouldHold) {
  const std::int64_t hour = std::chrono::nanoseconds(1h).count();
  const auto now = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               JobStore::Clock::now().time_since_epoch())
        .count();
  };
  const Value large =
      Value::Object({{"type", "progress"},
                     {"mirror", std::string(JobStore::kMaxMessageBytes, 'm')}});
  const struct {
    const char* name;
    Value saved;
  } refused[] = {
      {"an end in the future", SavedJob({{"finishedAt", now() + hour}})},
      {"an end far in the future",
       SavedJob({{"finishedAt", 4'000'000'000'000'000'000}})},
      {"a message that is no object",
       SavedJob({{"messages", foundation::Array{Value("done")}}})},
      {"a message without a type",
       SavedJob({{"messages", foundation::Array{Value::Object({{"n", 1}})}}})},
      {"a message larger than its share of a reply",
       SavedJob({{"messages", foundation::Array{large}}})},
      {"a cursor near its end",
       SavedJob({{"first", std::numeric_limits<std::int64_t>::max() - 1}})},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    ExpectRefusedWhole(c.saved);
  }

  JobStore kept(600s);
  ASSERT_TRUE(kept.restore(SavedJob({})));
  EXPECT_NE(kept.get("0123456789abcdef0123456789abcdef"), nullptr);
  JobStore expired(600s);
  ASSERT_TRUE(expired.restore(SavedJob({{"finishedAt", now() - hour}})));
  EXPECT_EQ(expired.save(), Value());
}

}  // namespace
}  // namespace quendle::agent
