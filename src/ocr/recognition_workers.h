// A fixed set of threads that recognize the bands of one image side by side.
// Each thread makes its own TextRecognizer with the factory the first time it
// has work (engines are costly to start and must not be shared between
// threads) and keeps it for the life of the pool, so models are loaded once
// per thread, never once per band. prepare() has every thread make its
// recognizer and load the models now, in the background, so that they are
// ready by the time the image is decoded.
//
// start() hands a batch of calls to the threads and returns at once; the
// batch says how many calls have begun, waits for them, and stops them: no
// further call begins, and the running ones see their stop token requested.
// A batch that has been stopped may still have calls running after its
// caller has gone; a later batch waits for its threads to be free.
//
// All members may be called from any thread; batches take turns, in the
// order they were started. The pool's destructor waits for the threads.
#ifndef QUENDLE_OCR_RECOGNITION_WORKERS_H_
#define QUENDLE_OCR_RECOGNITION_WORKERS_H_

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/port/mutex.h"
#include "platform/port/stop_token.h"
#include "platform/port/thread_annotations.h"
#include "platform/vision/text_recognition.h"

namespace quendle::ocr {

class RecognitionWorkers {
 public:
  using Factory = std::function<std::unique_ptr<vision::TextRecognizer>()>;
  // `recognizer` is null when the factory could not make one.
  using Task =
      std::function<void(std::size_t index, vision::TextRecognizer* recognizer,
                         port::StopToken stop)>;

  class Batch {
   public:
    // Calls that have begun so far.
    std::size_t begun() const;
    // Waits at most `timeout` for every call to have returned (calls that
    // never began because the batch was stopped count as returned); true
    // when they have.
    bool waitFor(std::chrono::steady_clock::duration timeout);
    void wait();
    // No further call begins; running calls see their stop token requested.
    void stop();

   private:
    friend class RecognitionWorkers;
    Batch(std::size_t count, Task task, port::Mutex* mutex)
        : count_(count), task_(std::move(task)), mutex_(mutex) {}

    // No call is running and none will begin.
    bool done() const EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
      return running_ == 0 && (next_ == count_ || stop_.stop_requested());
    }

    const std::size_t count_;
    const Task task_;
    port::StopSource stop_;
    // The pool's, which outlives every batch's use of it.
    port::Mutex* const mutex_;
    port::CondVar done_;
    std::size_t next_ GUARDED_BY(mutex_) = 0;
    std::size_t running_ GUARDED_BY(mutex_) = 0;
  };

  RecognitionWorkers(std::size_t threads, Factory factory);
  ~RecognitionWorkers();
  RecognitionWorkers(const RecognitionWorkers&) = delete;
  RecognitionWorkers& operator=(const RecognitionWorkers&) = delete;

  std::size_t threadCount() const { return threads_.size(); }

  // Every thread that has no recognizer yet makes one and prepares it for
  // `request`, before its next call.
  void prepare(const vision::RecognizeTextRequest& request);

  // Calls task(i, recognizer, stop) for every i below `count`, handing the
  // indices to the threads in increasing order.
  std::shared_ptr<Batch> start(std::size_t count, Task task);

  // start() and wait().
  void run(std::size_t count, Task task);

  // Waits at most `timeout` until no thread is inside a call or making its
  // recognizer; true when none is. At exit this keeps the engine's globals
  // alive under a stopped call that is finishing its current word.
  bool waitUntilIdle(std::chrono::steady_clock::duration timeout);

 private:
  void work() LOCKS_EXCLUDED(mutex_);

  const Factory factory_;
  port::Mutex mutex_;
  port::CondVar work_ready_;
  // The front one is handed out.
  std::deque<std::shared_ptr<Batch>> batches_ GUARDED_BY(mutex_);
  std::optional<vision::RecognizeTextRequest> preparation_ GUARDED_BY(mutex_);
  std::size_t preparation_round_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;
  // Threads at work outside the lock.
  std::size_t busy_ GUARDED_BY(mutex_) = 0;
  port::CondVar idle_;

  std::vector<std::thread> threads_;
};

}  // namespace quendle::ocr

#endif  // QUENDLE_OCR_RECOGNITION_WORKERS_H_
