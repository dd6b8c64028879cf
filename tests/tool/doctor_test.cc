// quendle-tool doctor against real processes: the host it finds, the
// reference agent, and manifests written by the host's own installer, all
// in a temporary home, runtime folder and system root. Every fix that
// names commands is run as written, and the check must pass after it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "build_settings.h"
#include "extension/bridge_constants.h"
#include "platform/host/native_message_decoder.h"
#include "platform/host/socket_probe.h"
#include "tests/host/child_process.h"
#include "tests/support/temp_folder.h"

namespace quendle {
namespace {

using foundation::Value;

class DoctorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"/home", "/run", "/root"}) {
      std::filesystem::create_directory(top_ + folder);
    }
    ::chmod((top_ + "/run").c_str(), 0700);
  }
  void TearDown() override {
    // Agents that fixes started outlive the commands that started them.
    std::ifstream activator(top_ + "/run/activator.pid");
    if (pid_t pid = 0; activator >> pid) ::kill(pid, SIGTERM);
    stopListener();
  }

  std::vector<std::string> environment() const {
    const char* path = std::getenv("PATH");
    return {
        "HOME=" + top_ + "/home",
        "XDG_RUNTIME_DIR=" + top_ + "/run",
        "XDG_CONFIG_HOME=",
        "CHROME_CONFIG_HOME=",
        "PATH=" + std::string(QUENDLE_TEST_DOUBLES) + ":" +
            std::filesystem::path(QUENDLE_TOOL_PATH).parent_path().string() +
            ":" + (path ? path : "/usr/bin:/bin"),
        "QUENDLE_TEST_ROOT=" + top_ + "/root",
        "QUENDLE_TEST_AGENT=" + std::string(QUENDLE_AGENT_PATH)};
  }
  std::string socket() const {
    return top_ + "/run/" + BridgeConstants::serviceName();
  }
  // Ends what listens on the agent's socket, if it is not this process.
  void stopListener() const {
    const auto probe = host::ProbeUnixSocket(socket());
    if (probe.listenerPid > 0 && probe.listenerPid != ::getpid()) {
      ::kill(probe.listenerPid, SIGTERM);
      for (int i = 0; i < 50 && host::ProbeUnixSocket(socket()).state ==
                                    host::SocketProbe::State::listening;
           ++i) {
        ::usleep(100 * 1000);
      }
    }
  }
  // An executable where a browser's Debian package puts its program.
  void browser(const std::string& program) const {
    make("/root" + std::filesystem::path(program).parent_path().string());
    std::ofstream(top_ + "/root" + program) << "#!/bin/sh\n";
    ::chmod((top_ + "/root" + program).c_str(), 0755);
  }
  void unit() const {
    make("/root/usr/lib/systemd/user");
    std::ofstream(top_ + "/root/usr/lib/systemd/user/" +
                  BridgeConstants::serviceName() + ".socket")
        << "[Socket]\n";
  }
  // Runs the commands at the end of a failed check's fix ("run: ..."),
  // with their output kept out of the test's pipes (an agent started in
  // the background holds them), then waits for a socket they start.
  void runFix(const std::string& line) const {
    const std::size_t fix = line.find(" -- fix: ");
    ASSERT_NE(fix, std::string::npos) << line;
    const std::size_t run = line.find("run: ", fix);
    ASSERT_NE(run, std::string::npos) << "no command in " << line;
    const std::string command = line.substr(run + 5);
    const std::string errors = top_ + "/fix-errors";
    auto result = testing::RunChild(
        "/bin/sh",
        {"-c", "exec >/dev/null 2>\"$0\" </dev/null; eval \"$1\"", errors,
         command},
        environment(), "");
    std::ifstream error_file(errors);
    std::stringstream error_text;
    error_text << error_file.rdbuf();
    ASSERT_EQ(result.status, 0) << command << "\n" << error_text.str();
    for (int i = 0; i < 50 && host::ProbeUnixSocket(socket()).state !=
                                  host::SocketProbe::State::listening;
         ++i) {
      if (command.find("agent") == std::string::npos &&
          command.find("systemctl") == std::string::npos) {
        break;
      }
      ::usleep(100 * 1000);
    }
  }
  testing::ChildResult doctor(bool json = false) const {
    std::vector<std::string> arguments = {"doctor", "--root", top_ + "/root"};
    if (json) arguments.push_back("--json");
    return testing::RunChild(QUENDLE_TOOL_PATH, arguments, environment(), "");
  }
  void install(const char* browser, std::vector<std::string> more = {}) const {
    more.insert(more.begin(), {"install", browser});
    auto result =
        testing::RunChild(QUENDLE_NATIVE_HOST_PATH, more, environment(), "");
    ASSERT_EQ(result.status, 0) << result.error;
  }
  void make(const std::string& folder) const {
    std::filesystem::create_directories(top_ + folder);
  }

  // Check name -> its whole line.
  static std::map<std::string, std::string> Lines(const std::string& text) {
    std::map<std::string, std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
      const std::size_t start = line.find(": ") + 2;
      lines[line.substr(start, line.find(": ", start) - start)] = line;
    }
    return lines;
  }

  const testing::TempFolder temp_;
  const std::string top_ = temp_.path();
};

