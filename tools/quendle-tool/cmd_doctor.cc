// quendle-tool doctor: checks, one by one, everything the extension needs
// on this machine for this user, and says for each what is wrong and how to
// fix it. The output is an interface: see kHelp.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extension/bridge_constants.h"
#include "extension/native_host_identity.h"
#include "extension/printed_image_module.h"
#include "platform/foundation/json_writer.h"
#include "platform/host/browser_installs.h"
#include "platform/host/byte_stream.h"
#include "platform/host/native_host_manifest.h"
#include "platform/host/native_message_decoder.h"
#include "platform/host/native_messaging_frames.h"
#include "platform/host/process.h"
#include "platform/host/run_program.h"
#include "platform/host/shared_module.h"
#include "platform/vision/tesseract_text_recognizer.h"
#include "platform/xpc/service_path.h"
#include "subcommand.h"
#include "transport/bridge_xpc_client.h"
#include "trust/code_requirement.h"

namespace {

namespace fs = std::filesystem;
using quendle::BridgeConstants;
using quendle::foundation::Value;
namespace host = quendle::host;

constexpr char kUsage[] = "doctor [--json] [--root DIR]";

constexpr char kHelp[] =
    "doctor checks the installation for the current user, one line per "
    "check:\n"
    "  ok: CHECK: DETAIL\n"
    "  fail: CHECK: DETAIL -- fix: WHAT TO DO\n"
    "CHECK is one of: browsers, browser NAME, manifest NAME [user|system], "
    "host,\n"
    "recognition module, recognition languages, agent socket, agent ping. "
    "It looks at every\n"
    "browser found (its program or its folder in your home), the manifests "
    "per user and\n"
    "system-wide (an existing executable, the built-in extensions allowed), "
    "starts the host\n"
    "with a malformed request and expects one reply frame, looks for the "
    "agent's socket in\n"
    "your private runtime folder (or its systemd socket unit), pings the "
    "agent through the\n"
    "full peer check, and loads the recognition module and Tesseract's eng, "
    "fra and deu.\n"
    "--json prints one object instead: {\"checks\": [{\"check\", \"ok\", "
    "\"detail\", \"fix\"}, ...],\n"
    "\"ok\"}, with \"fix\" empty for a check that passed. --root DIR looks "
    "for browsers, system\n"
    "folders, units and the installed host under DIR. Exit status: 0 when "
    "every check\n"
    "passes, 1 otherwise, 2 usage error.\n";

constexpr char kInstalledHost[] = "/usr/lib/quendle/quendle-native-host";
constexpr char kModuleFileName[] = "libquendle_printed_image.so";
constexpr auto kHostTimeout = std::chrono::seconds(10);
constexpr double kPingTimeoutSeconds = 5.0;

struct Check {
  std::string check;
  bool ok = false;
  std::string detail;
  std::string fix;
};

class Report {
 public:
  void ok(std::string check, std::string detail) {
    checks_.push_back({std::move(check), true, std::move(detail), ""});
  }
  void fail(std::string check, std::string detail, std::string fix) {
    checks_.push_back(
        {std::move(check), false, std::move(detail), std::move(fix)});
  }
  bool passed() const {
    for (const Check& c : checks_) {
      if (!c.ok) return false;
    }
    return true;
  }

  void printText() const {
    for (const Check& c : checks_) {
      if (c.ok) {
        std::printf("ok: %s: %s\n", c.check.c_str(), c.detail.c_str());
      } else {
        std::printf("fail: %s: %s -- fix: %s\n", c.check.c_str(),
                    c.detail.c_str(), c.fix.c_str());
      }
    }
  }

  void printJSON() const {
    quendle::foundation::Array list;
    for (const Check& c : checks_) {
      list.push_back(Value::Object({{"check", c.check},
                                    {"ok", c.ok},
                                    {"detail", c.detail},
                                    {"fix", c.fix}}));
    }
    auto text = quendle::foundation::WriteJSON(
        Value::Object({{"checks", Value(std::move(list))}, {"ok", passed()}}));
    std::printf("%s\n", text ? text->c_str() : "{}");
  }

