// quendle-tool doctor: checks, one by one, everything the extension needs
// on this machine for this user, and says for each what is wrong and how to
// fix it. The output is an interface: see kHelp.
#include <grp.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "extension/bridge_constants.h"
#include "extension/native_host_identity.h"
#include "ocr/confined_reader.h"
#include "platform/foundation/json_writer.h"
#include "platform/host/browser_installs.h"
#include "platform/host/byte_stream.h"
#include "platform/host/native_host_manifest.h"
#include "platform/host/native_message_decoder.h"
#include "platform/host/native_messaging_frames.h"
#include "platform/host/process.h"
#include "platform/host/run_program.h"
#include "platform/host/socket_probe.h"
#include "platform/security/installed_identity.h"
#include "platform/security/running_program.h"
#include "platform/security/security.h"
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
namespace security = quendle::security;

// DoctorUsage, the --help output and the registration at the end of the file share this text, so a
// new option has to be added here as well as in RunDoctor's loop.
constexpr char kUsage[] = "doctor [--json] [--root DIR]";

// The check names and line shapes listed here repeat strings that are spelled out again in the
// functions below and in Report::printText. Renaming a check or changing a format there means
// changing this text too, since callers may parse the output by it.
constexpr char kHelp[] =
    "doctor checks the installation for the current user, one line per "
    "check:\n"
    "  ok: CHECK: DETAIL\n"
    "  fail: CHECK: DETAIL -- fix: WHAT TO DO\n"
    "CHECK is one of: browsers, browser NAME, manifest NAME [user|system], "
    "host,\n"
    "recognition worker, recognition languages, agent socket, agent ping. "
    "It looks at every\n"
    "browser whose program is installed, the manifest each reads (Chromium "
    "and its kin read\n"
    "only the first they find, yours before the system-wide one; Firefox "
    "reads both), starts\n"
    "the host with a malformed request and expects one reply frame, "
    "connects to the agent's\n"
    "socket in your private runtime folder, pings the agent through the "
    "full peer check,\n"
    "and starts the recognition worker and loads Tesseract's eng, fra and "
    "deu. A fix that\n"
    "commands can do ends with \"run: COMMANDS\", to be given to a shell as "
    "written.\n"
    "--json prints one object instead: {\"checks\": [{\"check\", \"ok\", "
    "\"detail\", \"fix\"}, ...],\n"
    "\"ok\"}, with \"fix\" empty for a check that passed. --root DIR looks "
    "for browsers, system\n"
    "folders, units and the installed host under DIR. Exit status: 0 when "
    "every check\n"
    "passes, 1 otherwise, 2 usage error.\n";

// Used in two ways: FindPrograms falls back to it as it stands, and RunDoctor puts it through
// paths->system() for the message that no host was found.
constexpr char kInstalledHost[] = "/usr/lib/quendle/quendle-native-host";
constexpr char kAgentFileName[] = "quendle-agent";
// This and the next folder end in a slash because FindSocketUnit appends the unit's name directly.
constexpr char kUserUnitFolder[] = "/usr/lib/systemd/user/";
constexpr char kGlobalUnitConfig[] = "/etc/systemd/user/";
constexpr char kWorkerFileName[] = "quendle-ocr-worker";
// CheckHost's timeout message spells out "10 s" itself, so a new value here needs the same change
// there.
constexpr auto kHostTimeout = std::chrono::seconds(10);
constexpr double kPingTimeoutSeconds = 5.0;

// One line of the report. `check` is the name that kHelp documents, and `fix` stays empty when
// `ok` is true, which is what the JSON output promises.
struct Check {
  std::string check;
  bool ok = false;
  std::string detail;
  std::string fix;
};

// Collects results in the order the checks run and prints nothing until asked. The same list
// therefore feeds the text output, the JSON output and the exit status, and these can't disagree
// about what failed.
class Report {
 public:
  void ok(std::string check, std::string detail) {
    checks_.push_back({std::move(check), true, std::move(detail), ""});
  }
  void fail(std::string check, std::string detail, std::string fix) {
    checks_.push_back(
        {std::move(check), false, std::move(detail), std::move(fix)});
  }
  // One failed check is enough for false. A report with no checks would pass, so a check function
  // has to record something when it finds nothing to look at, as CheckBrowsers does with its
  // "browsers" failure.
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