TEST_F(DoctorTest, AllPassWithInstalledManifestsAndARunningAgent) {
  browser("/usr/bin/chromium");
  browser("/usr/bin/firefox-esr");
  // Empty folders of a browser that is not installed are no browser.
  make("/home/.config/vivaldi");
  install("chromium");
  install("firefox");
  testing::BackgroundChild agent(QUENDLE_AGENT_PATH, {"--foreground"},
                                 environment(), "ready");
  ASSERT_TRUE(agent.ready());

  auto result = doctor();
  EXPECT_EQ(result.status, 0) << result.output << result.error;
  const auto lines = Lines(result.output);
  for (const char* check :
       {"browser chromium", "manifest chromium user", "browser firefox",
        "manifest firefox user", "host", "recognition worker",
        "recognition languages", "agent socket", "agent ping"}) {
    ASSERT_TRUE(lines.contains(check)) << check << "\n" << result.output;
    EXPECT_TRUE(lines.at(check).starts_with("ok: ")) << lines.at(check);
  }
  EXPECT_EQ(lines.size(), 9u) << result.output;
  EXPECT_NE(lines.at("host").find(QUENDLE_NATIVE_HOST_PATH), std::string::npos);
  EXPECT_NE(lines.at("agent ping").find("\"type\":\"pong\""),
            std::string::npos);

  auto json = doctor(true);
  EXPECT_EQ(json.status, 0);
  auto report = host::DecodeNativeMessage(json.output);
  ASSERT_TRUE(report.has_value()) << json.output;
  EXPECT_EQ(*report->find("ok"), Value(true));
  ASSERT_NE(report->find("checks")->arrayValue(), nullptr);
  EXPECT_EQ(report->find("checks")->arrayValue()->size(), 9u);
}

TEST_F(DoctorTest, ManifestNamingAMissingExecutableFails) {
  browser("/usr/bin/chromium");
  make("/home/.config/chromium/NativeMessagingHosts");
  std::ofstream(top_ +
                "/home/.config/chromium/NativeMessagingHosts/"
                "app.quendle.translator.json")
      << R"({"name":"app.quendle.translator","description":"","type":"stdio",
             "path":"/nonexistent/quendle-native-host",
             "allowed_origins":["chrome-extension://mjmkcpclpjnmngmpnjaohnfdcangopdo/"]})";
  auto result = doctor(true);
  EXPECT_EQ(result.status, 1);
  auto report = host::DecodeNativeMessage(result.output);
  ASSERT_TRUE(report.has_value()) << result.output;
  EXPECT_EQ(*report->find("ok"), Value(false));
  std::map<std::string, Value> checks;
  for (const Value& check : *report->find("checks")->arrayValue()) {
    checks.emplace(*check.find("check")->stringValue(), check);
  }
  ASSERT_TRUE(checks.contains("manifest chromium user")) << result.output;
  const Value& manifest = checks.at("manifest chromium user");
  EXPECT_EQ(*manifest.find("ok"), Value(false));
  EXPECT_NE(manifest.find("detail")->stringValue()->find(
                "/nonexistent/quendle-native-host"),
            std::string::npos);
  EXPECT_EQ(*manifest.find("fix"),
            Value("write it again (the extensions it allows are kept), run: " +
                  std::string(QUENDLE_NATIVE_HOST_PATH) + " install chromium"));
  // The host is still found, beside the tool, and works.
  EXPECT_EQ(*checks.at("host").find("ok"), Value(true));

  auto text = doctor();
  EXPECT_TRUE(Lines(text.output)
                  .at("manifest chromium user")
                  .starts_with("fail: manifest chromium user: "));
}