 private:
  std::vector<Check> checks_;
};

bool IsExecutableFile(const std::string& path) {
  std::error_code error;
  const auto status = fs::status(path, error);
  return !error && fs::is_regular_file(status) &&
         (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
}

std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) {
    if (!text.empty()) text += ", ";
    text += item;
  }
  return text;
}

std::string InstallCommand(host::Browser browser, bool system) {
  return std::string(system ? "sudo " : "") + "quendle-native-host install " +
         std::string(host::BrowserName(browser)) + (system ? " --system" : "");
}

// One manifest file that exists: its name, program and allowed entries.
// Returns the program when the manifest is right.
std::optional<std::string> CheckManifest(Report& report, host::Browser browser,
                                         bool system, const std::string& file) {
  const std::string check = "manifest " +
                            std::string(host::BrowserName(browser)) +
                            (system ? " system" : " user");
  const std::string fix = "write it again: " + InstallCommand(browser, system);
  auto manifest = host::ReadManifest(browser, file);
  if (!manifest) {
    report.fail(check, manifest.error(), fix);
    return std::nullopt;
  }
  if (manifest->name != quendle::NativeHostManifestName()) {
    report.fail(check,
                file + " names the host " + manifest->name + ", not " +
                    quendle::NativeHostManifestName(),
                fix);
    return std::nullopt;
  }
  if (manifest->path.empty() || manifest->path.front() != '/' ||
      !IsExecutableFile(manifest->path)) {
    report.fail(
        check,
        file + " names " + manifest->path + ", which is not an executable file",
        fix);
    return std::nullopt;
  }
  std::vector<std::string> missing;
  for (const std::string& entry : quendle::BuiltInAllowedEntries(browser)) {
    if (std::find(manifest->allowed.begin(), manifest->allowed.end(), entry) ==
        manifest->allowed.end()) {
      missing.push_back(entry);
    }
  }
  if (!missing.empty()) {
    report.fail(check, file + " does not allow " + Joined(missing), fix);
    return std::nullopt;
  }
  report.ok(check, file + " names " + manifest->path + " and allows " +
                       Joined(manifest->allowed));
  return manifest->path;
}

// Every browser found, its installs and manifests. Returns the host that
// the first right manifest names.
std::optional<std::string> CheckBrowsers(Report& report,
                                         const host::HostPaths& paths) {
  std::optional<std::string> named;
  bool any = false;
  const std::string file_name = quendle::NativeHostManifestName() + ".json";
  for (host::Browser browser : host::kBrowsers) {
    const auto installs = host::FindBrowserInstalls(browser, paths);
    if (installs.empty()) continue;
    any = true;
    const std::string name(host::BrowserName(browser));
    for (const host::BrowserInstall& install : installs) {
      if (install.sandboxed()) {
        report.fail("browser " + name, host::SandboxProblem(browser, install),
                    host::SandboxFix(browser));
      }
    }
    for (const host::BrowserInstall& install : installs) {
      if (!install.sandboxed()) {
        report.ok("browser " + name, "found " + install.path);
        break;
      }
    }
    const std::string user = host::UserManifestFolder(browser, paths);
    const auto system = host::SystemManifestFolder(browser, paths);
    bool found = false;
    for (const auto& [folder, is_system] :
         {std::pair{std::optional(user), false}, std::pair{system, true}}) {
      if (!folder) continue;
      const std::string file = *folder + "/" + file_name;
      std::error_code error;
      if (!fs::exists(file, error)) continue;
      found = true;
      auto program = CheckManifest(report, browser, is_system, file);
      if (!named) named = program;
    }
    if (!found) {
      report.fail("manifest " + name,
                  "no " + file_name + " in " + user +
                      (system ? " or " + *system : std::string()),
                  InstallCommand(browser, false));
    }
  }
  if (!any) {
    report.fail("browsers",
                "no supported browser found (chrome, chromium, brave, "
                "vivaldi, edge, firefox)",
                "install one from its Debian package, e.g. apt-get install "
                "chromium or firefox-esr");
  }
  return named;
}

