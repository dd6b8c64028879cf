// quendle-ocr-worker: decodes and reads the images that web pages send, for
// the native host, in a process of its own that can do nothing else. The
// host starts it with a private socket as descriptor 3 and nothing more;
// ocr/recognition_worker.h says how it locks itself down before it reads a
// byte of any image.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "extension/program_version.h"
#include "ocr/recognition_worker.h"
#include "platform/sandbox/helper_process.h"

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer of the test builds holds freed memory back from
// reuse (256 MB of it by default), and in the worker that memory would count
// as an image's: the engines' copies of their models, freed once they are
// loaded, among it. The worker keeps the small quarantine of the fuzzers.
extern "C" const char* __asan_default_options() {
  return "quarantine_size_mb=16";
}
#endif

namespace {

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
  return getsockopt(quendle::sandbox::kHelperChannelFd, SOL_SOCKET, SO_TYPE,
                    &type, &size) == 0 &&
         type == SOCK_STREAM;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view option = argc > 1 ? argv[1] : "";
  if (argc == 1 && StartedByTheHost()) {
    quendle::ocr::ServeRecognitionWorker(quendle::ocr::ReadForHost);
  }
  if (option == "--version") {
    std::fputs(quendle::ProgramVersionText("quendle-ocr-worker",
                                           quendle::VersionDetail::plain)
                   .c_str(),
               stdout);
    return 0;
  }
  if (option == "--help" || option == "-h") {
    std::fputs(kHelp, stdout);
    return 0;
  }
  std::fputs(kHelp, stderr);
  return 2;
}
