// Dispatch queues on a shared pool of threads: labelled serial queues that
// are cheap to create (one per bridge message), the global concurrent queues
// by quality of service, asynchronous work, and cancellable work items that
// run once at a deadline of the monotonic clock.
//
// All operations are thread-safe. A serial queue runs its work one item at a
// time in submission order; a queue stays alive while it has work pending.
// A cancelled work item that has not started never runs, and lets go of its
// work at once; one that has started runs to its end. Every queue runs on
// one shared pool of at most 64 threads, whatever its quality of service.
#ifndef QUENDLE_PLATFORM_DISPATCH_DISPATCH_H_
#define QUENDLE_PLATFORM_DISPATCH_DISPATCH_H_

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace quendle::dispatch {

enum class QualityOfService { unspecified, utility, userInitiated };

class Queue {
 public:
  virtual ~Queue() = default;
  virtual void async(std::function<void()> work) = 0;
  virtual const std::string& label() const = 0;
};

using QueueRef = std::shared_ptr<Queue>;

// A new serial queue.
QueueRef CreateSerialQueue(std::string label,
                           QualityOfService qos = QualityOfService::unspecified);

// The process-wide concurrent queue of that quality of service.
QueueRef GlobalQueue(QualityOfService qos);

// The queue whose work is running on the calling thread, or nullptr.
const Queue* CurrentQueue();

class WorkItem {
 public:
  explicit WorkItem(std::function<void()> work);
  WorkItem(const WorkItem&) = delete;
  WorkItem& operator=(const WorkItem&) = delete;

  // Stops the item from starting; no effect on an item already running.
  void cancel();
  bool isCancelled() const;
  // Runs the work unless cancelled; a second call does nothing.
  void perform();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

using WorkItemRef = std::shared_ptr<WorkItem>;

// Submits `item` to `queue` once the monotonic clock reaches `deadline`.
void AsyncAfter(std::chrono::steady_clock::time_point deadline,
                const QueueRef& queue, WorkItemRef item);

}  // namespace quendle::dispatch

#endif  // QUENDLE_PLATFORM_DISPATCH_DISPATCH_H_
