// quendle-native-host: the extension's native-messaging host for Chromium
// and Firefox. Started by the browser (with the caller's origin or add-on ID
// as arguments, which it ignores), it answers every frame on standard input
// with one frame on standard output. Standard output carries frames and
// nothing else.
//
//   quendle-native-host install chromium|firefox --allow ORIGIN_OR_ID...
//                       [--user-data-dir DIR]
//   quendle-native-host uninstall chromium|firefox [--user-data-dir DIR]
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "build_settings.h"
#include "extension/agent_client_module.h"
#include "extension/bridge_dispatch.h"
#include "extension/printed_image_module.h"
#include "extension/safari_web_extension_handler.h"
#include "platform/host/byte_stream.h"
#include "platform/host/native_host_manifest.h"
#include "platform/host/native_messaging_host.h"
#include "platform/host/process.h"
#include "platform/host/standard_streams.h"
#include "wire/wire_failure.h"

namespace {

using quendle::host::Browser;

constexpr char kModuleFileName[] = "libquendle_printed_image.so";
constexpr char kAgentModuleFileName[] = "libquendle_agent_client.so";
constexpr char kDescription[] =
    "Quendle translator: updater bridge and "
    "printed-text recognition";

int Usage() {
  std::fprintf(stderr,
               "usage: quendle-native-host install chromium|firefox "
               "--allow ORIGIN_OR_ID... [--user-data-dir DIR]\n"
               "       quendle-native-host uninstall chromium|firefox "
               "[--user-data-dir DIR]\n"
               "Started without these, it serves native messages on standard "
               "input and output.\n");
  return 2;
}

std::string HostName() {
  return quendle::host::NativeHostName(quendle::build::kAppBundleIdentifier);
}

// A module installed next to the host.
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
  // Frames get a private descriptor and fd 1 is pointed at standard error,
  // so a stray print from any library can never corrupt the stream.
  auto frames = quendle::host::TakeStandardOutputForFrames();
  if (!frames) {
    std::fprintf(stderr, "quendle-native-host: %s\n", frames.error().c_str());
    return 1;
  }
  quendle::SafariWebExtensionHandler handler(quendle::ExtensionRoutes{
      quendle::MakePrintedImageModuleRecognizer(ModulePath(kModuleFileName),
                                                Diagnostic),
      quendle::MakeBridgeRoute(quendle::MakeAgentClientModuleFactory(
          ModulePath(kAgentModuleFileName), Diagnostic)),
  });
  quendle::host::NativeHostOptions options;
  options.unsendableReply =
      quendle::WireFailure("BRIDGE_PROTOCOL_ERROR",
                           "reply could not be sent to the browser")
          .jsonObject();
  quendle::host::FileDescriptorSource input(0);
  quendle::host::FileDescriptorSink output(*frames);
  return quendle::host::ServeNativeMessages(
      input, output,
      [&handler](const quendle::host::ExtensionContextRef& context) {
        handler.beginRequest(context);
      },
      std::move(options));
}

struct InstallArguments {
  Browser browser = Browser::chromium;
  std::vector<std::string> allowed;
  std::optional<std::string> userDataDir;
};

std::optional<InstallArguments> ParseInstallArguments(int argc, char** argv,
                                                      bool install) {
  if (argc < 3) return std::nullopt;
  auto browser = quendle::host::ParseBrowser(argv[2]);
  if (!browser) {
    std::fprintf(stderr, "quendle-native-host: unknown browser '%s'\n",
                 argv[2]);
    return std::nullopt;
  }
  InstallArguments arguments;
  arguments.browser = *browser;
  for (int i = 3; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--user-data-dir" && i + 1 < argc) {
      arguments.userDataDir = argv[++i];
    } else if (argument.starts_with("--user-data-dir=")) {
      arguments.userDataDir = std::string(argument.substr(16));
    } else if (argument == "--allow" && install) {
      for (; i + 1 < argc && !std::string_view(argv[i + 1]).starts_with("--");
           ++i) {
        auto entry = quendle::host::AllowedEntry(*browser, argv[i + 1]);
        if (!entry) {
          std::fprintf(stderr, "quendle-native-host: %s\n",
                       entry.error().c_str());
          return std::nullopt;
        }
        arguments.allowed.push_back(std::move(*entry));
      }
    } else {
      std::fprintf(stderr, "quendle-native-host: unexpected argument '%s'\n",
                   argv[i]);
      return std::nullopt;
    }
  }
  if (install && arguments.allowed.empty()) {
    std::fprintf(stderr,
                 "quendle-native-host: install needs --allow with at least "
                 "one origin or ID\n");
    return std::nullopt;
  }
  return arguments;
}

int Install(int argc, char** argv) {
  auto arguments = ParseInstallArguments(argc, argv, true);
  if (!arguments) return Usage();
  auto executable = quendle::host::CurrentExecutablePath();
  if (!executable) {
    std::fprintf(stderr, "quendle-native-host: %s\n",
                 executable.error().c_str());
    return 1;
  }
  quendle::host::NativeHostManifest manifest;
  manifest.browser = arguments->browser;
  manifest.name = HostName();
  manifest.description = kDescription;
  manifest.path = *executable;
  manifest.allowed = arguments->allowed;
  auto path = quendle::host::InstallManifest(manifest, arguments->userDataDir);
  if (!path) {
    std::fprintf(stderr, "quendle-native-host: %s\n", path.error().c_str());
    return 1;
  }
  std::printf("%s\n", path->c_str());
  return 0;
}

int Uninstall(int argc, char** argv) {
  auto arguments = ParseInstallArguments(argc, argv, false);
  if (!arguments) return Usage();
  auto path = quendle::host::UninstallManifest(arguments->browser, HostName(),
                                               arguments->userDataDir);
  if (!path) {
    std::fprintf(stderr, "quendle-native-host: %s\n", path.error().c_str());
    return 1;
  }
  if (*path) {
    std::printf("%s\n", (*path)->c_str());
  } else {
    std::fprintf(stderr, "quendle-native-host: no manifest was installed\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  int status;
  if (command == "install") {
    status = Install(argc, argv);
  } else if (command == "uninstall") {
    status = Uninstall(argc, argv);
  } else if (command == "--help" || command == "-h") {
    Usage();
    status = 0;
  } else {
    status = Serve();
  }
  quendle::host::ExitProcess(status);
}
