// The shared pool of worker threads that every queue runs its work on.
//
// Threads are started on demand, up to a fixed limit, so that a few blocked
// work items do not stall the rest; a thread that stays idle for a while
// ends. Submit() is thread-safe. The pool lives for the whole process.
#ifndef QUENDLE_PLATFORM_DISPATCH_THREAD_POOL_H_
#define QUENDLE_PLATFORM_DISPATCH_THREAD_POOL_H_

#include <functional>

namespace quendle::dispatch::internal {

// Runs `task` on some pool thread, soon.
void Submit(std::function<void()> task);

}  // namespace quendle::dispatch::internal

#endif  // QUENDLE_PLATFORM_DISPATCH_THREAD_POOL_H_
