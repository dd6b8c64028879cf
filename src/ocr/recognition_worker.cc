#include "ocr/recognition_worker.h"

#include <unistd.h>

#include <cstdio>
#include <future>
#include <latch>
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

// Every recognition thread restricts itself with `ruleset`: each call waits
// for the others, so that no thread takes two.
std::expected<void, std::string> ConfineEveryThread(
    RecognitionWorkers& workers, const sandbox::DenyAllRuleset& ruleset) {
  std::latch arrived(static_cast<std::ptrdiff_t>(workers.threadCount()));
  FirstFailure failure;
  workers.run(workers.threadCount(), [&](std::size_t, vision::TextRecognizer*,
                                         port::StopToken) {
    if (auto restricted = ruleset.restrictThisThread(); !restricted) {
      failure.add(restricted.error());
    }
    arrived.arrive_and_wait();
  });
  if (std::string reason = failure.reason(); !reason.empty()) {
    return std::unexpected(reason);
  }
  return {};
}

// Loads the engines and locks the process down; the reason if it cannot.
std::expected<void, std::string> Prepare(RecognitionWorkers& workers,
                                         sandbox::FrameChannel& channel) {
  // Every thread makes its engine, models loaded, before it takes a call of
  // the batch that confines it.
  workers.prepare(PrintedTextRequest());
  auto ruleset = sandbox::DenyAllRuleset::Create();
  if (!ruleset) return std::unexpected(ruleset.error());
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
  return sandbox::LockDown(
      *ruleset, {.addressSpaceGrowthBytes = kWorkerAddressSpaceGrowth,
                 .cpuSeconds = kWorkerCpuSeconds});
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

int Serve(const WorkerRead& read) {
  if (auto closed = sandbox::CloseInheritedDescriptors({kHelperChannelFd});
      !closed) {
    std::fprintf(stderr, "quendle-ocr-worker: %s\n", closed.error().c_str());
    return 1;
  }
  // Lives until the process ends: the thread that watches for the host
  // going away keeps using it.
  auto& channel = *new sandbox::FrameChannel(kHelperChannelFd);
  RecognitionWorkers& workers = PrintedImageWorkers();
  if (auto prepared = Prepare(workers, channel); !prepared) {
    (void)channel.send(EncodeWorkerHello(prepared.error()));
    return 1;
  }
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

void ServeRecognitionWorker(const WorkerRead& read) {
  const int status = Serve(read);
  std::fflush(stderr);
  // No static destructors: the recognition threads stay parked in their
  // engines, and nothing is left to save.
  _exit(status);
}

}  // namespace quendle::ocr
