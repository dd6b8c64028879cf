/*
 * Worker threads take calls from a shared queue of batches and run them outside the lock. One
 * mutex guards the queue, the preparation request and every batch's counters, so taking an index
 * and checking for completion cannot interleave. Callers sleep on a batch's own condition until
 * its counters show it is done, while idle threads sleep until a batch, a preparation or shutdown
 * wakes them.
 */
#include "ocr/recognition_workers.h"

#include <algorithm>

namespace quendle::ocr {

std::size_t RecognitionWorkers::Batch::begun() const {
  port::MutexLock lock(*mutex_);
  return next_;
}

bool RecognitionWorkers::Batch::waitFor(
    std::chrono::steady_clock::duration timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  port::MutexLock lock(*mutex_);
  while (!done()) {
    // The deadline is fixed once, so early wakeups do not lengthen the wait; the last call may
    // return just as time runs out, hence the second look.
    if (!done_.waitUntil(*mutex_, deadline)) return done();
  }
  return true;
}

void RecognitionWorkers::Batch::wait() {
  port::MutexLock lock(*mutex_);
  while (!done()) done_.wait(*mutex_);
}

void RecognitionWorkers::Batch::stop() {
  port::MutexLock lock(*mutex_);
  stop_.request_stop();
  // With no call running, no thread may be left to wake the waiter, and the batch is already done.
  done_.notifyAll();
}

RecognitionWorkers::RecognitionWorkers(std::size_t threads, Factory factory)
    : factory_(std::move(factory)) {
  // With no threads, a batch that has calls would never finish and wait() would block forever.
  threads = std::max<std::size_t>(threads, 1);
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this] { work(); });
  }
}

RecognitionWorkers::~RecognitionWorkers() {
  {
    port::MutexLock lock(mutex_);
    stopping_ = true;
    // Stopped batches drop out of the queue, so each thread reaches its exit check without
    // beginning the calls still queued.
    for (const auto& batch : batches_) batch->stop_.request_stop();
  }
  work_ready_.notifyAll();
  for (std::thread& thread : threads_) thread.join();
}

void RecognitionWorkers::prepare(const vision::RecognizeTextRequest& request) {
  {
    port::MutexLock lock(mutex_);
    preparation_ = request;
    ++preparation_round_;
  }
  work_ready_.notifyAll();
}

std::shared_ptr<RecognitionWorkers::Batch> RecognitionWorkers::start(
    std::size_t count, Task task) {
  std::shared_ptr<Batch> batch(new Batch(count, std::move(task), &mutex_));
  // An empty batch is done from the start, since next_ and count_ are both 0.
  if (count == 0) return batch;
  {
    port::MutexLock lock(mutex_);
    batches_.push_back(batch);
  }
  work_ready_.notifyAll();
  return batch;
}

void RecognitionWorkers::run(std::size_t count, Task task) {
  start(count, std::move(task))->wait();
}

bool RecognitionWorkers::waitUntilIdle(
    std::chrono::steady_clock::duration timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  port::MutexLock lock(mutex_);
  // Only calls in progress count: batches may still be queued when this returns true.
  while (busy_ != 0) {
    if (!idle_.waitUntil(mutex_, deadline)) return busy_ == 0;
  }
  return true;
}

void RecognitionWorkers::work() {
  std::unique_ptr<vision::TextRecognizer> recognizer;
  bool made = false;
  std::size_t prepared_round = 0;
  mutex_.lock();
  for (;;) {
    // Batches that are stopped, or whose every call has begun, leave the
    // queue; their running calls still finish on their threads.
    while (!batches_.empty()) {
      Batch& front = *batches_.front();
      front.mutex_->assertHeld();  // the pool's, as for every batch
      if (front.next_ != front.count_ && !front.stop_.stop_requested()) break;
      front.done_.notifyAll();
      batches_.pop_front();
    }
    if (stopping_) {
      mutex_.unlock();
      return;
    }
    if (!made && preparation_round_ != prepared_round) {
      prepared_round = preparation_round_;
      // Copied because another prepare() may replace it once the lock is released.
      const vision::RecognizeTextRequest request = *preparation_;
      ++busy_;
      mutex_.unlock();
      recognizer = factory_();
      made = true;
      if (recognizer) recognizer->prepare(request);
      mutex_.lock();
      if (--busy_ == 0) idle_.notifyAll();
      continue;
    }
    if (batches_.empty()) {
      work_ready_.wait(mutex_);
      continue;
    }
    // Shares ownership, since another thread may pop the batch and its caller may drop it during
    // the call.
    const std::shared_ptr<Batch> batch = batches_.front();
    // The batch's counters are under the pool's mutex, which the analysis
    // cannot see through the batch's pointer to it.
    batch->mutex_->assertHeld();
    // Taken under the lock, so indices are unique: with a count of 3, threads get 0, 1 and 2, and
    // the next pass removes the batch.
    const std::size_t index = batch->next_++;
    ++batch->running_;
    ++busy_;
    mutex_.unlock();
    if (!made) {
      recognizer = factory_();
      // Set even when the factory gave null, so it is not tried again and this thread's tasks get
      // null.
      made = true;
    }
    batch->task_(index, recognizer.get(), batch->stop_.get_token());
    mutex_.lock();
    batch->mutex_->assertHeld();
    --batch->running_;
    if (--busy_ == 0) idle_.notifyAll();
    batch->done_.notifyAll();
  }
}

}  // namespace quendle::ocr
