// A test-only build of the recognition worker: the same start, engines and
// lock-down as quendle-ocr-worker (ocr/recognition_worker.h), but each
// "image" names something to try once locked down, and the one row of the
// answer says how it went. Calls the filter forbids end the process.
//
//   data:image/png;base64,open:PATH     open PATH for reading
//   ...,socket | connect | exec | fork | ptrace | signal
//   ...,descriptors                     which of 0..63 are open
//   ...,allocate:MIB                    take and touch MIB MiB
//   ...,keep:MIB                        take MIB MiB and keep them
//   ...,die | hang | garbage            abort, sleep past any deadline,
//                                       answer with a broken frame
//   ...,read:DATA_URL                   read an image as the worker does
//
// With `--models DIRECTORY` it reads the engines' models from there.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "ocr/recognition_worker.h"
#include "platform/sandbox/helper_process.h"

#if defined(__SANITIZE_ADDRESS__)
// Held to the same memory bound as quendle-ocr-worker, with its small
// quarantine (see its main.cc).
extern "C" const char* __asan_default_options() {
  return "quarantine_size_mb=16";
}
#endif

namespace {

using quendle::foundation::Array;
using quendle::foundation::Value;

Array Said(const std::string& text) {
  return {Value::Object({{"t", text}, {"c", 1.0}, {"b", Array{0, 0, 1, 1}}})};
}

std::string Outcome(const char* what, int result) {
  return std::string(what) + ": " +
         (result < 0 ? std::strerror(errno) : "done");
}

Array Try(std::string_view dataUrl,
          std::chrono::steady_clock::time_point deadline,
          quendle::ocr::RecognitionWorkers& workers) {
  const std::string_view action = dataUrl.substr(dataUrl.find(',') + 1);
  if (action.starts_with("open:")) {
    const std::string path(action.substr(5));
    return Said(Outcome("open", open(path.c_str(), O_RDONLY)));
  }
  if (action == "socket") {
    return Said(Outcome("socket", socket(AF_UNIX, SOCK_STREAM, 0)));
  }
  if (action == "connect") {
    // On the one socket the worker has, to somewhere else.
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/run/quendle-probe");
    return Said(Outcome(
        "connect",
        connect(quendle::sandbox::kHelperChannelFd,
                reinterpret_cast<sockaddr*>(&address), sizeof address)));
  }
  if (action == "exec") {
    char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
    return Said(Outcome("exec", execve("/bin/true", argv, nullptr)));
  }
  if (action == "fork") {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    return Said(Outcome("fork", child));
  }
  if (action == "ptrace") {
    return Said(Outcome(
        "ptrace", static_cast<int>(ptrace(PTRACE_ATTACH, getppid(), 0, 0))));
  }
  if (action == "signal") return Said(Outcome("signal", kill(getppid(), 0)));
  if (action == "descriptors") {
    std::string open_ones = "descriptors:";
    for (int fd = 0; fd < 64; ++fd) {
      if (write(fd, nullptr, 0) >= 0 || errno != EBADF) {
        open_ones += " " + std::to_string(fd);
      }
    }
    return Said(open_ones);
  }
  if (action.starts_with("allocate:")) {
    const std::size_t bytes = std::stoul(std::string(action.substr(9))) << 20;
    // Straight from the kernel, which holds the address-space limit.
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return Said("allocate: refused");
    std::memset(block, 1, bytes);
    munmap(block, bytes);
    return Said("allocate: done");
  }
  if (action.starts_with("keep:")) {
    // Taken and never given back, as a heap that grew might keep it.
    const std::size_t bytes = std::stoul(std::string(action.substr(5))) << 20;
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return Said(block == MAP_FAILED ? "keep: refused" : "keep: done");
  }
  if (action == "die") std::abort();
  if (action == "hang") {
    std::this_thread::sleep_until(deadline + std::chrono::seconds(30));
  }
  if (action == "garbage") {
    const char frame[] = {4, 0, 0, 0, 1, 0, 0, 0};  // one row, cut short
    (void)!write(quendle::sandbox::kHelperChannelFd, frame, sizeof frame);
    return {};
  }
  if (action.starts_with("read:")) {
    return quendle::ocr::ReadForHost(action.substr(5), deadline, workers);
  }
  return Said("unknown");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--models") {
    quendle::ocr::ServeRecognitionWorker(Try, argv[2]);
  }
  quendle::ocr::ServeRecognitionWorker(Try);
}