  // Builds one object from the whole list, with the overall result from passed() beside it. If the
  // writer gives no text, "{}" is printed so that the output is still a JSON object; the exit
  // status does not depend on this.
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

// fs::status follows symbolic links, so a link to a program counts and a dangling link does not.
// The test is for a regular file with its owner's execute bit set. A missing file or a failed
// lookup gives false instead of an exception.
bool IsExecutableFile(const std::string& path) {
  std::error_code error;
  const auto status = fs::status(path, error);
  return !error && fs::is_regular_file(status) &&
         (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
}

// Puts ", " between items: {"eng", "deu"} becomes "eng, deu", and an empty list becomes an empty
// string.
std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) {
    if (!text.empty()) text += ", ";
    text += item;
  }
  return text;
}

// The programs that fixes name, by full path: the host is not on PATH.
struct Programs {
  std::string host;
  std::string agent;
};

// The end of a fix that writes the manifest: "run: HOST install BROWSER".
std::string InstallCommand(const Programs& programs, host::Browser browser,
                           bool system, bool replace = false) {
  // For a system manifest with `replace` set this gives "as root, run: HOST install NAME --system
  // --replace". The "run: " part has to come last in a fix, because kHelp promises that whatever
  // follows it can be given to a shell as written. Callers therefore put their explanation in
  // front.
  return std::string(system ? "as root, " : "") + "run: " + programs.host +
         " install " + std::string(host::BrowserName(browser)) +
         (system ? " --system" : "") + (replace ? " --replace" : "");
}

bool AllowsAll(const host::NativeHostManifest& manifest,
               const std::vector<std::string>& entries,
               std::vector<std::string>* missing = nullptr) {
  // The loop goes on after the first entry that is not allowed, so that `missing` receives all of
  // them in the order of `entries`. Without `missing` only the result matters. An empty `entries`
  // gives true.
  bool all = true;
  for (const std::string& entry : entries) {
    if (std::find(manifest.allowed.begin(), manifest.allowed.end(), entry) ==
        manifest.allowed.end()) {
      all = false;
      if (missing != nullptr) missing->push_back(entry);
    }
  }
  return all;
}

// One manifest file that exists, read and checked for its name and
// program; nullopt (and a failed check) when it cannot work.
std::optional<host::NativeHostManifest> ReadUsableManifest(
    Report& report, const Programs& programs, host::Browser browser,
    bool system, const std::string& file) {
  // The same name is built again in CheckManifests for the checks on allowed extensions, so all
  // results about one file appear under one check name.
  const std::string check = "manifest " +
                            std::string(host::BrowserName(browser)) +
                            (system ? " system" : " user");
  // The three tests run from the most basic to the most specific, and the first that fails ends
  // the function. A manifest therefore gets at most one failure here, and none of the later tests
  // works on a file that could not be read.
  auto manifest = host::ReadManifest(browser, file);
  if (!manifest) {
    report.fail(
        check, manifest.error(),
        "write a new one, " + InstallCommand(programs, browser, system, true));
    return std::nullopt;
  }
  // A manifest that can't be read, or that names another host, gets a fix with --replace. The
  // wrong program path below gets one without it, because there the list of allowed extensions is
  // still worth keeping.
  if (manifest->name != quendle::NativeHostManifestName()) {
    report.fail(
        check,
        file + " names the host " + manifest->name + ", not " +
            quendle::NativeHostManifestName(),
        "write a new one, " + InstallCommand(programs, browser, system, true));
    return std::nullopt;
  }
  // The test for an empty path comes first because front() on an empty string is undefined. A
  // relative path is refused even if it would resolve from the current folder.
  if (manifest->path.empty() || manifest->path.front() != '/' ||
      !IsExecutableFile(manifest->path)) {
    report.fail(
        check,
        file + " names " + manifest->path + ", which is not an executable file",
        "write it again (the extensions it allows are kept), " +
            InstallCommand(programs, browser, system));
    return std::nullopt;
  }
  return std::move(*manifest);
}

