// quendle-ocr-worker: decodes and reads the images that web pages send, for
// the native host, in a process of its own that can do nothing else. The
// host starts it with a private socket as descriptor 3 and nothing more.
//
// Before it reads a byte of any image it loads the engines (their files are
// the last it opens) and locks itself down (platform/sandbox/lockdown.h): no
// file, socket, program, thread, trace or privilege from then on, and a
// bounded address space and CPU time. Then it answers one image after
// another (ocr/worker_protocol.h) until the host closes the socket or goes
// away. A worker that cannot lock down says so and reads nothing.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <future>
#include <latch>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "extension/program_version.h"
#include "ocr/printed_image_engine.h"
#include "ocr/printed_image_reader.h"
#include "ocr/worker_protocol.h"
#include "platform/sandbox/frame_channel.h"
#include "platform/sandbox/helper_process.h"
#include "platform/sandbox/lockdown.h"

namespace {

using quendle::sandbox::kHelperChannelFd;

constexpr char kHelp[] =
    "usage: quendle-ocr-worker --version | --help\n"
    "\n"
    "The native host's text-recognition worker: quendle-native-host starts "
    "it and\n"
    "talks to it over a private socket. It is not meant to be run by hand; "
    "quendle-tool\n"
    "doctor checks that it starts and locks itself down.\n"
    "  --version          print the version\n"
    "Exit status: 0 done, 1 failed, 2 usage error.\n";

bool StartedByTheHost() {
  int type = 0;
  socklen_t size = sizeof type;
  return getsockopt(kHelperChannelFd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 &&
         type == SOCK_STREAM;
}

// Every recognition thread restricts itself with `ruleset`: each call waits
// for the others, so that no thread takes two.
std::expected<void, std::string> ConfineEveryThread(
    quendle::ocr::RecognitionWorkers& workers,
    const quendle::sandbox::DenyAllRuleset& ruleset) {
  std::latch arrived(static_cast<std::ptrdiff_t>(workers.threadCount()));
  std::mutex mutex;
  std::string failure;
  workers.run(
      workers.threadCount(), [&](std::size_t, quendle::vision::TextRecognizer*,
                                 quendle::port::StopToken) {
        if (auto restricted = ruleset.restrictThisThread(); !restricted) {
          std::lock_guard lock(mutex);
          failure = restricted.error();
        }
        arrived.arrive_and_wait();
      });
  if (!failure.empty()) return std::unexpected(failure);
  return {};
}

// Loads the engines and locks the process down; the reason if it cannot.
std::expected<void, std::string> Prepare(
    quendle::ocr::RecognitionWorkers& workers,
    quendle::sandbox::FrameChannel& channel, std::thread& watch) {
  namespace sandbox = quendle::sandbox;
  // Every thread made its engine, models loaded, before this batch ran.
  workers.prepare(quendle::ocr::PrintedTextRequest());
  auto ruleset = sandbox::DenyAllRuleset::Create();
  if (!ruleset) return std::unexpected(ruleset.error());
  if (auto confined = ConfineEveryThread(workers, *ruleset); !confined) {
    return confined;
  }
  // A host that goes away mid-image takes the worker with it at once.
  std::promise<std::expected<void, std::string>> watching;
  watch = std::thread([&ruleset = *ruleset, &channel, &watching] {
    watching.set_value(ruleset.restrictThisThread());
    if (channel.waitUntilClosed()) _exit(0);
  });
  if (auto restricted = watching.get_future().get(); !restricted) {
    return restricted;
  }
  return sandbox::LockDown(
      *ruleset,
      {.addressSpaceGrowthBytes = quendle::ocr::kWorkerAddressSpaceGrowth,
       .cpuSeconds = quendle::ocr::kWorkerCpuSeconds});
}

int Serve() {
  if (auto closed =
          quendle::sandbox::CloseInheritedDescriptors({kHelperChannelFd});
      !closed) {
    std::fprintf(stderr, "quendle-ocr-worker: %s\n", closed.error().c_str());
    return 1;
  }
  quendle::sandbox::FrameChannel channel(kHelperChannelFd);
  quendle::ocr::RecognitionWorkers& workers =
      quendle::ocr::PrintedImageWorkers();
  std::thread watch;
  if (auto prepared = Prepare(workers, channel, watch); !prepared) {
    (void)channel.send(quendle::ocr::EncodeWorkerHello(prepared.error()));
    return 1;
  }
  if (!channel.send(quendle::ocr::EncodeWorkerHello(std::nullopt))) return 1;
  for (;;) {
    auto frame = channel.receive(quendle::ocr::kMaxWorkerRequestBytes);
    if (!frame)
      return frame.error() == quendle::sandbox::ChannelError::kClosed ? 0 : 1;
    const auto request = quendle::ocr::DecodeWorkerRequest(*frame);
    if (!request) return 1;
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            request->budget);
    const auto rows = quendle::ocr::ReadPrintedImageOrRefusal(
        request->dataUrl, workers, std::chrono::steady_clock::now, deadline);
    if (!channel.send(quendle::ocr::EncodeWorkerReply(
            rows.value_or(quendle::foundation::Array())))) {
      return 1;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view option = argc > 1 ? argv[1] : "";
  int status = 0;
  if (option == "--version") {
    std::fputs(quendle::ProgramVersionText("quendle-ocr-worker",
                                           quendle::VersionDetail::plain)
                   .c_str(),
               stdout);
  } else if (option == "--help" || option == "-h") {
    std::fputs(kHelp, stdout);
  } else if (argc > 1 || !StartedByTheHost()) {
    std::fputs(kHelp, stderr);
    status = 2;
  } else {
    status = Serve();
  }
  std::fflush(stdout);
  std::fflush(stderr);
  // No static destructors: the recognition threads stay parked in their
  // engines, and nothing is left to save.
  _exit(status);
}
