// quendle-test-agent: the updater agent of the tests. It runs the serving
// core of quendle-agent, but answers either as a simulated updater (its
// versions optionally read from a file) or, with --script, as a test script
// says. It is never installed, and only the build's development
// certificate signs it. kHelpHead below lists its own options.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "extension/program_version.h"
#include "platform/log/log.h"
#include "platform/security/loader_environment.h"
#include "platform/xpc/service_process.h"
#include "reference_updater.h"
#include "script.h"
#include "serve.h"

namespace quendle::agent {
namespace {

constexpr char kHelpHead[] =
    "usage: quendle-test-agent [OPTION...]\n"
    "\n"
    "The updater agent of the tests: serves the updater service of the\n"
    "bridge for the current user, simulating check and update jobs. Prints\n"
    "\"ready\" once it listens. Started by a socket unit, it serves the\n"
    "socket handed over; otherwise it binds the socket itself.\n"
    "\n"
    "  --releases FILE      versions to simulate: {\"installedVersion\": V,\n"
    "                       \"latestVersion\": V, \"downloadBytes\": N}\n"
    "  --step-ms N          time between a job's messages (default 150)\n"
    "  --script FILE        answer as the test script FILE says instead of\n"
    "                       simulating (serves clients of any user)\n";

struct Options {
  ServeOptions serve;
  std::optional<std::string> script;
  std::optional<std::string> releases;
  std::chrono::milliseconds step{150};

  // As a new program of this agent is started with them.
  std::vector<std::string> arguments() const {
    std::vector<std::string> words = serve.arguments();
    if (script) words.insert(words.end(), {"--script", *script});
    if (releases) words.insert(words.end(), {"--releases", *releases});
    words.insert(words.end(), {"--step-ms", std::to_string(step.count())});
    return words;
  }
};

int Usage(const std::string& problem) {
  return ReportUsage("quendle-test-agent", problem,
                     "[--releases FILE] [--step-ms N] [--retention SECONDS] "
                     "[--idle-exit SECONDS] [--script FILE] [--service NAME] "
                     "[--help]");
}

// The options, or what is wrong with them.
std::expected<Options, std::string> ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    auto served = ParseServeOption(argc, argv, i, options.serve);
    if (!served) return std::unexpected(served.error());
    if (options.serve.help || options.serve.version) return options;
    if (*served) continue;
    const std::string arg = argv[i];
    const bool known =
        arg == "--script" || arg == "--releases" || arg == "--step-ms";
    if (!known) return std::unexpected("unknown option '" + arg + "'");
    if (i + 1 >= argc) return std::unexpected(arg + " needs a value");
    const char* v = argv[++i];
    if (arg == "--script") {
      options.script = v;
    } else if (arg == "--releases") {
      options.releases = v;
    } else {
      char* end = nullptr;
      const long ms = std::strtol(v, &end, 10);
      if (*v == '\0' || *end != '\0' || ms < 0 || ms > 60000) {
        return std::unexpected(
            arg + " needs milliseconds from 0 to 60000, not '" + v + "'");
      }
      options.step = std::chrono::milliseconds(ms);
    }
  }
  if (options.script && options.releases) {
    return std::unexpected("--script and --releases cannot be combined");
  }
  return options;
}

int Run(int argc, char** argv) {
  log::Start("quendle-test-agent", log::JournalStream::preferred);
  xpc::BlockTerminationSignals();
  auto options = ParseOptions(argc, argv);
  if (!options) return Usage(options.error());
  if (options->serve.help) {
    std::fputs(kHelpHead, stdout);
    std::fputs(kServeOptionsHelp, stdout);
    return 0;
  }
  if (options->serve.version) {
    std::fputs(
        ProgramVersionText("quendle-test-agent", VersionDetail::plain).c_str(),
        stdout);
    return 0;
  }

  dispatch::QueueRef queue = CreateAgentQueue();
  std::unique_ptr<Responder> responder;
  if (options->script) {
    auto script = Script::Load(*options->script, queue);
    if (!script) {
      std::fprintf(stderr, "quendle-test-agent: %s\n", script.error().c_str());
      return 2;
    }
    responder = std::make_unique<Script>(std::move(*script));
    // The scripted mode serves anyone so that tests can reach the client's
    // own user check.
    options->serve.sameUserOnly = false;
  } else {
    Releases releases;
    if (options->releases) {
      auto loaded = LoadReleases(*options->releases);
      if (!loaded) {
        std::fprintf(stderr, "quendle-test-agent: %s\n",
                     loaded.error().c_str());
        return 2;
      }
      releases = std::move(*loaded);
    }
    responder = std::make_unique<ReferenceUpdater>(
        queue, std::move(releases), options->step, options->serve.retention);
  }
  Serve("quendle-test-agent", options->serve, options->arguments(), queue,
        std::move(responder));
}

}  // namespace
}  // namespace quendle::agent

int main(int argc, char** argv) {
  quendle::security::ExitIfLoaderVariablesSet("quendle-test-agent");
  return quendle::agent::Run(argc, argv);
}
