// quendle-tool doctor against real processes: the host it finds, the
// reference agent, and manifests written by the host's own installer, all
// in a temporary home, runtime folder and system root.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "extension/bridge_constants.h"
#include "platform/host/native_message_decoder.h"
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

  std::vector<std::string> environment() const {
    return {"HOME=" + top_ + "/home", "XDG_RUNTIME_DIR=" + top_ + "/run",
            "XDG_CONFIG_HOME=", "CHROME_CONFIG_HOME="};
  }
  testing::ChildResult doctor(bool json = false) const {
    std::vector<std::string> arguments = {"doctor", "--root", top_ + "/root"};
    if (json) arguments.push_back("--json");
    return testing::RunChild(QUENDLE_TOOL_PATH, arguments, environment(), "");
  }
  void install(const char* browser) const {
    auto result = testing::RunChild(QUENDLE_NATIVE_HOST_PATH,
                                    {"install", browser}, environment(), "");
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
  make("/home/.config/chromium");
  make("/home/.mozilla");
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
        "manifest firefox user", "host", "recognition module",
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
            Value("write it again: quendle-native-host install chromium"));
  // The host is still found, beside the tool, and works.
  EXPECT_EQ(*checks.at("host").find("ok"), Value(true));

  auto text = doctor();
  EXPECT_TRUE(Lines(text.output)
                  .at("manifest chromium user")
                  .starts_with("fail: manifest chromium user: "));
}

TEST_F(DoctorTest, NoAgentFailsAndSaysHowToStartIt) {
  const std::string unit = "/root/usr/lib/systemd/user/" +
                           BridgeConstants::serviceName() + ".socket";
  for (bool with_unit : {false, true}) {
    SCOPED_TRACE(with_unit ? "with a socket unit" : "without");
    if (with_unit) {
      make("/root/usr/lib/systemd/user");
      std::ofstream(top_ + unit) << "[Socket]\n";
    }
    auto result = doctor();
    EXPECT_EQ(result.status, 1);
    const auto lines = Lines(result.output);
    ASSERT_TRUE(lines.contains("agent socket")) << result.output;
    EXPECT_EQ(lines.at("agent socket").starts_with("ok: "), with_unit)
        << lines.at("agent socket");
    EXPECT_TRUE(lines.at("agent ping").starts_with("fail: agent ping: "));
    EXPECT_EQ(lines.at("agent ping").find("systemctl --user enable --now") !=
                  std::string::npos,
              with_unit)
        << lines.at("agent ping");
    // Nothing of a browser here either.
    EXPECT_TRUE(lines.at("browsers").starts_with("fail: browsers: "));
  }
}

TEST_F(DoctorTest, SandboxedBrowserIsAProblem) {
  make("/root/var/lib/flatpak/app/org.chromium.Chromium");
  const auto lines = Lines(doctor().output);
  ASSERT_TRUE(lines.contains("browser chromium"));
  EXPECT_TRUE(lines.at("browser chromium")
                  .starts_with("fail: browser chromium: chromium is "
                               "installed as a Flatpak"))
      << lines.at("browser chromium");
  EXPECT_NE(lines.at("browser chromium").find("apt-get install chromium"),
            std::string::npos);
}

}  // namespace
}  // namespace quendle
