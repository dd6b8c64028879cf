#include "install_command.h"

#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "extension/native_host_identity.h"
#include "platform/host/browser_installs.h"
#include "platform/host/native_host_manifest.h"
#include "platform/host/process.h"

namespace quendle::host_tool {
namespace {

using host::Browser;

constexpr char kHelp[] =
    "usage: quendle-native-host install BROWSER [--system | --user-data-dir "
    "DIR] [--allow ORIGIN_OR_ID...]\n"
    "       quendle-native-host uninstall BROWSER [--system | --user-data-dir "
    "DIR]\n"
    "       quendle-native-host [ORIGIN]   (as a browser starts it)\n"
    "\n"
    "Started without a command, it serves native messages on standard input "
    "and output.\n"
    "\n"
    "install writes the host's manifest, naming this executable, into the "
    "folder BROWSER reads,\n"
    "and prints the manifest's path; uninstall removes it and prints its "
    "path.\n"
    "  BROWSER            chrome, chromium, brave, vivaldi, edge or firefox\n"
    "  --system           the system-wide folder (needs root) instead of "
    "your own\n"
    "  --user-data-dir DIR  DIR/NativeMessagingHosts, for a Chromium-family "
    "browser\n"
    "                     started with --user-data-dir=DIR\n"
    "  --allow ...        the extensions that may start the host: Chromium "
    "IDs or\n"
    "                     chrome-extension://ID/ origins, Firefox add-on "
    "IDs; without it,\n"
    "                     the extensions built in\n"
    "A browser installed as a Flatpak or Snap cannot start the host; "
    "install says so on\n"
    "standard error. Exit status: 0 done, 1 failed, 2 usage error.\n";

int Usage() {
  std::fputs(kHelp, stderr);
  return 2;
}

int Fail(const std::string& reason) {
  std::fprintf(stderr, "quendle-native-host: %s\n", reason.c_str());
  return 1;
}

struct Arguments {
  Browser browser = Browser::chromium;
  bool system = false;
  std::optional<std::string> userDataDir;
  std::vector<std::string> allowed;
};

std::optional<Arguments> Parse(int argc, char** argv, bool install) {
  if (argc < 3) return std::nullopt;
  auto browser = host::ParseBrowser(argv[2]);
  if (!browser) {
    std::fprintf(stderr, "quendle-native-host: unknown browser '%s'\n",
                 argv[2]);
    return std::nullopt;
  }
  Arguments arguments;
  arguments.browser = *browser;
  bool allow = false;
  for (int i = 3; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--user-data-dir" && i + 1 < argc &&
        !arguments.userDataDir) {
      arguments.userDataDir = argv[++i];
    } else if (argument.starts_with("--user-data-dir=") &&
               !arguments.userDataDir) {
      arguments.userDataDir = std::string(argument.substr(16));
    } else if (argument == "--system") {
      arguments.system = true;
    } else if (argument == "--allow" && install) {
      allow = true;
      for (; i + 1 < argc && !std::string_view(argv[i + 1]).starts_with("--");
           ++i) {
        auto entry = host::AllowedEntry(*browser, argv[i + 1]);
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
  if (arguments.system && arguments.userDataDir) {
    std::fprintf(stderr,
                 "quendle-native-host: --system and --user-data-dir do not "
                 "go together\n");
    return std::nullopt;
  }
  if (allow && arguments.allowed.empty()) {
    std::fprintf(stderr,
                 "quendle-native-host: --allow needs at least one origin or "
                 "ID\n");
    return std::nullopt;
  }
  return arguments;
}

// The folder for the arguments, or why there is none (exit status 1: the
// arguments are well formed, the place is not there).
std::expected<std::string, std::string> Folder(const Arguments& arguments,
                                               const host::HostPaths& paths) {
  if (arguments.userDataDir) {
    return host::UserDataDirManifestFolder(arguments.browser,
                                           *arguments.userDataDir);
  }
  if (!arguments.system) {
    return host::UserManifestFolder(arguments.browser, paths);
  }
  auto folder = host::SystemManifestFolder(arguments.browser, paths);
  if (!folder) {
    return std::unexpected(std::string(host::BrowserName(arguments.browser)) +
                           " documents no system-wide manifest folder; "
                           "install it per user, without --system");
  }
  return *folder;
}

// Says plainly when the manifest cannot help a sandboxed browser.
void WarnAboutSandboxes(Browser browser, const host::HostPaths& paths) {
  for (const host::BrowserInstall& install :
       host::FindBrowserInstalls(browser, paths)) {
    if (!install.sandboxed()) continue;
    std::fprintf(stderr, "quendle-native-host: warning: %s.\n  To fix: %s.\n",
                 host::SandboxProblem(browser, install).c_str(),
                 host::SandboxFix(browser).c_str());
  }
}

int Install(int argc, char** argv) {
  auto arguments = Parse(argc, argv, true);
  if (!arguments) return Usage();
  auto paths = host::HostPaths::fromEnvironment();
  if (!paths) return Fail(paths.error());
  auto folder = Folder(*arguments, *paths);
  if (!folder) return Fail(folder.error());
  auto executable = host::CurrentExecutablePath();
  if (!executable) return Fail(executable.error());
  host::NativeHostManifest manifest;
  manifest.browser = arguments->browser;
  manifest.name = NativeHostManifestName();
  manifest.description = NativeHostDescription();
  manifest.path = *executable;
  manifest.allowed = arguments->allowed.empty()
                         ? BuiltInAllowedEntries(arguments->browser)
                         : arguments->allowed;
  if (manifest.allowed.empty()) {
    return Fail("this build allows no extension for " +
                std::string(host::BrowserName(arguments->browser)) +
                "; name one with --allow");
  }
  auto path = host::InstallManifest(manifest, *folder);
  if (!path) return Fail(path.error());
  std::printf("%s\n", path->c_str());
  WarnAboutSandboxes(arguments->browser, *paths);
  return 0;
}

int Uninstall(int argc, char** argv) {
  auto arguments = Parse(argc, argv, false);
  if (!arguments) return Usage();
  auto paths = host::HostPaths::fromEnvironment();
  if (!paths) return Fail(paths.error());
  auto folder = Folder(*arguments, *paths);
  if (!folder) return Fail(folder.error());
  auto path = host::UninstallManifest(*folder, NativeHostManifestName());
  if (!path) return Fail(path.error());
  if (*path) {
    std::printf("%s\n", (*path)->c_str());
  } else {
    std::fprintf(stderr,
                 "quendle-native-host: no manifest was installed in %s\n",
                 folder->c_str());
  }
  return 0;
}

bool IsHelp(std::string_view argument) {
  return argument == "--help" || argument == "-h" || argument == "help";
}

}  // namespace

bool IsCommand(std::string_view first) {
  return first == "install" || first == "uninstall" || IsHelp(first);
}

int RunCommand(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  for (int i = 1; i < argc; ++i) {
    if (IsHelp(argv[i])) {
      std::fputs(kHelp, stdout);
      return 0;
    }
  }
  if (command == "install") return Install(argc, argv);
  if (command == "uninstall") return Uninstall(argc, argv);
  return Usage();
}

}  // namespace quendle::host_tool