// The manifests of one installed browser, as the browser reads them.
// Returns the host that a usable manifest names.
std::optional<std::string> CheckManifests(Report& report,
                                          const Programs& programs,
                                          host::Browser browser,
                                          const host::HostPaths& paths) {
  const std::string name(host::BrowserName(browser));
  const std::string file_name = quendle::NativeHostManifestName() + ".json";
  const std::string user_folder = host::UserManifestFolder(browser, paths);
  const auto system_folder = host::SystemManifestFolder(browser, paths);
  std::error_code error;
  const std::string user_file = user_folder + "/" + file_name;
  // symlink_status does not follow the link, so a dangling link in the user's folder still counts
  // as a manifest and goes on to ReadUsableManifest, which reports it. The system file below is
  // looked up through links, so a dangling link there counts as absent.
  const std::optional<std::string> user =
      fs::exists(fs::symlink_status(user_file, error))
          ? std::optional(user_file)
          : std::nullopt;
  std::optional<std::string> system;
  // Not each browser has a system folder under these paths, so the optional is tested before it is
  // dereferenced.
  if (system_folder && fs::exists(*system_folder + "/" + file_name, error)) {
    system = *system_folder + "/" + file_name;
  }
  if (!user && !system) {
    report.fail(
        "manifest " + name,
        "no " + file_name + " in " + user_folder +
            (system_folder ? " or " + *system_folder : std::string()),
        "write one for yourself, " + InstallCommand(programs, browser, false));
    return std::nullopt;
  }
  const std::vector<std::string> built_in =
      quendle::BuiltInAllowedEntries(browser);
  const bool chromium_family = host::IsChromiumFamily(browser);
  // A Chromium-family browser reads the first manifest it finds, the
  // user's before the system's; Firefox falls back to the system's for an
  // extension that the user's does not allow.
  std::optional<host::NativeHostManifest> user_manifest, system_manifest;
  if (user) {
    user_manifest = ReadUsableManifest(report, programs, browser, false, *user);
  }
  // What counts is whether the user's file exists, not whether it is usable. With a broken user
  // manifest a Chromium-family browser still doesn't get to the system one, so that one is not
  // read or reported here.
  if (system && (!user || !chromium_family)) {
    system_manifest =
        ReadUsableManifest(report, programs, browser, true, *system);
  }
  // Worked out before the loop because the user's manifest is judged first and needs to know
  // whether the system one makes up for it. It stays false for the Chromium family, which does not
  // combine the two files.
  const bool system_allows = system_manifest && !chromium_family &&
                             AllowsAll(*system_manifest, built_in);
  std::optional<std::string> named;
  // The user's manifest comes first, so `named` prefers its program. `manifest` points to an
  // optional: *manifest asks whether there is a usable manifest and **manifest reaches it. An
  // empty one was either absent, not read by this browser, or already reported as failed, so it is
  // skipped without another line.
  for (const auto& [manifest, is_system, file] :
       {std::tuple{&user_manifest, false, user},
        std::tuple{&system_manifest, true, system}}) {
    if (!*manifest) continue;
    const std::string check =
        "manifest " + name + (is_system ? " system" : " user");
    std::vector<std::string> missing;
    std::string detail = *file + " names " + (**manifest).path +
                         " and allows " + Joined((**manifest).allowed);
    if (!AllowsAll(**manifest, built_in, &missing)) {
      // Example for Firefox: the user's file lacks a built-in extension but the system file allows
      // them all. The user's check then passes with a note. If the system file lacks one too, both
      // checks fail, each with a fix for its own file.
      if (!is_system && system_allows) {
        detail += "; Firefox finds the built-in extensions in " + *system;
      } else {
        report.fail(check,
                    *file + " does not allow " + Joined(missing) +
                        (chromium_family && !is_system && system
                             ? ", and " + name + " does not read " + *system +
                                   " while it is there"
                             : ""),
                    "add the built-in extensions (those it allows are kept), " +
                        InstallCommand(programs, browser, is_system));
        // Skipping the rest keeps a manifest that failed from supplying the host that CheckHost
        // starts.
        continue;
      }
    } else if (!is_system && chromium_family && system) {
      detail += " (" + name + " reads it instead of " + *system + ")";
    }
    report.ok(check, detail);
    if (!named) named = (**manifest).path;
  }
  return named;
}

