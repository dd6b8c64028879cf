// Deadlines of the monotonic clock: one thread sleeps until the earliest
// deadline and then hands the work that is due to its queue.
//
// Schedule() is thread-safe. The timer lives for the whole process.
#ifndef QUENDLE_PLATFORM_DISPATCH_TIMER_H_
#define QUENDLE_PLATFORM_DISPATCH_TIMER_H_

#include <chrono>
#include <functional>

namespace quendle::dispatch::internal {

// Calls `fire` on the timer thread once the clock reaches `deadline`; `fire`
// must only hand work on, never run it.
void Schedule(std::chrono::steady_clock::time_point deadline,
              std::function<void()> fire);

}  // namespace quendle::dispatch::internal

#endif  // QUENDLE_PLATFORM_DISPATCH_TIMER_H_
