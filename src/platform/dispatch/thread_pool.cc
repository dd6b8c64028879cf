#include "platform/dispatch/thread_pool.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quendle::dispatch::internal {
namespace {

// Enough threads that work blocked on I/O or on a lock rarely starves the
// others, few enough that a burst of queues never means a burst of threads.
constexpr int kMaxThreads = 64;
constexpr auto kIdleLifetime = std::chrono::seconds(5);

class Pool {
 public:
  void submit(std::function<void()> task) {
    bool spawn = false;
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      if (static_cast<int>(tasks_.size()) > idle_ && threads_ < kMaxThreads) {
        ++threads_;
        spawn = true;
      }
    }
    if (spawn) {
      std::thread([this] { work(); }).detach();
    } else {
      ready_.notify_one();
    }
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      const bool woke = ready_.wait_for(lock, kIdleLifetime,
                                        [this] { return !tasks_.empty(); });
      --idle_;
      if (!woke) {
        --threads_;
        return;
      }
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // release what the task holds outside the lock
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  int idle_ = 0;
  int threads_ = 0;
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
