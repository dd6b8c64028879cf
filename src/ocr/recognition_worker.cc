#include "ocr/recognition_worker.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <string>
#include <thread>

#include "ocr/printed_image_engine.h"
#include "ocr/printed_image_reader.h"
#include "ocr/worker_protocol.h"
#include "platform/port/mutex.h"
#include "platform/port/thread_annotations.h"
#include "platform/sandbox/frame_channel.h"
#include "platform/sandbox/helper_process.h"
#include "platform/sandbox/lockdown.h"
#include "platform/vision/tesseract_text_recognizer.h"

namespace quendle::ocr {
namespace {

using sandbox::kHelperChannelFd;

// The first reason a thread could not restrict itself.
class FirstFailure {
 public:
  void add(std::string reason) {
    port::MutexLock lock(mutex_);
    if (reason_.empty()) reason_ = std::move(reason);
  }
  std::string reason() {
    port::MutexLock lock(mutex_);
    return reason_;
  }

 private:
  port::Mutex mutex_;
  std::string reason_ GUARDED_BY(mutex_);
};

// Runs `task` once on every recognition thread: each call waits until every
// thread holds one, so that no thread takes two.
std::shared_ptr<RecognitionWorkers::Batch> OnEveryThread(
    RecognitionWorkers& workers,
    std::function<void(vision::TextRecognizer*)> task) {
  const std::size_t threads = workers.threadCount();
  auto arrived =
      std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(threads));
  return workers.start(
      threads,
      [arrived, task = std::move(task)](
          std::size_t, vision::TextRecognizer* recognizer, port::StopToken) {
        arrived->arrive_and_wait();
        task(recognizer);
      });
}

// Every recognition thread restricts itself with `ruleset`.
std::expected<void, std::string> ConfineEveryThread(
    RecognitionWorkers& workers, const sandbox::DenyAllRuleset& ruleset) {
  FirstFailure failure;
  OnEveryThread(workers, [&](vision::TextRecognizer*) {
    if (auto restricted = ruleset.restrictThisThread(); !restricted) {
      failure.add(restricted.error());
    }
  })->wait();
  if (std::string reason = failure.reason(); !reason.empty()) {
    return std::unexpected(reason);
  }
  return {};
}

// Locks the process down, every thread of it; why not otherwise.
std::expected<void, std::string> LockDownEveryThread(
    RecognitionWorkers& workers, sandbox::FrameChannel& channel,
    std::uint64_t addressSpaceGrowth) {
  auto ruleset = sandbox::DenyAllRuleset::Create();
  if (!ruleset) return std::unexpected(ruleset.error());
  // Each thread has its recognizer from here on, and its own heap, which the
  // engine it loads later fills.
  if (auto confined = ConfineEveryThread(workers, *ruleset); !confined) {
    return confined;
  }
  // A host that goes away mid-image takes the worker with it at once.
  std::promise<std::expected<void, std::string>> watching;
  std::thread([&ruleset = *ruleset, &channel, &watching] {
    watching.set_value(ruleset.restrictThisThread());
    if (channel.waitUntilClosed()) _exit(0);
  }).detach();
  if (auto restricted = watching.get_future().get(); !restricted) {
    return restricted;
  }
  return sandbox::LockDown(*ruleset,
                           {.addressSpaceGrowthBytes = addressSpaceGrowth,
                            .cpuSeconds = kWorkerCpuSeconds});
}

// Maps the models and locks the process down; what it cannot do otherwise.
// The engines are not loaded yet: that takes longer than decoding most
// images, and StartEngines() has it done while the first one is decoded.
std::expected<void, std::string> Prepare(RecognitionWorkers& workers,
                                         sandbox::FrameChannel& channel,
                                         const std::string& modelDirectory) {
  // The last files the worker opens.
  const auto models = vision::HoldTesseractModels(
      PrintedTextRequest().recognitionLanguages, modelDirectory);
  if (!models) return std::unexpected(models.error());
  // The models are unmapped once the engines have them: what they take
  // until then comes out of the growth an image may have, so that an image
  // gets no more once they are gone.
  if (auto locked = LockDownEveryThread(workers, channel,
                                        kWorkerAddressSpaceGrowth - *models);
      !locked) {
    return std::unexpected("cannot lock itself down: " + locked.error());
  }
  return {};
}

// Every thread loads its engine from the models in memory, and the last to
// be done lets them go. The first image's bands wait for them.
void StartEngines(RecognitionWorkers& workers) {
  auto loading =
      std::make_shared<std::atomic<std::size_t>>(workers.threadCount());
  OnEveryThread(workers, [loading](vision::TextRecognizer* recognizer) {
    if (recognizer) recognizer->prepare(PrintedTextRequest());
    if (loading->fetch_sub(1) == 1) vision::ReleaseTesseractModels();
  });
}

}  // namespace

foundation::Array ReadForHost(std::string_view dataUrl,
                              std::chrono::steady_clock::time_point deadline,
                              RecognitionWorkers& workers) {
  return ReadPrintedImageOrRefusal(dataUrl, workers,
                                   std::chrono::steady_clock::now, deadline)
      .value_or(foundation::Array());
}

namespace {

int Serve(const WorkerRead& read, const std::string& modelDirectory) {
  if (auto closed = sandbox::CloseInheritedDescriptors({kHelperChannelFd});
      !closed) {
    std::fprintf(stderr, "quendle-ocr-worker: %s\n", closed.error().c_str());
    return 1;
  }
  // Lives until the process ends: the thread that watches for the host
  // going away keeps using it.
  auto& channel = *new sandbox::FrameChannel(kHelperChannelFd);
  RecognitionWorkers& workers = PrintedImageWorkers();
  if (auto prepared = Prepare(workers, channel, modelDirectory); !prepared) {
    (void)channel.send(EncodeWorkerHello(prepared.error()));
    return 1;
  }
  StartEngines(workers);
  if (!channel.send(EncodeWorkerHello(std::nullopt))) return 1;
  for (;;) {
    auto frame = channel.receive(kMaxWorkerRequestBytes);
    if (!frame) return frame.error() == sandbox::ChannelError::kClosed ? 0 : 1;
    const auto request = DecodeWorkerRequest(*frame);
    if (!request) return 1;
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            request->budget);
    if (!channel.send(
            EncodeWorkerReply(read(request->dataUrl, deadline, workers)))) {
      return 1;
    }
  }
}

}  // namespace

void ServeRecognitionWorker(const WorkerRead& read,
                            const std::string& modelDirectory) {
  const int status = Serve(read, modelDirectory);
  std::fflush(stderr);
  // No static destructors: the recognition threads stay parked in their
  // engines, and nothing is left to save.
  _exit(status);
}

}  // namespace quendle::ocr
