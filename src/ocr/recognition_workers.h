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
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/port/stop_token.h"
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
    Batch(std::size_t count, Task task)
        : count_(count), task_(std::move(task)) {}

    const std::size_t count_;
    const Task task_;
    port::StopSource stop_;
    // Guarded by the pool's mutex, which outlives every batch's use of it.
    std::mutex* mutex_ = nullptr;
    std::condition_variable done_;
    std::size_t next_ = 0;
    std::size_t running_ = 0;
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
  void work();

  const Factory factory_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::deque<std::shared_ptr<Batch>> batches_;  // the front one is handed out
  std::optional<vision::RecognizeTextRequest> preparation_;
  std::size_t preparation_round_ = 0;
  bool stopping_ = false;
  std::size_t busy_ = 0;  // threads at work outside the lock
  std::condition_variable idle_;

  std::vector<std::thread> threads_;
};

}  // namespace quendle::ocr

#endif  // QUENDLE_OCR_RECOGNITION_WORKERS_H_