// Every browser whose program is installed, and its manifests. Returns the
// host that the first usable manifest names.
std::optional<std::string> CheckBrowsers(Report& report,
                                         const Programs& programs,
                                         const host::HostPaths& paths) {
  // Holds the first host named by a usable manifest, in the order of kBrowsers. Later browsers are
  // still checked in full but no longer change it.
  std::optional<std::string> named;
  bool any = false;
  for (host::Browser browser : host::kBrowsers) {
    const auto installs = host::FindBrowserInstalls(browser, paths);
    if (installs.empty()) continue;
    any = true;
    const std::string name(host::BrowserName(browser));
    // The first install outside a sandbox is the one reported. The sandboxed paths are gathered in
    // one string, for the remark beside it.
    const host::BrowserInstall* native = nullptr;
    std::string sandboxed;
    for (const host::BrowserInstall& install : installs) {
      if (!install.sandboxed()) {
        if (native == nullptr) native = &install;
      } else {
        sandboxed += (sandboxed.empty() ? "" : ", ") + install.path;
      }
    }
    // `installs` is not empty at this point, so all its entries are sandboxed and front() is
    // valid. The manifests are not checked for such a browser, since the sandbox is the problem to
    // solve first.
    if (native == nullptr) {
      report.fail("browser " + name,
                  host::SandboxProblem(browser, installs.front()),
                  host::SandboxFix(browser, programs.host));
      continue;
    }
    // A sandboxed copy beside the Debian one harms nothing as long as the
    // user starts the Debian one: worth a word, not a failure.
    report.ok("browser " + name,
              "found " + native->path +
                  (sandboxed.empty()
                       ? std::string()
                       : "; its sandboxed copy (" + sandboxed +
                             ") cannot start the host, so use this one"));
    auto program = CheckManifests(report, programs, browser, paths);
    if (!named) named = program;
  }
  // `any` is also set for a browser with sandboxed copies only, which has its own failure already.
  // This one is for a machine where no browser was found at all.
  if (!any) {
    report.fail("browsers",
                "no supported browser found (chrome, chromium, brave, "
                "vivaldi, edge, firefox)",
                "install one from its Debian package, e.g. apt-get install "
                "chromium or firefox-esr");
  }
  return named;
}

// Keeps the trailing slash, so a file name can be appended directly:
// "/usr/lib/quendle/quendle-native-host" gives "/usr/lib/quendle/". Without a slash, rfind returns
// npos, npos + 1 wraps to 0 and the result is empty.
std::string FolderOf(const std::string& path) {
  return path.substr(0, path.rfind('/') + 1);
}

// The first executable of `candidates`, normalised.
std::optional<std::string> FirstExecutable(
    const std::vector<std::string>& candidates) {
  for (const std::string& candidate : candidates) {
    if (IsExecutableFile(candidate)) {
      // Normalising works on the text alone and does not resolve links. It turns the build-tree
      // form "/b/quendle-tool/../quendle-agent/quendle-agent" into
      // "/b/quendle-agent/quendle-agent", which reads better in a fix.
      return fs::path(candidate).lexically_normal().string();
    }
  }
  return std::nullopt;
}

// `program` beside this one (or its sibling in a build tree), then the
// installed one.
std::vector<std::string> Candidates(const std::string& program,
                                    const host::HostPaths& paths) {
  std::vector<std::string> candidates;
  // If the path of this program can't be found out, the two neighbouring places are left out and
  // the installed one remains, so the list has at least one entry.
  if (auto self = host::CurrentExecutablePath()) {
    const std::string folder = FolderOf(*self);
    candidates.push_back(folder + program);
    candidates.push_back(folder + "../" + program + "/" + program);
  }
  candidates.push_back(paths.system("/usr/lib/quendle/" + program));
  return candidates;
}