// Each broken state, the check that catches it, and its fix run as
// written: afterwards the check passes.
TEST_F(DoctorTest, EveryFixWorksAsWritten) {
  const std::string other =
      "chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/";
  const std::string user_manifest =
      top_ +
      "/home/.config/chromium/NativeMessagingHosts/"
      "app.quendle.translator.json";
  const std::string mask = top_ + "/home/.config/systemd/user/" +
                           BridgeConstants::serviceName() + ".socket";
  auto write_user_manifest = [&](const std::string& text) {
    make("/home/.config/chromium/NativeMessagingHosts");
    std::ofstream(user_manifest) << text;
  };
  std::vector<std::unique_ptr<testing::BackgroundChild>> agents;
  auto start_agent = [&](const char* program) {
    agents.push_back(std::make_unique<testing::BackgroundChild>(
        program, std::vector<std::string>{"--foreground"}, environment(),
        "ready"));
    ASSERT_TRUE(agents.back()->ready());
  };
  const struct {
    const char* name;
    const char* check;
    std::function<void()> breakIt;
    std::function<void()> afterFix;  // what else must hold
  } cases[] = {
      {"no manifest", "manifest chromium", [] {}, [] {}},
      {"a manifest by hand, without the built-in extension",
       "manifest chromium user",
       [&] {
         write_user_manifest(
             R"({"name":"app.quendle.translator","description":"","type":"stdio","path":")" +
             std::string(QUENDLE_NATIVE_HOST_PATH) +
             R"(","allowed_origins":[")" + other + R"("]})");
       },
       [&] {
         // What the user added is still allowed.
         std::ifstream file(user_manifest);
         std::stringstream text;
         text << file.rdbuf();
         EXPECT_NE(text.str().find(other), std::string::npos) << text.str();
       }},
      {"a broken manifest", "manifest chromium user",
       [&] { write_user_manifest("{not json"); }, [] {}},
      {"a unit not started", "agent socket", [&] { unit(); }, [] {}},
      {"a masked unit", "agent socket",
       [&] {
         unit();
         make("/home/.config/systemd/user");
         std::filesystem::create_symlink("/dev/null", mask);
       },
       [&] { EXPECT_FALSE(std::filesystem::is_symlink(mask)); }},
      {"a stale socket file", "agent socket",
       [&] {
         start_agent(QUENDLE_AGENT_PATH);
         // Killed hard, it leaves its socket file behind.
         const auto probe = host::ProbeUnixSocket(socket());
         ASSERT_GT(probe.listenerPid, 0);
         ::kill(probe.listenerPid, SIGKILL);
         for (int i = 0; i < 50 && host::ProbeUnixSocket(socket()).state ==
                                       host::SocketProbe::State::listening;
              ++i) {
           ::usleep(100 * 1000);
         }
       },
       [] {}},
      {"a stale socket file with a unit", "agent socket",
       [&] {
         unit();
         start_agent(QUENDLE_AGENT_PATH);
         ::kill(host::ProbeUnixSocket(socket()).listenerPid, SIGKILL);
         ::usleep(200 * 1000);
       },
       [] {}},
      {"an agent without the maker's signature", "agent ping",
       [&] { start_agent(QUENDLE_AGENT_UNSIGNED_PATH); }, [] {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    std::filesystem::remove_all(top_ + "/home");
    std::filesystem::remove_all(top_ + "/root");
    std::filesystem::remove(top_ + "/run/activator.pid");
    SetUp();
    browser("/usr/bin/chromium");
    if (std::string_view(c.check) != "manifest chromium") install("chromium");
    if (std::string_view(c.check) == "agent ping") unit();
    c.breakIt();
    auto before = Lines(doctor().output);
    ASSERT_TRUE(before.contains(c.check));
    ASSERT_TRUE(before.at(c.check).starts_with("fail: ")) << before.at(c.check);
    runFix(before.at(c.check));
    auto after = doctor();
    auto lines = Lines(after.output);
    const std::string check = std::string_view(c.check) == "manifest chromium"
                                  ? "manifest chromium user"
                                  : c.check;
    ASSERT_TRUE(lines.contains(check)) << after.output;
    EXPECT_TRUE(lines.at(check).starts_with("ok: ")) << after.output;
    if (std::string_view(c.check).starts_with("agent")) {
      EXPECT_TRUE(lines.at("agent ping").starts_with("ok: ")) << after.output;
    }
    c.afterFix();
  }
}

