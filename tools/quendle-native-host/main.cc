// quendle-native-host: the extension's native-messaging host for Chromium-
// family browsers and Firefox. Started by the browser (with the caller's
// origin or add-on ID as arguments, which it ignores), it answers every
// frame on standard input with one frame on standard output. Standard
// output carries frames and nothing else.
//
// main() only dispatches: install, uninstall, --help and --version live in
// install_command.cc. Started by a person on a terminal it says what it is
// instead of waiting for frames that will never come.
#include <cstdio>
#include <string>
#include <string_view>

#include "extension/agent_client_module.h"
#include "extension/bridge_dispatch.h"
#include "extension/printed_image_worker.h"
#include "extension/program_version.h"
#include "extension/safari_web_extension_handler.h"
#include "install_command.h"
#include "platform/crypto/sha256.h"
#include "platform/host/byte_stream.h"
#include "platform/host/native_messaging_host.h"
#include "platform/host/process.h"
#include "platform/host/standard_streams.h"
#include "platform/log/log.h"
#include "wire/wire_failure.h"

namespace {

constexpr char kWorkerFileName[] = "quendle-ocr-worker";
constexpr char kAgentModuleFileName[] = "libquendle_agent_client.so";

// A module or program installed next to the host.
std::string ModulePath(const char* fileName) {
  auto executable = quendle::host::CurrentExecutablePath();
  if (!executable) return fileName;
  const std::size_t slash = executable->rfind('/');
  return executable->substr(0, slash + 1) + fileName;
}

void Diagnostic(std::string_view line) {
  std::fprintf(stderr, "quendle-native-host: %.*s\n",
               static_cast<int>(line.size()), line.data());
}

int Serve() {
  // Every bridge message hashes its profile, and libcrypto is loaded for
  // the first hash. Under a tight descriptor limit it is loaded now, while
  // a descriptor is still free, so that the bridge can answer at all.
  if (quendle::host::DescriptorsAreScarce()) quendle::crypto::Sha256("");
  // Frames get a private descriptor and fd 1 is pointed at standard error,
  // so a stray print from any library can never corrupt the stream.
  auto frames = quendle::host::TakeStandardOutputForFrames();
  if (!frames) {
    std::fprintf(stderr, "quendle-native-host: %s\n", frames.error().c_str());
    return 1;
  }
  const std::shared_ptr<quendle::TextRecognizer> recognizer =
      quendle::MakePrintedImageWorkerRecognizer(ModulePath(kWorkerFileName),
                                                Diagnostic);
  quendle::SafariWebExtensionHandler handler(quendle::ExtensionRoutes{
      recognizer,
      quendle::MakeBridgeRoute(quendle::MakeAgentClientModuleFactory(
          ModulePath(kAgentModuleFileName), Diagnostic)),
  });
  quendle::host::NativeHostOptions options;
  options.unsendableReply =
      quendle::WireFailure("BRIDGE_PROTOCOL_ERROR",
                           "reply could not be sent to the browser")
          .jsonObject();
  // Once the browser has closed the input nobody reads the replies of the
  // images still queued: they are dropped, and the host ends as soon as the
  // one being read is done.
  options.inputEnded = [recognizer] { recognizer->close(); };
  quendle::host::FileDescriptorSource input(0);
  quendle::host::FileDescriptorSink output(*frames);
  return quendle::host::ServeNativeMessages(
      input, output,
      [&handler](const quendle::host::ExtensionContextRef& context) {
        handler.beginRequest(context);
      },
      std::move(options));
}

// What a person who started the host by hand needs to know.
int ExplainToPerson() {
  std::fprintf(stderr,
               "%s"
               "This is the native-messaging host of the Quendle translator "
               "extension: the browser\n"
               "starts it and talks to it on standard input and output. It is "
               "not meant to be run\n"
               "by hand. To check that browsers, manifests, the host and the "
               "updater agent work\n"
               "for you, run: quendle-tool doctor\n"
               "(%s --help lists its own commands)\n",
               quendle::ProgramVersionText("quendle-native-host",
                                           quendle::VersionDetail::withIdentity)
                   .c_str(),
               quendle::host::CurrentExecutablePath()
                   .value_or("quendle-native-host")
                   .c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  quendle::log::Start("quendle-native-host",
                      quendle::log::JournalStream::ignored);
  const std::string_view command = argc > 1 ? argv[1] : "";
  int status = 0;
  if (quendle::host_tool::IsCommand(command)) {
    status = quendle::host_tool::RunCommand(argc, argv);
  } else if (quendle::host::StandardInputIsTerminal()) {
    status = ExplainToPerson();
  } else {
    status = Serve();
  }
  quendle::host::ExitProcess(status);
}
