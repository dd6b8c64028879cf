#include "ocr/confined_reader.h"

#include <utility>

#include "ocr/data_url_admission.h"
#include "ocr/printed_image_limits.h"
#include "ocr/worker_protocol.h"

namespace quendle::ocr {
namespace {

using std::chrono::steady_clock;

// The most CPU time one image can take of a worker: its budget and the
// grace, on every one of its threads.
constexpr auto kMostCpuPerImage =
    std::chrono::duration_cast<std::chrono::nanoseconds>(
        (PrintedImageLimits::timeBudget + kStopGrace) *
        PrintedImageLimits::maxThreads);

// The worker's whole environment, whatever this process's is: OpenMP held
// to one thread, read before the engine loads, so that the engine's
// parallel regions run on the calling thread even if its calls reached the
// runtime rather than the worker's own entry points (engine_overrides.cc).
std::vector<std::string> WorkerEnvironment() { return {"OMP_THREAD_LIMIT=1"}; }

// A fresh worker, once it has said it is ready; why not otherwise, and
// whether the reason is only that it was not ready by `deadline`.
struct NotReady {
  std::string reason;
  bool slow = false;
};
std::expected<sandbox::HelperProcess, NotReady> StartWorker(
    const std::string& path, bool keepStandardError,
    steady_clock::time_point deadline) {
  auto started = sandbox::HelperProcess::Start({
      .path = path,
      .arguments = {},
      .environment = WorkerEnvironment(),
      .keepStandardError = keepStandardError,
  });
  if (!started) {
    return std::unexpected(
        NotReady{"the recognition worker cannot start: " + started.error()});
  }
  auto frame = started->channel().receive(kMaxWorkerHelloBytes, deadline);
  std::optional<WorkerHello> hello;
  if (frame) hello = DecodeWorkerHello(*frame);
  if (hello && hello->ready) return std::move(*started);
  started->kill();
  if (hello) {
    return std::unexpected(NotReady{"the recognition worker " + hello->reason});
  }
  if (!frame && frame.error() == sandbox::ChannelError::kTimedOut) {
    return std::unexpected(
        NotReady{"the recognition worker was not ready in time", true});
  }
  return std::unexpected(
      NotReady{"the recognition worker ended before it was ready"});
}

}  // namespace

std::expected<void, std::string> ProbeRecognitionWorker(
    const std::string& path, std::chrono::milliseconds timeout) {
  auto worker = StartWorker(path, false, steady_clock::now() + timeout);
  if (!worker) return std::unexpected(worker.error().reason);
  return {};
}

ConfinedReader::ConfinedReader(ConfinedReaderOptions options)
    : options_(std::move(options)) {}

foundation::Array ConfinedReader::read(std::string_view dataUrl) {
  const Deadline deadline =
      steady_clock::now() + std::chrono::duration_cast<steady_clock::duration>(
                                PrintedImageLimits::timeBudget);
  if (closed_ || !AdmitDataURL(dataUrl)) return {};
  sandbox::HelperProcess* helper = worker(deadline);
  if (helper == nullptr) return {};
  sandbox::FrameChannel& channel = helper->channel();
  const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
      deadline - steady_clock::now());
  if (!channel.send(EncodeWorkerRequest(left, dataUrl), deadline)) {
    retire();
    return {};
  }
  auto reply = channel.receive(kMaxWorkerReplyBytes, deadline + kStopGrace);
  std::optional<foundation::Array> rows;
  if (reply) rows = DecodeWorkerReply(*reply);
  if (!rows) {
    retire();
    return {};
  }
  return std::move(*rows);
}

sandbox::HelperProcess* ConfinedReader::worker(Deadline deadline) {
  if (worker_) {
    // One that ended while idle, whose CPU time could not take one more
    // image, or whose heaps kept so much of what earlier images took that
    // a large one might not fit, makes way for a fresh one.
    const auto used = worker_->cpuTime();
    const auto size = worker_->addressSpaceBytes();
    if (used &&
        *used + kMostCpuPerImage < std::chrono::seconds(kWorkerCpuSeconds) &&
        size && *size + kWorkerAddressSpaceGrowth / 4 * 3 < workerLimit_ &&
        !worker_->channel().waitUntilClosed(steady_clock::now())) {
      return &*worker_;
    }
    retire();
  }
  retired_.reset();
  auto started = StartWorker(options_.workerPath,
                             options_.workerKeepsStandardError, deadline);
  if (started) {
    worker_.emplace(std::move(*started));
    workerLimit_ = worker_->addressSpaceLimit().value_or(0);
    return &*worker_;
  }
  // A worker that was only slow may well start next time; one that cannot
  // start at all is worth one line.
  if (!started.error().slow && !diagnosed_ && options_.diagnostic) {
    options_.diagnostic("text recognition is unavailable: " +
                        started.error().reason);
    diagnosed_ = true;
  }
  return nullptr;
}

void ConfinedReader::retire() {
  if (!worker_) return;
  worker_->kill();
  retired_.reset();
  retired_.emplace(std::move(*worker_));
  worker_.reset();
}

}  // namespace quendle::ocr
