// A mutex and its scoped lock that clang's thread-safety analysis knows
// (std::mutex carries no annotations in libstdc++), so that members can be
// declared GUARDED_BY(mutex) and checked at compile time. Same semantics as
// std::mutex and std::lock_guard; Mutex also works with
// std::condition_variable_any through lock()/unlock().
#ifndef QUENDLE_PLATFORM_PORT_MUTEX_H_
#define QUENDLE_PLATFORM_PORT_MUTEX_H_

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
  std::mutex mutex_;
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