std::string FolderOf(const std::string& path) {
  return path.substr(0, path.rfind('/') + 1);
}

// The host to start: the one the manifests name, else the one beside this
// program (or its sibling in a build tree), else the installed one.
std::optional<std::string> FindHost(const std::optional<std::string>& named,
                                    const host::HostPaths& paths) {
  std::vector<std::string> candidates;
  if (named) candidates.push_back(*named);
  if (auto self = host::CurrentExecutablePath()) {
    const std::string folder = FolderOf(*self);
    candidates.push_back(folder + "quendle-native-host");
    candidates.push_back(folder + "../quendle-native-host/quendle-native-host");
  }
  candidates.push_back(paths.system(kInstalledHost));
  for (const std::string& candidate : candidates) {
    if (IsExecutableFile(candidate)) {
      return fs::path(candidate).lexically_normal().string();
    }
  }
  return std::nullopt;
}

// Starts the host as a browser does and sends it a frame that is not JSON;
// a working host answers with exactly one failure frame and exits.
void CheckHost(Report& report, const std::string& program) {
  const std::string fix = "reinstall the quendle package, or run " + program +
                          " by hand and read what it prints on standard error";
  host::StringSink request;
  host::FrameWriter writer(request);
  (void)writer.write("\x01 not a request");
  std::vector<std::string> arguments;
  for (const std::string& origin :
       quendle::BuiltInAllowedEntries(host::Browser::chromium)) {
    arguments.push_back(origin);
    break;
  }
  const auto started = std::chrono::steady_clock::now();
  auto result = host::RunProgram(program, arguments, request.bytes,
                                 kHostTimeout, 2 * host::kMaxReplyBytes);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  if (!result) {
    report.fail("host", result.error(), fix);
    return;
  }
  if (result->timedOut) {
    report.fail("host", program + " did not answer within 10 s", fix);
    return;
  }
  host::StringSource replies(result->output);
  host::FrameReader reader(replies, host::kMaxReplyBytes);
  std::vector<std::string> frames;
  for (host::Frame frame = reader.next();
       frame.kind == host::Frame::Kind::message; frame = reader.next()) {
    frames.push_back(std::move(frame.body));
  }
  const auto reply = frames.size() == 1
                         ? host::DecodeNativeMessage(frames[0])
                         : std::unexpected(host::NativeMessageError::kNotJSON);
  const Value* type = reply ? reply->find("type") : nullptr;
  if (result->status != 0 || !reply || type == nullptr ||
      *type != Value("error")) {
    report.fail("host",
                program + " exited with status " +
                    std::to_string(result->status) + " after " +
                    std::to_string(frames.size()) +
                    " reply frames (expected one failure object)",
                fix);
    return;
  }
  report.ok("host", program +
                        " answered a malformed request with one reply "
                        "frame in " +
                        std::to_string(took.count()) + " ms");
}

void CheckRecognition(Report& report, const std::string& program) {
  const std::string module = FolderOf(program) + kModuleFileName;
  auto loaded = host::SharedModule::open(module);
  if (!loaded) {
    report.fail("recognition module", loaded.error(),
                "reinstall the quendle package: the module belongs beside "
                "the host, in " +
                    FolderOf(program));
  } else if ((*loaded)->symbol(quendle::kPrintedImageQueueSymbol) == nullptr ||
             (*loaded)->symbol(quendle::kPrintedImageReadSymbol) == nullptr) {
    report.fail("recognition module",
                module + " lacks the recognizer's entry points",
                "reinstall the quendle package: the module must come from "
                "the same build as the host");
  } else {
    report.ok("recognition module", module + " loads");
  }

  std::vector<std::string> missing, reasons;
  for (const char* model : {"eng", "fra", "deu"}) {
    if (auto loaded_model = quendle::vision::LoadTesseractModel(model);
        !loaded_model) {
      missing.push_back(model);
      reasons.push_back(loaded_model.error());
    }
  }
  if (missing.empty()) {
    report.ok("recognition languages", "Tesseract loads eng, fra and deu");
  } else {
    std::string packages;
    for (const std::string& model : missing) {
      packages += " tesseract-ocr-" + model;
    }
    report.fail("recognition languages", Joined(reasons),
                "apt-get install" + packages);
  }
}