// Both members end up filled even when nothing is installed, because the fixes print them as part
// of commands. A path in here is therefore no proof that the program exists; FindHost tests the
// host again before it is started.
Programs FindPrograms(const host::HostPaths& paths) {
  Programs programs;
  programs.host = FirstExecutable(Candidates("quendle-native-host", paths))
                      .value_or(kInstalledHost);
  programs.agent = FirstExecutable(Candidates(kAgentFileName, paths))
                       .value_or("/usr/lib/quendle/quendle-agent");
  return programs;
}

// The host to start: the one the manifests name, else the one the fixes
// name.
std::optional<std::string> FindHost(const std::optional<std::string>& named,
                                    const Programs& programs) {
  // The host from a manifest goes first because it is the one a browser would start. If that is
  // missing or can't be executed, the host beside this tool or the installed one is tried.
  std::vector<std::string> candidates;
  if (named) candidates.push_back(*named);
  candidates.push_back(programs.host);
  return FirstExecutable(candidates);
}

// Starts the host as a browser does and sends it a frame that is not JSON;
// a working host answers with exactly one failure frame and exits.
void CheckHost(Report& report, const std::string& program) {
  const std::string fix = "reinstall the quendle-bridge package; " + program +
                          " --version shows whether the program starts at all";
  // The request is framed in memory first and handed to RunProgram as the host's complete input.
  // Its framing is valid and only the body is wrong, so the host gets as far as decoding the
  // message.
  host::StringSink request;
  host::FrameWriter writer(request);
  (void)writer.write("\x01 not a request");
  std::vector<std::string> arguments;
  // Passes the first built-in Chromium entry as the only argument, in the place where a Chromium
  // browser gives the caller's origin. The loop with its break also copes with an empty list, in
  // which case no argument is passed.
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
  // A program that could not be run and one that ran out of time are reported separately, before
  // any output is looked at. Output cut off by the timeout is thus not mistaken for a wrong
  // answer.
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
  // Reads until the reader returns something other than a message. The frames are counted, not
  // just the first one taken, because a second reply would also break the one-request, one-reply
  // rule.
  for (host::Frame frame = reader.next();
       frame.kind == host::Frame::Kind::message; frame = reader.next()) {
    frames.push_back(std::move(frame.body));
  }
  // Any count other than one is turned into a decoding error, so the single condition below covers
  // no reply, several replies and a reply that is not JSON. The failure text still shows the real
  // count.
  const auto reply = frames.size() == 1
                         ? host::DecodeNativeMessage(frames[0])
                         : std::unexpected(host::NativeMessageError::kNotJSON);
  const Value* type = reply ? reply->find("type") : nullptr;
  // All parts must hold: exit status 0, one decoded frame, and a "type" member equal to "error". A
  // host that crashes after a correct reply therefore fails as well.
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
  // The worker is looked for beside the host that was just checked, not beside this tool. A host
  // at /usr/lib/quendle/quendle-native-host leads to /usr/lib/quendle/quendle-ocr-worker.
  const std::string worker = FolderOf(program) + kWorkerFileName;
  if (auto ready = quendle::ocr::ProbeRecognitionWorker(
          worker, std::chrono::seconds(10));
      !ready) {
    report.fail(
        "recognition worker", ready.error(),
        "reinstall the quendle package: " + std::string(kWorkerFileName) +
            " belongs beside the host, in " + FolderOf(program));
  } else {
    report.ok("recognition worker",
              worker + " starts, maps its models and locks itself down");
  }

  // Two lists, because the detail needs the loader's error texts and the fix needs the model
  // names. The three models are all tried, so that one command can install everything that is
  // missing.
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
    // Each name brings its own leading space: with eng and deu missing, the fix reads "apt-get
    // install tesseract-ocr-eng tesseract-ocr-deu".
    std::string packages;
    for (const std::string& model : missing) {
      packages += " tesseract-ocr-" + model;
    }
    report.fail("recognition languages", Joined(reasons),
                "apt-get install" + packages);
  }
}

// How the agent's socket unit stands for this user.
struct SocketUnit {
  std::string name;  // NAME.socket
  bool installed = false;
  bool masked = false;
};

// systemd masks a unit by putting a symbolic link to /dev/null in its place. The link's own text
// is compared, so a link that gets to /dev/null through another link does not count. A missing
// file gives false.
bool IsMaskLink(const std::string& path) {
  std::error_code error;
  return fs::is_symlink(path, error) &&
         fs::read_symlink(path, error) == "/dev/null";
}

