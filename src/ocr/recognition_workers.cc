#include "ocr/recognition_workers.h"

#include <algorithm>

namespace quendle::ocr {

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
  }
  work_ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void RecognitionWorkers::run(std::size_t count, const Task& task) {
  if (count == 0) return;
  std::lock_guard run_lock(run_mutex_);
  std::unique_lock lock(mutex_);
  task_ = &task;
  count_ = count;
  next_ = 0;
  unfinished_ = count;
  work_ready_.notify_all();
  work_done_.wait(lock, [this] { return unfinished_ == 0; });
  task_ = nullptr;
}

void RecognitionWorkers::work() {
  std::unique_ptr<vision::TextRecognizer> recognizer;
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [this] {
      return stopping_ || (task_ != nullptr && next_ < count_);
    });
    if (stopping_) return;
    const std::size_t index = next_++;
    const Task& task = *task_;
    lock.unlock();
    if (!recognizer) recognizer = factory_();
    task(index, recognizer.get());
    lock.lock();
    if (--unfinished_ == 0) work_done_.notify_all();
  }
}

}  // namespace quendle::ocr
