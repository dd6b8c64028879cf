// A fixed set of threads that recognize the bands of one image side by side.
// Each thread makes its own TextRecognizer with the factory the first time it
// has work (engines are costly to start and must not be shared between
// threads) and keeps it for the life of the pool, so models are loaded once
// per thread, never once per band.
//
// run() may be called from any thread; calls take turns, one image at a
// time. The pool's destructor waits for the threads to end.
#ifndef QUENDLE_OCR_RECOGNITION_WORKERS_H_
#define QUENDLE_OCR_RECOGNITION_WORKERS_H_

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/vision/text_recognition.h"

namespace quendle::ocr {

class RecognitionWorkers {
 public:
  using Factory = std::function<std::unique_ptr<vision::TextRecognizer>()>;
  // `recognizer` is null when the factory could not make one.
  using Task = std::function<void(std::size_t index,
                                  vision::TextRecognizer* recognizer)>;

  RecognitionWorkers(std::size_t threads, Factory factory);
  ~RecognitionWorkers();
  RecognitionWorkers(const RecognitionWorkers&) = delete;
  RecognitionWorkers& operator=(const RecognitionWorkers&) = delete;

  std::size_t threadCount() const { return threads_.size(); }

  // Calls task(i, recognizer) for every i below `count`, handing the indices
  // to the threads in increasing order, and returns when all calls have
  // returned.
  void run(std::size_t count, const Task& task);

 private:
  void work();

  const Factory factory_;
  std::mutex run_mutex_;  // one run at a time

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable work_done_;
  const Task* task_ = nullptr;  // the current run's task, or null
  std::size_t count_ = 0;
  std::size_t next_ = 0;
  std::size_t unfinished_ = 0;
  bool stopping_ = false;

  std::vector<std::thread> threads_;
};

}  // namespace quendle::ocr

#endif  // QUENDLE_OCR_RECOGNITION_WORKERS_H_
