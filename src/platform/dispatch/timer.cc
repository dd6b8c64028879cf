#include "platform/dispatch/timer.h"

#include <cstdint>
#include <queue>
#include <thread>
#include <vector>

#include "platform/port/mutex.h"
#include "platform/port/thread_annotations.h"

namespace quendle::dispatch::internal {
namespace {

struct Entry {
  std::chrono::steady_clock::time_point deadline;
  std::uint64_t sequence;  // equal deadlines fire in the order scheduled
  std::function<void()> fire;
};

struct Later {
  bool operator()(const Entry& a, const Entry& b) const {
    if (a.deadline != b.deadline) return a.deadline > b.deadline;
    return a.sequence > b.sequence;
  }
};

class Timer {
 public:
  void schedule(std::chrono::steady_clock::time_point deadline,
                std::function<void()> fire) LOCKS_EXCLUDED(mutex_) {
    bool earliest;
    {
      port::MutexLock lock(mutex_);
      if (!started_) {
        started_ = true;
        std::thread([this] { run(); }).detach();
      }
      earliest = entries_.empty() || deadline < entries_.top().deadline;
      entries_.push(Entry{deadline, next_sequence_++, std::move(fire)});
    }
    if (earliest) changed_.notifyOne();
  }

 private:
  void run() LOCKS_EXCLUDED(mutex_) {
    mutex_.lock();
    for (;;) {
      if (entries_.empty()) {
        changed_.wait(mutex_);
        continue;
      }
      const auto deadline = entries_.top().deadline;
      if (std::chrono::steady_clock::now() < deadline) {
        // steady_clock waits use the monotonic clock, so a change of the
        // wall clock never moves a deadline.
        changed_.waitUntil(mutex_, deadline);
        continue;
      }
      std::function<void()> fire =
          std::move(const_cast<Entry&>(entries_.top()).fire);
      entries_.pop();
      mutex_.unlock();
      fire();
      fire = nullptr;
      mutex_.lock();
    }
  }

  port::Mutex mutex_;
  port::CondVar changed_;
  std::priority_queue<Entry, std::vector<Entry>, Later> entries_
      GUARDED_BY(mutex_);
  std::uint64_t next_sequence_ GUARDED_BY(mutex_) = 0;
  bool started_ GUARDED_BY(mutex_) = false;
};

Timer& SharedTimer() {
  static Timer* timer = new Timer;
  return *timer;
}

}  // namespace

void Schedule(std::chrono::steady_clock::time_point deadline,
              std::function<void()> fire) {
  SharedTimer().schedule(deadline, std::move(fire));
}

}  // namespace quendle::dispatch::internal