SocketUnit FindSocketUnit(const host::HostPaths& paths,
                          const std::string& service) {
  SocketUnit unit;
  unit.name = service + ".socket";
  std::error_code error;
  // `installed` and `masked` are found out independently: the first looks where the package's
  // units live, the second in the user's and the machine's configuration folders. A unit can be
  // both, and CheckAgentSocket then names the mask as the reason.
  unit.installed = fs::exists(paths.system(kUserUnitFolder + unit.name), error);
  unit.masked = IsMaskLink(paths.configHome + "/systemd/user/" + unit.name) ||
                IsMaskLink(paths.system(kGlobalUnitConfig + unit.name));
  return unit;
}

// What starts the agent listening again: its socket unit where there is
// one, else the agent itself.
std::string StartAgentCommand(const SocketUnit& unit, const Programs& programs,
                              bool restart) {
  // The agent's own path with "&" is used where there is no unit, and `restart` then makes no
  // difference. With a masked unit and `restart` set, the result is "systemctl --user unmask
  // NAME.socket && systemctl --user restart NAME.socket"; the unmasking goes first because systemd
  // refuses to start a masked unit.
  if (!unit.installed) return programs.agent + " &";
  std::string command;
  if (unit.masked) command = "systemctl --user unmask " + unit.name + " && ";
  return command + "systemctl --user " + (restart ? "restart " : "start ") +
         unit.name;
}

// The socket check; returns the fix that makes the socket listen, or
// nullopt when something listens.
std::optional<std::string> CheckAgentSocket(Report& report,
                                            const SocketUnit& unit,
                                            const Programs& programs,
                                            const std::string& socket) {
  const host::SocketProbe probe = host::ProbeUnixSocket(socket);
  using State = host::SocketProbe::State;
  // The failing cases return the same fix that they report, so that CheckAgent can repeat it for
  // the ping. The unreachable state breaks out to the general failure after the switch.
  switch (probe.state) {
    case State::listening:
      report.ok("agent socket",
                socket +
                    " is a socket in a private folder, and something "
                    "listens on it");
      return std::nullopt;
    case State::absent: {
      std::string detail = "no socket at " + socket;
      // The mask is tested before the installation, because a masked unit is usually installed too
      // and "not started" would hide the real cause.
      if (unit.masked) {
        detail += ": you have masked " + unit.name;
      } else if (unit.installed) {
        detail += ": " + unit.name + " is not started in this session";
      } else {
        detail += ", and no socket unit starts the agent on demand";
      }
      const std::string fix =
          "start it, run: " + StartAgentCommand(unit, programs, false);
      report.fail("agent socket", detail, fix);
      return fix;
    }
    // With a socket unit, restarting it makes systemd bind the socket anew, so the user needn't
    // remove anything. Without one, the stale file is removed first, because binding a Unix socket
    // to a path that exists fails.
    case State::nobodyListening: {
      const std::string fix =
          unit.installed
              ? "start it again, run: " +
                    StartAgentCommand(unit, programs, true)
              : "remove the stale file and start the agent, run: rm " + socket +
                    " && " + StartAgentCommand(unit, programs, false);
      report.fail("agent socket",
                  socket +
                      " is a socket file, but nothing listens on it: the "
                      "program that made it has ended",
                  fix);
      return fix;
    }
    case State::notASocket: {
      const std::string fix = "remove it and start the agent, run: rm " +
                              socket + " && " +
                              StartAgentCommand(unit, programs, true);
      report.fail("agent socket", socket + " is there, but not a socket", fix);
      return fix;
    }
    case State::unreachable:
      break;
  }
  const std::string fix = "check the permissions of " + FolderOf(socket);
  report.fail("agent socket",
              "cannot connect to " + socket + ": " + probe.reason, fix);
  return fix;
}

