#include "ocr/recognition_workers.h"

#include <algorithm>

namespace quendle::ocr {

std::size_t RecognitionWorkers::Batch::begun() const {
  std::lock_guard lock(*mutex_);
  return next_;
}

bool RecognitionWorkers::Batch::waitFor(
    std::chrono::steady_clock::duration timeout) {
  std::unique_lock lock(*mutex_);
  return done_.wait_for(lock, timeout, [this] {
    return running_ == 0 && (next_ == count_ || stop_.stop_requested());
  });
}

void RecognitionWorkers::Batch::wait() {
  std::unique_lock lock(*mutex_);
  done_.wait(lock, [this] {
    return running_ == 0 && (next_ == count_ || stop_.stop_requested());
  });
}

void RecognitionWorkers::Batch::stop() {
  std::lock_guard lock(*mutex_);
  stop_.request_stop();
  done_.notify_all();
}

RecognitionWorkers::RecognitionWorkers(std::size_t threads, Factory factory)
    : factory_(std::move(factory)) {
  threads = std::max<std::size_t>(threads, 1);
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this] { work(); });
  }
}

RecognitionWorkers::~RecognitionWorkers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const auto& batch : batches_) batch->stop_.request_stop();
  }
  work_ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void RecognitionWorkers::prepare(const vision::RecognizeTextRequest& request) {
  {
    std::lock_guard lock(mutex_);
    preparation_ = request;
    ++preparation_round_;
  }
  work_ready_.notify_all();
}

std::shared_ptr<RecognitionWorkers::Batch> RecognitionWorkers::start(
    std::size_t count, Task task) {
  std::shared_ptr<Batch> batch(new Batch(count, std::move(task)));
  batch->mutex_ = &mutex_;
  if (count == 0) return batch;
  {
    std::lock_guard lock(mutex_);
    batches_.push_back(batch);
  }
  work_ready_.notify_all();
  return batch;
}

void RecognitionWorkers::run(std::size_t count, Task task) {
  start(count, std::move(task))->wait();
}

bool RecognitionWorkers::waitUntilIdle(
    std::chrono::steady_clock::duration timeout) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, timeout, [this] { return busy_ == 0; });
}

void RecognitionWorkers::work() {
  std::unique_ptr<vision::TextRecognizer> recognizer;
  bool made = false;
  std::size_t prepared_round = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    // Batches that are stopped, or whose every call has begun, leave the
    // queue; their running calls still finish on their threads.
    while (!batches_.empty() &&
           (batches_.front()->next_ == batches_.front()->count_ ||
            batches_.front()->stop_.stop_requested())) {
      batches_.front()->done_.notify_all();
      batches_.pop_front();
    }
    if (stopping_) return;
    if (!made && preparation_round_ != prepared_round) {
      prepared_round = preparation_round_;
      const vision::RecognizeTextRequest request = *preparation_;
      ++busy_;
      lock.unlock();
      recognizer = factory_();
      made = true;
      if (recognizer) recognizer->prepare(request);
      lock.lock();
      if (--busy_ == 0) idle_.notify_all();
      continue;
    }
    if (batches_.empty()) {
      work_ready_.wait(lock);
      continue;
    }
    const std::shared_ptr<Batch> batch = batches_.front();
    const std::size_t index = batch->next_++;
    ++batch->running_;
    ++busy_;
    lock.unlock();
    if (!made) {
      recognizer = factory_();
      made = true;
    }
    batch->task_(index, recognizer.get(), batch->stop_.get_token());
    lock.lock();
    --batch->running_;
    if (--busy_ == 0) idle_.notify_all();
    batch->done_.notify_all();
  }
}

}  // namespace quendle::ocr
