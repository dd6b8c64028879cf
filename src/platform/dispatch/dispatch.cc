#include "platform/dispatch/dispatch.h"

#include <atomic>
#include <deque>
#include <utility>

#include "platform/dispatch/thread_pool.h"
#include "platform/dispatch/timer.h"
#include "platform/port/mutex.h"
#include "platform/port/thread_annotations.h"

namespace quendle::dispatch {
namespace {

thread_local const Queue* current_queue = nullptr;

// Marks the calling thread as running work of `queue` for its scope.
class CurrentQueueScope {
 public:
  explicit CurrentQueueScope(const Queue* queue) : saved_(current_queue) {
    current_queue = queue;
  }
  ~CurrentQueueScope() { current_queue = saved_; }
  CurrentQueueScope(const CurrentQueueScope&) = delete;
  CurrentQueueScope& operator=(const CurrentQueueScope&) = delete;

 private:
  const Queue* saved_;
};

// A serial queue is a list of work plus one flag: while the flag is set, one
// drain task owns the list on some pool thread. The drain task holds a
// reference, so a queue with work pending outlives its last user.
class SerialQueue final : public Queue,
                          public std::enable_shared_from_this<SerialQueue> {
 public:
  explicit SerialQueue(std::string label) : label_(std::move(label)) {}

  void async(std::function<void()> work) override LOCKS_EXCLUDED(mutex_) {
    {
      port::MutexLock lock(mutex_);
      pending_.push_back(std::move(work));
      if (draining_) return;
      draining_ = true;
    }
    internal::Submit([self = shared_from_this()] { self->drain(); });
  }

  const std::string& label() const override { return label_; }

 private:
  // Bounds the time one queue keeps a pool thread, so that busy queues
  // take turns.
  static constexpr int kBatch = 16;

  void drain() LOCKS_EXCLUDED(mutex_) {
    CurrentQueueScope scope(this);
    for (int i = 0; i < kBatch; ++i) {
      std::function<void()> work;
      {
        port::MutexLock lock(mutex_);
        if (pending_.empty()) {
          draining_ = false;
          return;
        }
        work = std::move(pending_.front());
        pending_.pop_front();
      }
      work();
    }
    internal::Submit([self = shared_from_this()] { self->drain(); });
  }

  const std::string label_;
  port::Mutex mutex_;
  std::deque<std::function<void()>> pending_ GUARDED_BY(mutex_);
  bool draining_ GUARDED_BY(mutex_) = false;
};

class ConcurrentQueue final : public Queue {
 public:
  explicit ConcurrentQueue(std::string label) : label_(std::move(label)) {}

  void async(std::function<void()> work) override {
    internal::Submit([this, work = std::move(work)] {
      CurrentQueueScope scope(this);
      work();
    });
  }

  const std::string& label() const override { return label_; }

 private:
  const std::string label_;
};

}  // namespace

QueueRef CreateSerialQueue(std::string label, QualityOfService /*qos*/) {
  // One pool serves every quality of service; the class is kept for the
  // callers' intent.
  return std::make_shared<SerialQueue>(std::move(label));
}

QueueRef GlobalQueue(QualityOfService qos) {
  // Never destroyed: work may be submitted while the process ends.
  static const auto* queues = new QueueRef[3]{
      std::make_shared<ConcurrentQueue>("global.default"),
      std::make_shared<ConcurrentQueue>("global.utility"),
      std::make_shared<ConcurrentQueue>("global.user-initiated"),
  };
  switch (qos) {
    case QualityOfService::utility:
      return queues[1];
    case QualityOfService::userInitiated:
      return queues[2];
    case QualityOfService::unspecified:
      break;
  }
  return queues[0];
}

const Queue* CurrentQueue() { return current_queue; }

// One atomic word, so that "not yet started" and "cancelled" are decided in
// one step: whichever of perform() and cancel() comes first wins.
struct WorkItem::State {
  static constexpr unsigned kStarted = 1;
  static constexpr unsigned kCancelled = 2;

  explicit State(std::function<void()> w) : work(std::move(w)) {}

  std::atomic<unsigned> flags{0};
  std::function<void()> work;  // owned by whoever moved flags away from 0
};

WorkItem::WorkItem(std::function<void()> work)
    : state_(std::make_shared<State>(std::move(work))) {}

void WorkItem::cancel() {
  const unsigned before =
      state_->flags.fetch_or(State::kCancelled, std::memory_order_acq_rel);
  if (before == 0) {
    // The work will never run: release what it holds now rather than when
    // the last reference to the item goes away.
    state_->work = nullptr;
  }
}

bool WorkItem::isCancelled() const {
  return (state_->flags.load(std::memory_order_acquire) & State::kCancelled) !=
         0;
}

void WorkItem::perform() {
  unsigned expected = 0;
  if (!state_->flags.compare_exchange_strong(expected, State::kStarted,
                                             std::memory_order_acq_rel)) {
    return;
  }
  std::function<void()> work = std::move(state_->work);
  state_->work = nullptr;
  if (work) work();
}

void AsyncAfter(std::chrono::steady_clock::time_point deadline,
                const QueueRef& queue, WorkItemRef item) {
  if (!queue || !item) return;
  internal::Schedule(deadline, [queue, item = std::move(item)] {
    if (item->isCancelled()) return;
    queue->async([item] { item->perform(); });
  });
}

}  // namespace quendle::dispatch