void CheckAgent(Report& report, const host::HostPaths& paths) {
  const std::string& service = BridgeConstants::serviceName();
  const std::string unit =
      paths.system("/usr/lib/systemd/user/" + service + ".socket");
  std::error_code error;
  const bool has_unit = fs::exists(unit, error);
  auto socket = quendle::xpc::ServiceSocketPath(service);
  if (!socket) {
    report.fail("agent socket", socket.error(),
                "log in through a session that gives you a private runtime "
                "folder (XDG_RUNTIME_DIR, yours, mode 0700)");
  } else if (fs::is_socket(*socket, error)) {
    report.ok("agent socket", *socket + " is a socket in a private folder");
  } else if (has_unit) {
    report.ok("agent socket", "no " + *socket + " yet; " + unit +
                                  " starts the agent on demand");
  } else {
    report.fail("agent socket", "no socket at " + *socket + " and no " + unit,
                "install the quendle package, whose socket unit starts the "
                "agent on demand, or start quendle-agent");
  }

  auto client = quendle::BridgeXPCClient::create(
      service, quendle::CodeRequirement::agent(), kPingTimeoutSeconds);
  std::promise<quendle::BridgeClientResult> done;
  client->ping([&done](quendle::BridgeClientResult result) {
    done.set_value(std::move(result));
  });
  const quendle::BridgeClientResult result = done.get_future().get();
  if (!result) {
    report.fail("agent ping", result.error().description(),
                has_unit ? "systemctl --user enable --now " + service +
                               ".socket, then see journalctl --user -u " +
                               service + ".service"
                         : "start the agent that came with the package "
                           "(quendle-agent), signed by its maker");
    return;
  }
  std::string reply(result->begin(), result->end());
  if (reply.size() > 200) reply = reply.substr(0, 200) + "...";
  report.ok("agent ping",
            "the agent passed the peer check and answered " + reply);
}

int DoctorUsage() {
  std::fprintf(stderr, "usage: quendle-tool %s\n", kUsage);
  return 2;
}

int RunDoctor(std::span<char* const> args) {
  bool json = false;
  std::optional<std::string> root;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--json") {
      json = true;
    } else if (arg == "--root" && i + 1 < args.size() && !root) {
      root = args[++i];
    } else if (arg == "--help" || arg == "-h") {
      std::printf("usage: quendle-tool %s\n\n%s", kUsage, kHelp);
      return 0;
    } else {
      return DoctorUsage();
    }
  }
  auto paths = host::HostPaths::fromEnvironment();
  if (!paths) {
    std::fprintf(stderr, "quendle-tool: %s\n", paths.error().c_str());
    return 1;
  }
  if (root) paths->root = *root;

  Report report;
  const auto named = CheckBrowsers(report, *paths);
  if (const auto program = FindHost(named, *paths)) {
    CheckHost(report, *program);
    CheckRecognition(report, *program);
  } else {
    report.fail("host",
                "no quendle-native-host named by a manifest, beside "
                "quendle-tool or at " +
                    paths->system(kInstalledHost),
                "install the quendle package");
  }
  CheckAgent(report, *paths);
  if (json) {
    report.printJSON();
  } else {
    report.printText();
  }
  return report.passed() ? 0 : 1;
}

}  // namespace

QUENDLE_SUBCOMMAND_WITH_HELP("doctor", kUsage, RunDoctor, kHelp);
