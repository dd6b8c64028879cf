/*
 * Exercises queues, work items and deadlines on real threads. Work records what it saw in locals
 * of the test, and a promise or a join holds the test back until that work has run. Items capture
 * these locals by reference, so a test must not return while an item that uses them can still run.
 */
#include "platform/dispatch/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace quendle::dispatch {
namespace {

using namespace std::chrono_literals;

// The order vector has no lock, because the queue itself must keep the items apart. Waiting on the
// promise makes their writes visible to the test thread.
TEST(SerialQueueTest, RunsWorkOneAtATimeInOrderOnItself) {
  QueueRef queue = CreateSerialQueue("test.serial");
  EXPECT_EQ(queue->label(), "test.serial");
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::atomic<bool> wrong_queue{false};
  std::promise<void> done;
  constexpr int kItems = 500;
  for (int i = 0; i < kItems; ++i) {
    queue->async([&, i] {
      // fetch_add returns the value before the addition, so anything but 0 means that another item
      // is still inside.
      if (running.fetch_add(1) != 0) overlapped = true;
      if (CurrentQueue() != queue.get()) wrong_queue = true;
      order.push_back(i);
      running.fetch_sub(1);
      if (i == kItems - 1) done.set_value();
    });
  }
  done.get_future().wait();
  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(wrong_queue);
  ASSERT_EQ(order.size(), static_cast<size_t>(kItems));
  for (int i = 0; i < kItems; ++i) EXPECT_EQ(order[i], i);
  // The test's own thread runs no queue's work, so it has no current queue.
  EXPECT_EQ(CurrentQueue(), nullptr);
}

TEST(SerialQueueTest, PendingWorkKeepsTheQueueAlive) {
  std::promise<std::string> label;
  {
    QueueRef queue = CreateSerialQueue("test.orphan");
    queue->async([&] {
      // Gives the enclosing block time to drop its reference, so that the label is read from a
      // queue that only its pending work still holds.
      std::this_thread::sleep_for(10ms);
      label.set_value(CurrentQueue()->label());
    });
  }
  EXPECT_EQ(label.get_future().get(), "test.orphan");
}

// Thousands of queues must share a small pool rather than own a thread each;
// each queue still runs its own work in order.
TEST(SerialQueueTest, ManyQueuesShareAFewThreads) {
  constexpr int kQueues = 5000;
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::atomic<int> remaining{kQueues};
  std::atomic<int> out_of_order{0};
  std::promise<void> done;
  std::vector<QueueRef> queues;
  for (int q = 0; q < kQueues; ++q) {
    queues.push_back(CreateSerialQueue("test.many"));
    // A plain int is enough: it is shared only by the three items of one queue, which must not
    // overlap. Item i has to find the value i, or the order was broken.
    auto step = std::make_shared<int>(0);
    for (int i = 0; i < 3; ++i) {
      queues.back()->async([&, step, i] {
        if ((*step)++ != i) out_of_order.fetch_add(1);
        {
          std::lock_guard lock(mutex);
          threads.insert(std::this_thread::get_id());
        }
        // Item 2 is the last of its queue, and fetch_sub returns the old value, so 1 marks the
        // last of the 5000 queues to finish.
        if (i == 2 && remaining.fetch_sub(1) == 1) done.set_value();
      });
    }
  }
  done.get_future().wait();
  EXPECT_EQ(out_of_order, 0);
  std::lock_guard lock(mutex);
  // A loose upper bound: the exact pool size is left open, but a thread for each queue would give
  // thousands.
  EXPECT_LE(threads.size(), 64u);
}

TEST(GlobalQueueTest, RunsWorkConcurrentlyOnItself) {
  QueueRef utility = GlobalQueue(QualityOfService::utility);
  EXPECT_EQ(utility, GlobalQueue(QualityOfService::utility));
  EXPECT_NE(utility, GlobalQueue(QualityOfService::userInitiated));
  // The first item waits for the second: only a concurrent queue finishes.
  std::promise<void> second_ran;
  std::promise<bool> first_done;
  utility->async([&] {
    const bool on_queue = CurrentQueue() == utility.get();
    // The wait is bounded so that a queue running one item at a time makes the test fail after
    // five seconds; without the limit the first item would block forever.
    const bool saw_second =
        second_ran.get_future().wait_for(5s) == std::future_status::ready;
    first_done.set_value(on_queue && saw_second);
  });
  utility->async([&] { second_ran.set_value(); });
  EXPECT_TRUE(first_done.get_future().get());
}

TEST(WorkItemTest, PerformRunsOnceAndCancelStopsAnItemNotStarted) {
  int runs = 0;
  WorkItem item([&] { ++runs; });
  item.perform();
  item.perform();
  EXPECT_EQ(runs, 1);
  // Cancelling after the run still marks the item as cancelled, although its work was done.
  item.cancel();
  EXPECT_TRUE(item.isCancelled());

  // The shared pointer is moved into the work, which leaves the closure as its only owner. The
  // weak pointer therefore expires exactly when the item lets its closure go.
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  WorkItem cancelled([&runs, held = std::move(held)] { ++runs; });
  EXPECT_FALSE(cancelled.isCancelled());
  cancelled.cancel();
  // A cancelled item lets go of its work at once.
  EXPECT_TRUE(watch.expired());
  cancelled.perform();
  EXPECT_EQ(runs, 1);
}

// The two promises fix the order: cancel() is called only after the work has started, and the work
// can end only after cancel() has returned. The item then counts as cancelled and has nevertheless
// finished.
TEST(WorkItemTest, CancelDoesNotStopARunningItem) {
  std::promise<void> started;
  std::promise<void> release;
  std::atomic<bool> finished{false};
  auto item = std::make_shared<WorkItem>([&] {
    started.set_value();
    release.get_future().wait();
    finished = true;
  });
  std::thread runner([item] { item->perform(); });
  started.get_future().wait();
  item->cancel();
  EXPECT_TRUE(item->isCancelled());
  release.set_value();
  runner.join();
  EXPECT_TRUE(finished);
}

// perform() and cancel() race from two threads: the item runs at most once,
// and it never runs when cancel() returned before perform() was called.
TEST(WorkItemTest, PerformAndCancelRaceToOneOutcome) {
  for (int round = 0; round < 2000; ++round) {
    std::atomic<int> runs{0};
    auto item = std::make_shared<WorkItem>([&] { runs.fetch_add(1); });
    std::atomic<bool> go{false};
    std::thread a([&] {
      // Both threads spin on go so that they start close together, as thread creation alone would
      // often let the first one win.
      while (!go) {
      }
      item->perform();
    });
    std::thread b([&] {
      while (!go) {
      }
      item->cancel();
      // Comes after this thread's own cancel(), so it must not run the work. A count of 1 can only
      // come from the other thread getting in first.
      item->perform();
    });
    go = true;
    a.join();
    b.join();
    EXPECT_LE(runs.load(), 1);
    EXPECT_TRUE(item->isCancelled());
  }
  int runs = 0;
  WorkItem item([&] { ++runs; });
  item.cancel();
  item.perform();
  EXPECT_EQ(runs, 0);
}

// Only the lower bound is checked, since a busy machine may run the item late. The item sets
// on_queue before ran_at, so both are ready once the time has been read.
TEST(AsyncAfterTest, RunsOnTheQueueNoEarlierThanTheDeadline) {
  QueueRef queue = CreateSerialQueue("test.after");
  std::promise<std::chrono::steady_clock::time_point> ran_at;
  std::promise<bool> on_queue;
  const auto deadline = std::chrono::steady_clock::now() + 50ms;
  auto item = std::make_shared<WorkItem>([&] {
    on_queue.set_value(CurrentQueue() == queue.get());
    ran_at.set_value(std::chrono::steady_clock::now());
  });
  AsyncAfter(deadline, queue, item);
  EXPECT_GE(ran_at.get_future().get(), deadline);
  EXPECT_TRUE(on_queue.get_future().get());
}

TEST(AsyncAfterTest, DeadlinesFireInTheirOrderAndCancelledItemsNever) {
  QueueRef queue = CreateSerialQueue("test.order");
  const auto now = std::chrono::steady_clock::now();
  std::mutex mutex;
  std::vector<int> fired;
  std::promise<void> last;
  auto record = [&](int n) {
    // n is copied because it is a parameter of record and is gone when record returns; the other
    // captures live as long as the test.
    return std::make_shared<WorkItem>([&, n] {
      std::lock_guard lock(mutex);
      fired.push_back(n);
      if (n == 3) last.set_value();
    });
  };
  WorkItemRef cancelled = record(99);
  // Queued out of order on purpose: deadlines of 60, 20 and 40 ms must fire as 3, 1 and 2 sorted
  // by time, that is 1, 2, 3. The cancelled item at 30 ms would show up as 99 between 1 and 2.
  AsyncAfter(now + 60ms, queue, record(3));
  AsyncAfter(now + 20ms, queue, record(1));
  AsyncAfter(now + 30ms, queue, cancelled);
  AsyncAfter(now + 40ms, queue, record(2));
  cancelled->cancel();
  last.get_future().wait();
  // Leaves a little time for an item that wrongly fires late to show up in the list.
  std::this_thread::sleep_for(20ms);
  std::lock_guard lock(mutex);
  EXPECT_EQ(fired, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace quendle::dispatch
