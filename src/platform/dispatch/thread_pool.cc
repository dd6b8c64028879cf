#include "platform/dispatch/thread_pool.h"

#include <chrono>
#include <deque>
#include <thread>

#include "platform/port/mutex.h"
#include "platform/port/thread_annotations.h"

namespace quendle::dispatch::internal {
namespace {

// Enough threads that work blocked on I/O or on a lock rarely starves the
// others, few enough that a burst of queues never means a burst of threads.
constexpr int kMaxThreads = 64;
constexpr auto kIdleLifetime = std::chrono::seconds(5);

class Pool {
 public:
  void submit(std::function<void()> task) LOCKS_EXCLUDED(mutex_) {
    bool spawn = false;
    {
      port::MutexLock lock(mutex_);
      tasks_.push_back(std::move(task));
      if (static_cast<int>(tasks_.size()) > idle_ && threads_ < kMaxThreads) {
        ++threads_;
        spawn = true;
      }
    }
    if (spawn) {
      std::thread([this] { work(); }).detach();
    } else {
      ready_.notifyOne();
    }
  }

 private:
  void work() LOCKS_EXCLUDED(mutex_) {
    mutex_.lock();
    for (;;) {
      ++idle_;
      const auto deadline = std::chrono::steady_clock::now() + kIdleLifetime;
      bool woke = true;
      while (tasks_.empty() && woke) woke = ready_.waitUntil(mutex_, deadline);
      --idle_;
      if (tasks_.empty()) {
        --threads_;
        mutex_.unlock();
        return;
      }
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      mutex_.unlock();
      task();
      task = nullptr;  // release what the task holds outside the lock
      mutex_.lock();
    }
  }

  port::Mutex mutex_;
  port::CondVar ready_;
  std::deque<std::function<void()>> tasks_ GUARDED_BY(mutex_);
  int idle_ GUARDED_BY(mutex_) = 0;
  int threads_ GUARDED_BY(mutex_) = 0;
};

// Never destroyed: detached workers may still use it while the process ends.
Pool& SharedPool() {
  static Pool* pool = new Pool;
  return *pool;
}

}  // namespace

void Submit(std::function<void()> task) {
  SharedPool().submit(std::move(task));
}

}  // namespace quendle::dispatch::internal
