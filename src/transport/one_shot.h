// The referee between the two callbacks of one agent operation, the reply
// handler and the time-out: whichever takes the lock first and finds
// `fired` unset completes the operation; the other does nothing.
//
// Shared by reference between the two callbacks, which may run at the same
// time on different threads; `lock` guards `fired`.
#ifndef QUENDLE_TRANSPORT_ONE_SHOT_H_
#define QUENDLE_TRANSPORT_ONE_SHOT_H_

#include <memory>

#include "platform/port/mutex.h"
#include "platform/port/thread_annotations.h"

namespace quendle {

class OneShot {
 public:
  // Sets `fired` and returns true the first time; false ever after. The
  // lock is released before the caller acts on the answer, so nobody holds
  // it while completing or cancelling.
  bool fire() LOCKS_EXCLUDED(lock) {
    port::MutexLock guard(lock);
    if (fired) return false;
    fired = true;
    return true;
  }

  port::Mutex lock;
  bool fired GUARDED_BY(lock) = false;
};

using OneShotRef = std::shared_ptr<OneShot>;

}  // namespace quendle

#endif  // QUENDLE_TRANSPORT_ONE_SHOT_H_
