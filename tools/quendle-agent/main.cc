// quendle-agent: the updater agent. It serves the agent's per-user service
// for the current user and answers ping, start, poll and cancel; it never
// takes its answers from a file or an argument, since every client trusts
// what it says. kHelp below lists the options.
//
// Once the service is listening it prints "ready" on standard output.
// Started by systemd's socket unit it serves the socket handed over; with
// --idle-exit it ends once nobody has needed it for a while, and systemd
// starts it again for the next client.
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "extension/program_version.h"
#include "packagekit_updater.h"
#include "platform/log/log.h"
#include "platform/security/loader_environment.h"
#include "platform/security/process_protection.h"
#include "platform/xpc/service_process.h"
#include "serve.h"
#include "updater_settings.h"

namespace quendle::agent {
namespace {

// The Debian package that holds the native host and its modules.
constexpr char kHostPackage[] = "quendle-bridge";

constexpr char kHelpHead[] =
    "usage: quendle-agent [OPTION...]\n"
    "\n"
    "The updater agent: serves the updater service of the bridge for the\n"
    "current user. Prints \"ready\" once it listens. Started by its systemd\n"
    "socket unit, it serves the socket handed over; otherwise it binds the\n"
    "socket itself.\n"
    "\n";

int Usage(const std::string& problem) {
  return ReportUsage("quendle-agent", problem,
                     "[--retention SECONDS] [--idle-exit SECONDS] "
                     "[--service NAME] [--foreground] "
                     "[--version] [--help]");
}

int Run(int argc, char** argv) {
  log::Start("quendle-agent", log::JournalStream::preferred);
  xpc::BlockTerminationSignals();
  ServeOptions options;
  for (int i = 1; i < argc && !options.help && !options.version; ++i) {
    auto served = ParseServeOption(argc, argv, i, options);
    if (!served) return Usage(served.error());
    if (!*served) return Usage(std::string("unknown option '") + argv[i] + "'");
  }
  if (options.help) {
    std::fputs(kHelpHead, stdout);
    std::fputs(kServeOptionsHelp, stdout);
    return 0;
  }
  if (options.version) {
    std::fputs(ProgramVersionText("quendle-agent", VersionDetail::withIdentity)
                   .c_str(),
               stdout);
    return 0;
  }
  // The packages are the build's, never the caller's: this program is
  // trusted to say what the updater installed.
  dispatch::QueueRef queue = CreateAgentQueue();
  Serve("quendle-agent", options, options.arguments(), queue,
        std::make_unique<PackageKitUpdater>(
            queue,
            std::vector<std::string>(std::begin(build::kUpdaterPackages),
                                     std::end(build::kUpdaterPackages)),
            kHostPackage, options.retention));
}

}  // namespace
}  // namespace quendle::agent

int main(int argc, char** argv) {
  quendle::security::ProtectProcessMemory();
  quendle::security::ExitIfLoaderVariablesSet("quendle-agent");
  return quendle::agent::Run(argc, argv);
}
