// A mutex, its scoped lock and a condition variable that clang's
// thread-safety analysis knows (std::mutex carries no annotations in
// libstdc++), so that members can be declared GUARDED_BY(mutex) and checked
// at compile time. Same semantics as std::mutex, std::lock_guard and
// std::condition_variable.
#ifndef QUENDLE_PLATFORM_PORT_MUTEX_H_
#define QUENDLE_PLATFORM_PORT_MUTEX_H_

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/port/thread_annotations.h"

namespace quendle::port {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  // Tells the analysis that the caller holds the lock where it cannot see
  // it (a callback run under a lock taken elsewhere).
  void assertHeld() ASSERT_EXCLUSIVE_LOCK() {}

 private:
  friend class CondVar;
  std::mutex mutex_;
};

// Waits for a change under a Mutex, which the caller holds and holds again
// when a wait returns (also spuriously: wait in a loop on the condition).
class CondVar {
 public:
  void wait(Mutex& mutex) EXCLUSIVE_LOCKS_REQUIRED(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    changed_.wait(lock);
    lock.release();
  }
  // False once `deadline` has passed.
  template <typename Clock, typename Duration>
  bool waitUntil(Mutex& mutex,
                 const std::chrono::time_point<Clock, Duration>& deadline)
      EXCLUSIVE_LOCKS_REQUIRED(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    const bool in_time =
        changed_.wait_until(lock, deadline) == std::cv_status::no_timeout;
    lock.release();
    return in_time;
  }
  void notifyOne() { changed_.notify_one(); }
  void notifyAll() { changed_.notify_all(); }

 private:
  std::condition_variable changed_;
};

class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) {
    mutex_.lock();
  }
  ~MutexLock() RELEASE() {
    if (locked_) mutex_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Releases the lock before the end of the scope, so that callbacks run
  // without it; once only.
  void unlock() RELEASE() {
    locked_ = false;
    mutex_.unlock();
  }

 private:
  Mutex& mutex_;
  bool locked_ = true;
};

}  // namespace quendle::port

#endif  // QUENDLE_PLATFORM_PORT_MUTEX_H_
