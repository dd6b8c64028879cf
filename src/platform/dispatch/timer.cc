#include "platform/dispatch/timer.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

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
                std::function<void()> fire) {
    bool earliest;
    {
      std::lock_guard lock(mutex_);
      if (!started_) {
        started_ = true;
        std::thread([this] { run(); }).detach();
      }
      earliest = entries_.empty() || deadline < entries_.top().deadline;
      entries_.push(Entry{deadline, next_sequence_++, std::move(fire)});
    }
    if (earliest) changed_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (entries_.empty()) {
        changed_.wait(lock);
        continue;
      }
      const auto deadline = entries_.top().deadline;
      if (std::chrono::steady_clock::now() < deadline) {
        // steady_clock waits use the monotonic clock, so a change of the
        // wall clock never moves a deadline.
        changed_.wait_until(lock, deadline);
        continue;
      }
      std::function<void()> fire =
          std::move(const_cast<Entry&>(entries_.top()).fire);
      entries_.pop();
      lock.unlock();
      fire();
      fire = nullptr;
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::priority_queue<Entry, std::vector<Entry>, Later> entries_;
  std::uint64_t next_sequence_ = 0;
  bool started_ = false;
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