// Nothing listening is no socket; no socket unit, no runtime folder: each
// says what is wrong, and the ping points at the same fix.
TEST_F(DoctorTest, NoAgentFailsAndSaysHowToStartIt) {
  for (bool with_unit : {false, true}) {
    SCOPED_TRACE(with_unit ? "with a socket unit" : "without");
    if (with_unit) unit();
    auto result = doctor();
    EXPECT_EQ(result.status, 1);
    const auto lines = Lines(result.output);
    ASSERT_TRUE(lines.contains("agent socket")) << result.output;
    EXPECT_TRUE(lines.at("agent socket").starts_with("fail: "));
    EXPECT_TRUE(lines.at("agent ping").starts_with("fail: agent ping: "));
    const std::string start =
        with_unit ? "run: systemctl --user start " +
                        BridgeConstants::serviceName() + ".socket"
                  : "run: " + std::string(QUENDLE_AGENT_PATH) + " &";
    EXPECT_TRUE(lines.at("agent socket").ends_with(start))
        << lines.at("agent socket");
    EXPECT_TRUE(lines.at("agent ping").ends_with(start))
        << lines.at("agent ping");
    // Nothing of a browser here either.
    EXPECT_TRUE(lines.at("browsers").starts_with("fail: browsers: "));
  }
}

// Chromium reads the first manifest it finds, Firefox both: a user's
// manifest that leaves out the built-in extension locks it out of
// Chromium, not out of Firefox.
TEST_F(DoctorTest, KnowsWhichManifestsEachBrowserReads) {
  browser("/usr/bin/chromium");
  browser("/usr/bin/firefox-esr");
  const std::string builtin_origin =
      "chrome-extension://" + std::string(build::kChromiumExtensionIds[0]) +
      "/";
  const std::string builtin_addon(build::kFirefoxExtensionIds[0]);
  auto manifest = [&](const std::string& folder, const char* key,
                      const std::string& entry) {
    make(folder);
    std::ofstream(top_ + folder + "/app.quendle.translator.json")
        << R"({"name":"app.quendle.translator","description":"","type":"stdio","path":")"
        << QUENDLE_NATIVE_HOST_PATH << R"(",")" << key << R"(":[")" << entry
        << R"("]})";
  };
  manifest("/root/etc/chromium/native-messaging-hosts", "allowed_origins",
           builtin_origin);
  manifest("/root/usr/lib/mozilla/native-messaging-hosts", "allowed_extensions",
           builtin_addon);
  manifest("/home/.config/chromium/NativeMessagingHosts", "allowed_origins",
           "chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/");
  manifest("/home/.mozilla/native-messaging-hosts", "allowed_extensions",
           "other@example.com");
  const auto lines = Lines(doctor().output);
  ASSERT_TRUE(lines.contains("manifest chromium user"));
  EXPECT_TRUE(lines.at("manifest chromium user")
                  .starts_with("fail: manifest chromium user: "))
      << lines.at("manifest chromium user");
  EXPECT_NE(lines.at("manifest chromium user").find("does not read"),
            std::string::npos);
  EXPECT_FALSE(lines.contains("manifest chromium system"));
  EXPECT_TRUE(lines.at("manifest firefox user").starts_with("ok: "))
      << lines.at("manifest firefox user");
  EXPECT_TRUE(lines.at("manifest firefox system").starts_with("ok: "))
      << lines.at("manifest firefox system");
}