// What is wrong with the folder of the installed agent's own sockets, and
// the fix; nothing when it is as the package makes it.
std::optional<std::pair<std::string, std::string>> AgentSocketFolderFix() {
  const std::string agent = security::InstalledAgentPath();
  const std::string folder = security::InstalledAgentSocketFolderPath();
  struct stat file;
  // Four conditions share one null result: the agent's file exists, its group is not root's, its
  // set-group-ID bit is on, and that group has a name. getgrgid returns storage that a later group
  // lookup may overwrite, so `owner` is to be used before another such call.
  const group* owner = ::stat(agent.c_str(), &file) == 0 && file.st_gid != 0 &&
                               (file.st_mode & S_ISGID) != 0
                           ? ::getgrgid(file.st_gid)
                           : nullptr;
  if (owner == nullptr) {
    return std::pair(
        "no agent is installed at " + agent + " in a group of its own",
        std::string("reinstall the package, as root, run: "
                    "apt-get install --reinstall "
                    "quendle-bridge"));
  }
  if (security::InstalledAgentSocketFolder()) return std::nullopt;
  // The mode is printed in octal without a leading zero, as `install -m` takes it; 0750 would come
  // out as "750". Taking it from the constant keeps the command in step with what
  // InstalledAgentSocketFolder expects.
  char mode[8];
  std::snprintf(
      mode, sizeof mode, "%o",
      static_cast<unsigned>(security::kInstalledAgentSocketFolderMode));
  return std::pair(
      "the folder of its own sockets, " + folder +
          ", is missing or not as the package makes it (root's, group " +
          owner->gr_name + ", mode " + mode + ")",
      "make it, as root, run: install -d -o root -g " +
          std::string(owner->gr_name) + " -m " + mode + " " + folder);
}

void CheckAgent(Report& report, const host::HostPaths& paths,
                const Programs& programs) {
  const std::string& service = BridgeConstants::serviceName();
  const SocketUnit unit = FindSocketUnit(paths, service);
  auto socket = quendle::xpc::ServiceSocketPath(service);
  // Empty exactly when the socket check passed. The later branches use it both to repeat the
  // socket's fix and to know that `socket` holds a path.
  std::optional<std::string> socket_fix;
  if (!socket) {
    socket_fix =
        "log in through a session that gives you a private runtime folder "
        "(XDG_RUNTIME_DIR, yours, mode 0700), as a graphical or ssh login "
        "does";
    report.fail("agent socket", socket.error(), *socket_fix);
  } else {
    socket_fix = CheckAgentSocket(report, unit, programs, *socket);
  }

  auto client = quendle::BridgeXPCClient::create(
      service, quendle::CodeRequirement::agent(), kPingTimeoutSeconds);
  // The callback refers to `done` on this stack frame, and the wait on the future keeps the frame
  // alive until the result is there. The callback has to run exactly once: without a call the wait
  // would not end, and a second set_value would throw.
  std::promise<quendle::BridgeClientResult> done;
  client->ping([&done](quendle::BridgeClientResult result) {
    done.set_value(std::move(result));
  });
  const quendle::BridgeClientResult result = done.get_future().get();
  if (result) {
    std::string reply(result->begin(), result->end());
    // Keeps the report line short: a reply over 200 bytes is cut to its first 200 and marked with
    // "...".
    if (reply.size() > 200) reply = reply.substr(0, 200) + "...";
    report.ok("agent ping",
              "the agent passed the peer check and answered " + reply);
    return;
  }
  const std::string reason = result.error().description();
  // Installed, the agent answers only on its own socket, in a folder that
  // the package makes root's and its group's.
  if (!security::ExaminableCodeIsTrusted()) {
    // Tried before the socket's own fix, because a wrong installation can't be mended by starting
    // the user's socket again. If the folder is as it should be, the checks below go on looking
    // for the cause.
    if (auto fix = AgentSocketFolderFix(); fix) {
      report.fail("agent ping", reason + ": " + fix->first, fix->second);
      return;
    }
  }
  // Repeats the fix from the socket check instead of guessing at a second cause. Past this point
  // the socket path exists and something was listening on it, so dereferencing `socket` below is
  // valid.
  if (socket_fix) {
    report.fail("agent ping", reason + " (see the agent socket check)",
                *socket_fix);
    return;
  }
  const std::string journal =
      unit.installed ? "journalctl --user -u " + service + ".service"
                     : std::string("the agent's standard error");
  // An upgrade replaces the agent's file under the running agent, which
  // then no longer matches what it runs; it hands over and the next
  // connection starts the new one. The agent is the socket's listener when
  // it bound the socket itself, else one started as the installed program.
  const host::SocketProbe probe = host::ProbeUnixSocket(*socket);
  std::optional<security::ReplacedProgram> replaced;
  // A pid of zero or less means that the probe learned of no listener, so there is nothing to look
  // up. The search by the agent's path then covers an agent that is not itself the listener.
  if (probe.listenerPid > 0)
    replaced = security::RunsReplacedFile(probe.listenerPid);
  if (!replaced) {
    auto started = security::FindReplacedPrograms(programs.agent);
    if (!started.empty()) replaced = started.front();
  }
  // Comes before the test for an untrusted server, because a replaced agent can fail the peer
  // check too. The other order would tell the user to kill an agent that is about to hand over by
  // itself.
  if (replaced) {
    report.fail("agent ping",
                reason + ": the agent (pid " + std::to_string(replaced->pid) +
                    ", " + replaced->path +
                    ") was replaced by an upgrade and is restarting",
                "wait a few seconds and try again, run: quendle-tool doctor");
    return;
  }
  // The pid appears in the message and as "kill PID && " in the command only if the probe found
  // one. Otherwise the fix consists of the start command alone.
  if (result.error().kind() ==
      quendle::BridgeClientError::Kind::untrustedServer) {
    const std::string who =
        probe.listenerPid > 0
            ? " (pid " + std::to_string(probe.listenerPid) + ")"
            : std::string();
    report.fail("agent ping",
                reason + ": the program that serves " + *socket + who +
                    " is not the maker's signed agent, or does not run as you",
                std::string("stop it and start the agent that came with the "
                            "package, run: ") +
                    (probe.listenerPid > 0
                         ? "kill " + std::to_string(probe.listenerPid) + " && "
                         : std::string()) +
                    StartAgentCommand(unit, programs, unit.installed));
    return;
  }
  // What remains is a listener that was not recognised as replaced or untrusted and still gave no
  // answer. Only the agent's own output can tell more, so the fix starts there: the journal if a
  // unit runs it, its standard error if not.
  report.fail("agent ping", reason,
              "look at what the agent says in " + journal +
                  ", then start it again, run: " +
                  StartAgentCommand(unit, programs, unit.installed));
}

