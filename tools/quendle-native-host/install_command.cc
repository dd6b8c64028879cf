#include "install_command.h"

#include <algorithm>
#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "extension/native_host_identity.h"
#include "extension/program_version.h"
#include "platform/host/browser_installs.h"
#include "platform/host/native_host_manifest.h"
#include "platform/host/process.h"
#include "platform/host/safe_folder.h"

namespace quendle::host_tool {
namespace {

using host::Browser;

constexpr char kHelp[] =
    "usage: quendle-native-host install BROWSER [--system | --user-data-dir "
    "DIR] [--allow ORIGIN_OR_ID...] [--replace]\n"
    "       quendle-native-host uninstall BROWSER [--system | --user-data-dir "
    "DIR] [--allow ORIGIN_OR_ID...]\n"
    "       quendle-native-host --version | --help\n"
    "       quendle-native-host [ORIGIN]   (as a browser starts it)\n"
    "\n"
    "Started by a browser, it serves native messages on standard input and "
    "output.\n"
    "\n"
    "install writes the host's manifest, naming this executable, into the "
    "folder BROWSER reads,\n"
    "and prints the manifest's path. The manifest always allows the "
    "extensions built in,\n"
    "those that the manifest already there allowed, and those given with "
    "--allow.\n"
    "uninstall removes the manifest, and the folders install made if they "
    "are left empty,\n"
    "and prints its path; with --allow it only takes those extensions out "
    "of it.\n"
    "  BROWSER            chrome, chromium, brave, vivaldi, edge or firefox\n"
    "  --system           the system-wide folder (needs root) instead of "
    "your own\n"
    "  --user-data-dir DIR  DIR/NativeMessagingHosts, for a Chromium-family "
    "browser\n"
    "                     started with --user-data-dir=DIR\n"
    "  --allow ...        more extensions that may start the host: Chromium "
    "IDs or\n"
    "                     chrome-extension://ID/ origins, Firefox add-on "
    "IDs\n"
    "  --replace          forget the extensions the earlier manifest "
    "allowed\n"
    "  --version          print the version, the service name and the team "
    "identifier\n"
    "A browser installed as a Flatpak or Snap cannot start the host; "
    "install says so on\n"
    "standard error. Run quendle-tool doctor to check the installation.\n"
    "Exit status: 0 done, 1 failed, 2 usage error.\n";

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
  bool replace = false;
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
    } else if (argument == "--replace" && install) {
      arguments.replace = true;
    } else if (argument == "--allow") {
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

struct Place {
  std::string folder;
  // The outermost folder that install may have made, which uninstall
  // removes when it is left empty; nullopt for system folders, which
  // belong to the system's packages.
  std::optional<std::string> outermostMade;
};

// The place for the arguments, or why there is none (exit status 1: the
// arguments are well formed, the place is not there).
std::expected<Place, std::string> PlaceOf(const Arguments& arguments,
                                          const host::HostPaths& paths) {
  if (arguments.userDataDir) {
    auto folder = host::UserDataDirManifestFolder(arguments.browser,
                                                  *arguments.userDataDir);
    if (!folder) return std::unexpected(folder.error());
    return Place{*folder, *folder};
  }
  if (!arguments.system) {
    return Place{host::UserManifestFolder(arguments.browser, paths),
                 host::OutermostUserFolder(arguments.browser, paths)};
  }
  auto folder = host::SystemManifestFolder(arguments.browser, paths);
  if (!folder) {
    return std::unexpected(std::string(host::BrowserName(arguments.browser)) +
                           " documents no system-wide manifest folder; "
                           "install it per user, without --system");
  }
  return Place{*folder, std::nullopt};
}

void AddOnce(std::vector<std::string>& list, const std::string& entry) {
  if (std::find(list.begin(), list.end(), entry) == list.end()) {
    list.push_back(entry);
  }
}

// Says plainly when the manifest cannot help a sandboxed browser.
void WarnAboutSandboxes(Browser browser, const host::HostPaths& paths,
                        const std::string& program) {
  for (const host::BrowserInstall& install :
       host::FindBrowserInstalls(browser, paths)) {
    if (!install.sandboxed()) continue;
    std::fprintf(stderr, "quendle-native-host: warning: %s.\n  To fix: %s.\n",
                 host::SandboxProblem(browser, install).c_str(),
                 host::SandboxFix(browser, program).c_str());
  }
}

int Install(int argc, char** argv) {
  auto arguments = Parse(argc, argv, true);
  if (!arguments) return Usage();
  auto paths = host::HostPaths::fromEnvironment();
  if (!paths) return Fail(paths.error());
  auto place = PlaceOf(*arguments, *paths);
  if (!place) return Fail(place.error());
  auto executable = host::CurrentExecutablePath();
  if (!executable) return Fail(executable.error());
  host::NativeHostManifest manifest;
  manifest.browser = arguments->browser;
  manifest.name = NativeHostManifestName();
  manifest.description = NativeHostDescription();
  manifest.path = *executable;
  // The built-in extensions come first and always: in a Chromium-family
  // browser a user's manifest hides the system-wide one, so leaving them
  // out would lock out the extension the package was built for.
  manifest.allowed = BuiltInAllowedEntries(arguments->browser);
  if (!arguments->replace) {
    auto earlier = host::ReadInstalledManifest(
        arguments->browser, place->folder, NativeHostManifestName());
    if (!earlier && earlier.error().notAManifest) {
      return Fail(earlier.error().message +
                  "; move it away, or write over it with --replace");
    }
    if (!earlier) return Fail(earlier.error().message);
    if (*earlier) {
      for (const std::string& entry : (*earlier)->allowed) {
        if (host::AllowedEntry(arguments->browser, entry)) {
          AddOnce(manifest.allowed, entry);
        }
      }
    }
  }
  for (const std::string& entry : arguments->allowed) {
    AddOnce(manifest.allowed, entry);
  }
  if (manifest.allowed.empty()) {
    return Fail("this build allows no extension for " +
                std::string(host::BrowserName(arguments->browser)) +
                "; name one with --allow");
  }
  auto path = host::InstallManifest(manifest, place->folder);
  if (!path) return Fail(path.error());
  std::printf("%s\n", path->c_str());
  WarnAboutSandboxes(arguments->browser, *paths, *executable);
  return 0;
}

// Takes the given extensions out of the manifest and writes the rest back.
int Disallow(const Arguments& arguments, const Place& place) {
  const std::string name = NativeHostManifestName();
  auto manifest =
      host::ReadInstalledManifest(arguments.browser, place.folder, name);
  if (!manifest) return Fail(manifest.error().message);
  if (!*manifest) {
    return Fail("no manifest in " + place.folder +
                ", so no extension to take out of it");
  }
  const std::vector<std::string> built_in =
      BuiltInAllowedEntries(arguments.browser);
  for (const std::string& entry : arguments.allowed) {
    if (std::find(built_in.begin(), built_in.end(), entry) != built_in.end()) {
      return Fail(entry +
                  " is built in and stays allowed; uninstall the manifest to "
                  "remove the host for this browser");
    }
  }
  std::vector<std::string> kept;
  for (const std::string& entry : (*manifest)->allowed) {
    if (std::find(arguments.allowed.begin(), arguments.allowed.end(), entry) ==
        arguments.allowed.end()) {
      kept.push_back(entry);
    }
  }
  for (const std::string& entry : arguments.allowed) {
    if (std::find((*manifest)->allowed.begin(), (*manifest)->allowed.end(),
                  entry) == (*manifest)->allowed.end()) {
      std::fprintf(stderr, "quendle-native-host: %s was not allowed\n",
                   entry.c_str());
    }
  }
  (*manifest)->allowed = std::move(kept);
  auto path = host::InstallManifest(**manifest, place.folder);
  if (!path) return Fail(path.error());
  std::printf("%s\n", path->c_str());
  return 0;
}

int Uninstall(int argc, char** argv) {
  auto arguments = Parse(argc, argv, false);
  if (!arguments) return Usage();
  auto paths = host::HostPaths::fromEnvironment();
  if (!paths) return Fail(paths.error());
  auto place = PlaceOf(*arguments, *paths);
  if (!place) return Fail(place.error());
  if (!arguments->allowed.empty()) return Disallow(*arguments, *place);
  auto path = host::UninstallManifest(arguments->browser, place->folder,
                                      NativeHostManifestName());
  if (!path) return Fail(path.error());
  if (place->outermostMade) {
    host::RemoveEmptyFolders(place->folder, *place->outermostMade);
  }
  if (*path) {
    std::printf("%s\n", (*path)->c_str());
  } else {
    std::fprintf(stderr,
                 "quendle-native-host: no manifest was installed in %s\n",
                 place->folder.c_str());
  }
  return 0;
}

bool IsHelp(std::string_view argument) {
  return argument == "--help" || argument == "-h" || argument == "help";
}

}  // namespace

bool IsCommand(std::string_view first) {
  return first == "install" || first == "uninstall" || IsHelp(first) ||
         first == "--version";
}

int RunCommand(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "--version") {
    if (argc != 2) return Usage();
    std::fputs(
        ProgramVersionText("quendle-native-host", VersionDetail::withIdentity)
            .c_str(),
        stdout);
    return 0;
  }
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
