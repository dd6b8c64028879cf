// The printed image reader as the native host runs it: every image is
// decoded and read by the recognition worker (tools/quendle-ocr-worker), a
// process that locks itself down before it reads a byte of it, and nothing
// of the image's is decoded in this process. The worker's answer is rebuilt
// row by row from checked values (worker_protocol.h).
//
// The time budget runs from the moment the data URL is admitted, the
// worker's start-up and the decoding included. A worker that has not
// answered by the deadline and kStopGrace is killed, and so is one that
// dies, answers wrong or cannot start: the answer is then the empty list,
// and the next image gets a fresh worker. Otherwise the worker stays, with
// its engines loaded, for the next image of the same host (a port); one
// whose CPU time is nearly spent, or whose heaps have kept so much that
// less than three quarters of what an image may take is left under its
// memory limit, is replaced first.
//
// read() is called from one thread at a time (the host's one recognition
// queue). close() may be called from any thread: from then on read()
// answers no rows at once, while a read already under way still ends
// within its bound.
#ifndef QUENDLE_OCR_CONFINED_READER_H_
#define QUENDLE_OCR_CONFINED_READER_H_

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"
#include "platform/sandbox/helper_process.h"

namespace quendle::ocr {

// How long after the deadline a worker may take to give its own empty
// answer (it stops its engines at the deadline too) before it is killed.
inline constexpr std::chrono::milliseconds kStopGrace{250};

struct ConfinedReaderOptions {
  std::string workerPath;
  // Told once, the first time the worker cannot start.
  std::function<void(std::string_view)> diagnostic;
  // The worker keeps this process's standard error (for the sanitizer
  // builds' reports) instead of /dev/null.
  bool workerKeepsStandardError = false;
};

// Starts the worker at `path` and waits up to `timeout` for it to say it is
// ready (models mapped, locked down); why not otherwise. For the doctor.
std::expected<void, std::string> ProbeRecognitionWorker(
    const std::string& path, std::chrono::milliseconds timeout);

class ConfinedReader {
 public:
  explicit ConfinedReader(ConfinedReaderOptions options);
  ConfinedReader(const ConfinedReader&) = delete;
  ConfinedReader& operator=(const ConfinedReader&) = delete;

  foundation::Array read(std::string_view dataUrl);

  // The reader has nobody left to answer: reads not yet begun give no rows.
  void close() { closed_ = true; }

  // The running worker's process id, for tests; 0 when there is none.
  int workerPid() const { return worker_ ? worker_->pid() : 0; }

 private:
  using Deadline = std::chrono::steady_clock::time_point;

  // The warm worker, or a fresh one that said it is ready; nullptr if none
  // could be had by `deadline`.
  sandbox::HelperProcess* worker(Deadline deadline);
  // Kills the worker; it is reaped before the next one starts, after the
  // answer has gone.
  void retire();

  const ConfinedReaderOptions options_;
  std::atomic<bool> closed_{false};
  bool diagnosed_ = false;
  std::optional<sandbox::HelperProcess> worker_;
  std::uint64_t workerLimit_ = 0;  // the most its address space may take
  std::optional<sandbox::HelperProcess> retired_;
};

}  // namespace quendle::ocr

#endif  // QUENDLE_OCR_CONFINED_READER_H_