int DoctorUsage() {
  std::fprintf(stderr, "usage: quendle-tool %s\n", kUsage);
  return 2;
}

// Reads the options, finds the programs, then checks browsers, host, recognition and agent in that
// order, because each step uses what the earlier ones found: the manifests name the host to start,
// and the host's folder leads to the recognition worker. A failed check does not stop the run; the
// report is printed at the end and decides the exit status.
int RunDoctor(std::span<char* const> args) {
  bool json = false;
  std::optional<std::string> root;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--json") {
      // The value after --root is taken unseen, so "--root --json" looks under a folder called
      // "--json". A --root without a value, or given twice, falls through to the usage error.
      // Arguments are handled from left to right, so an unknown one before --help still gives
      // status 2.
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
  // Has to come before FindPrograms and the checks, which get their system paths from `paths`.
  if (root) paths->root = *root;

  Report report;
  const Programs programs = FindPrograms(*paths);
  const auto named = CheckBrowsers(report, programs, *paths);
  // The recognition checks depend on the host's folder, so without a host they are left out and
  // the single "host" failure stands for them. The agent is checked either way.
  if (const auto program = FindHost(named, programs)) {
    CheckHost(report, *program);
    CheckRecognition(report, *program);
  } else {
    report.fail("host",
                "no quendle-native-host named by a manifest, beside "
                "quendle-tool or at " +
                    paths->system(kInstalledHost),
                "install the quendle-bridge package");
  }
  CheckAgent(report, *paths, programs);
  if (json) {
    report.printJSON();
  } else {
    report.printText();
  }
  return report.passed() ? 0 : 1;
}

}  // namespace

// Registers the command under its name with the same usage and help texts that RunDoctor prints
// itself.
QUENDLE_SUBCOMMAND_WITH_HELP("doctor", kUsage, RunDoctor, kHelp);