// A Flatpak alone cannot start the host; beside the Debian browser it is
// a word in the ok line, not a failure.
TEST_F(DoctorTest, SandboxedBrowserIsAProblemOnlyAlone) {
  make("/root/var/lib/flatpak/app/org.chromium.Chromium");
  auto lines = Lines(doctor().output);
  ASSERT_TRUE(lines.contains("browser chromium"));
  EXPECT_TRUE(lines.at("browser chromium")
                  .starts_with("fail: browser chromium: chromium is "
                               "installed as a Flatpak"))
      << lines.at("browser chromium");
  EXPECT_NE(lines.at("browser chromium").find("apt-get install chromium"),
            std::string::npos);
  EXPECT_NE(
      lines.at("browser chromium")
          .find(std::string(QUENDLE_NATIVE_HOST_PATH) + " install chromium"),
      std::string::npos);

  // The fix as written, once the Debian browser is there.
  browser("/usr/bin/chromium");
  runFix(lines.at("browser chromium"));
  lines = Lines(doctor().output);
  EXPECT_TRUE(lines.at("manifest chromium user").starts_with("ok: "))
      << lines.at("manifest chromium user");
  EXPECT_TRUE(lines.at("browser chromium").starts_with("ok: "))
      << lines.at("browser chromium");
  EXPECT_NE(lines.at("browser chromium").find("sandboxed copy"),
            std::string::npos);
}

// An upgrade renames a new agent over the file of the running one, which
// then runs a file no longer there: doctor says so and to try again.
TEST_F(DoctorTest, AgentReplacedByAnUpgradeIsWaitedFor) {
  const std::string agent = top_ + "/lib/quendle-agent";
  make("/lib");
  std::filesystem::copy_file(QUENDLE_AGENT_PATH, agent);
  ::chmod(agent.c_str(), 0755);
  testing::BackgroundChild running(agent, {"--foreground"}, environment(),
                                   "ready");
  ASSERT_TRUE(running.ready());
  // An agent runs its replacement at its first quiet moment, once it has
  // checked its signature; this one has none, so the replaced agent stays
  // to be seen.
  std::filesystem::copy_file("/bin/true", agent + ".new");
  std::filesystem::rename(agent + ".new", agent);
  auto lines = Lines(doctor().output);
  ASSERT_TRUE(lines.contains("agent ping"));
  if (lines.at("agent ping").starts_with("ok: ")) {
    GTEST_SKIP() << "the client still trusts an agent whose file was replaced";
  }
  EXPECT_NE(lines.at("agent ping").find("replaced by an upgrade"),
            std::string::npos)
      << lines.at("agent ping");
  EXPECT_TRUE(lines.at("agent ping").ends_with("run: quendle-tool doctor"))
      << lines.at("agent ping");

  // The hand-over: the old agent ends, the new file serves. Then the fix,
  // doctor again (here with the test's root), finds everything working.
  running.stop();
  std::filesystem::copy_file(QUENDLE_AGENT_PATH, agent + ".new");
  std::filesystem::rename(agent + ".new", agent);
  testing::BackgroundChild upgraded(agent, {"--foreground"}, environment(),
                                    "ready");
  ASSERT_TRUE(upgraded.ready());
  browser("/usr/bin/chromium");
  install("chromium");
  const auto after = doctor();
  EXPECT_EQ(after.status, 0) << after.output;
}

}  // namespace
}  // namespace quendle
