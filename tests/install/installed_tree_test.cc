// The tree that `cmake --install --prefix /usr` puts into a DESTDIR: every
// file in its place with its mode and nothing else, the manifests and units
// naming the installed programs, the agent still validly signed, and the
// installed host answering frames with its module found beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "build_settings.h"
#include "extension/bridge_constants.h"
#include "platform/host/native_host_manifest.h"
#include "platform/host/native_message_decoder.h"
#include "tests/host/child_process.h"
#include "tests/host/frame_bytes.h"
#include "tests/support/temp_folder.h"
#include "updater_settings.h"

namespace quendle {
namespace {

namespace fs = std::filesystem;
using foundation::Value;

const std::string kRoot = QUENDLE_INSTALLED_ROOT;
const std::string kPrivate = "/usr/lib/quendle";
const std::string kHost = kPrivate + "/quendle-native-host";
const std::string kAgent = kPrivate + "/quendle-agent";

std::string InTree(const std::string& path) { return kRoot + path; }

std::string ReadWhole(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// "browser=folder" pairs, as the build lists them; each folder once.
std::map<std::string, std::string> ManifestFolders() {
  std::map<std::string, std::string> byFolder;
  std::stringstream list(QUENDLE_SYSTEM_MANIFEST_FOLDERS);
  for (std::string entry; std::getline(list, entry, ',');) {
    const std::size_t equals = entry.find('=');
    byFolder.emplace(entry.substr(equals + 1), entry.substr(0, equals));
  }
  return byFolder;
}

std::string ManifestFile() {
  return host::NativeHostName(build::kAppBundleIdentifier) + ".json";
}

std::string UnitFile(std::string_view suffix) {
  return "/usr/lib/systemd/user/" + BridgeConstants::serviceName() +
         std::string(suffix);
}

std::string UpdaterRuleFile() {
  return "/usr/share/polkit-1/rules.d/60-" + std::string(build::kUpdaterGroup) +
         ".rules";
}

TEST(InstalledTree, HoldsExactlyTheFilesOfThePackageWithTheirModes) {
  std::map<std::string, unsigned> expected = {
      {kHost, 0755},
      {kPrivate + "/libquendle_agent_client.so", 0644},
      {kPrivate + "/quendle-ocr-worker", 0755},
      {kAgent, 0755},
      {"/usr/bin/quendle-tool", 0755},
      {"/usr/bin/quendle-sign", 0755},
      {"/usr/share/man/man1/quendle-native-host.1", 0644},
      {"/usr/share/man/man1/quendle-agent.1", 0644},
      {"/usr/share/man/man1/quendle-ocr-worker.1", 0644},
      {"/usr/share/man/man1/quendle-tool.1", 0644},
      {"/usr/share/man/man1/quendle-sign.1", 0644},
      {UnitFile(".socket"), 0644},
      {UnitFile(".service"), 0644},
      {UpdaterRuleFile(), 0644},
  };
  for (const auto& [folder, browser] : ManifestFolders()) {
    expected.emplace(folder + "/" + ManifestFile(), 0644);
  }

  std::map<std::string, unsigned> found;
  for (const auto& entry : fs::recursive_directory_iterator(kRoot)) {
    if (entry.is_directory()) continue;
    struct stat info;
    ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0) << entry.path();
    EXPECT_TRUE(S_ISREG(info.st_mode)) << entry.path() << " is not a file";
    found.emplace(entry.path().string().substr(kRoot.size()),
                  info.st_mode & 07777);
  }
  EXPECT_EQ(found, expected);
}

// The build's signing keys sit in its dev-signing/ folder; no key of any
// kind may reach the tree.
TEST(InstalledTree, HoldsNoPrivateKey) {
  for (const auto& entry : fs::recursive_directory_iterator(kRoot)) {
    if (!entry.is_regular_file()) continue;
    EXPECT_NE(entry.path().extension(), ".key") << entry.path();
    EXPECT_EQ(ReadWhole(entry.path()).find("PRIVATE KEY"), std::string::npos)
        << entry.path();
  }
}

TEST(InstalledTree, ManifestsNameTheInstalledHostAndTheBuiltInExtensions) {
  foundation::Array chromium;
  foundation::Array firefox;
  for (std::string_view id : build::kChromiumExtensionIds) {
    chromium.emplace_back("chrome-extension://" + std::string(id) + "/");
  }
  for (std::string_view id : build::kFirefoxExtensionIds) {
    firefox.emplace_back(std::string(id));
  }
  const auto folders = ManifestFolders();
  ASSERT_FALSE(folders.empty());
  for (const auto& [folder, browser] : folders) {
    SCOPED_TRACE(folder);
    const auto manifest = host::DecodeNativeMessage(
        ReadWhole(InTree(folder + "/" + ManifestFile())));
    ASSERT_TRUE(manifest.has_value());
    const bool gecko = browser == "firefox";
    const Value want = Value::Object({
        {"name", host::NativeHostName(build::kAppBundleIdentifier)},
        {"description",
         "Quendle translator: updater bridge and printed-text recognition"},
        {"path", kHost},
        {"type", "stdio"},
        {gecko ? "allowed_extensions" : "allowed_origins",
         Value(gecko ? firefox : chromium)},
    });
    EXPECT_EQ(*manifest, want);
  }
  EXPECT_EQ(::access(InTree(kHost).c_str(), X_OK), 0);
}

// The rule grants to the built-in group exactly the built-in packages.
TEST(InstalledTree, UpdaterRuleNamesTheGroupAndEveryPackage) {
  const std::string rule = ReadWhole(InTree(UpdaterRuleFile()));
  EXPECT_NE(rule.find("subject.isInGroup(\"" +
                      std::string(build::kUpdaterGroup) + "\")"),
            std::string::npos);
  std::string packages;
  for (std::string_view name : build::kUpdaterPackages) {
    if (!packages.empty()) packages += ", ";
    packages += "\"" + std::string(name) + "\"";
  }
  EXPECT_NE(rule.find("var ours = [" + packages + "];"), std::string::npos)
      << rule;
  EXPECT_EQ(rule.find('@'), std::string::npos) << "a template name is left";
}

TEST(InstalledTree, UnitsStartTheInstalledAgentOnItsSocket) {
  const std::string socket = ReadWhole(InTree(UnitFile(".socket")));
  for (const std::string& line :
       {"ListenStream=%t/" + BridgeConstants::serviceName(),
        std::string("SocketMode=0600"), std::string("WantedBy=sockets.target"),
        std::string("Alias=quendle-agent.socket")}) {
    EXPECT_NE(socket.find("\n" + line + "\n"), std::string::npos)
        << line << " missing in\n"
        << socket;
  }
  const std::string service = ReadWhole(InTree(UnitFile(".service")));
  EXPECT_NE(service.find("\nExecStart=" + kAgent + " --idle-exit 60\n"),
            std::string::npos)
      << service;
  EXPECT_EQ(service.find("[Install]"), std::string::npos)
      << "the service starts through its socket only";
}

// Install must not strip or rewrite the agent: its signature covers every
// byte of the file.
TEST(InstalledTree, AgentIsTheSignedBuildUnchanged) {
  EXPECT_EQ(ReadWhole(InTree(kAgent)), ReadWhole(QUENDLE_BUILT_AGENT));
  auto verified = testing::RunChild(InTree("/usr/bin/quendle-sign"),
                                    {"verify", InTree(kAgent)}, {}, "");
  EXPECT_EQ(verified.status, 0) << verified.error;
  EXPECT_NE(verified.output.find(
                "\"" + BridgeConstants::agentBundleIdentifier() + "\""),
            std::string::npos)
      << verified.output;
}

class InstalledHost : public ::testing::Test {
 protected:
  std::vector<std::string> environment() const {
    return {"XDG_RUNTIME_DIR=" + runtime_, "HOME=" + runtime_};
  }

  // The one reply's "type", or its "code" for a failure.
  std::string answerTo(std::string_view message, std::string* error) {
    auto result = testing::RunChild(InTree(kHost), {}, environment(),
                                    testing::FrameOf(message));
    *error = result.error;
    auto frames = testing::SplitFrames(result.output);
    if (result.status != 0 || !frames || frames->size() != 1) {
      return "no single reply: " + result.output;
    }
    auto reply = host::DecodeNativeMessage(frames->front());
    if (!reply) return "not JSON: " + frames->front();
    const Value* type = reply->find("type");
    if (type != nullptr && *type == Value("error")) {
      return *reply->find("code")->stringValue();
    }
    if (type != nullptr && type->stringValue()) return *type->stringValue();
    return frames->front();
  }

  const testing::TempFolder folder_;
  const std::string runtime_ = folder_.path();
};

TEST_F(InstalledHost, AnswersWithNoAgentAndLoadsItsModuleFromBesideItself) {
  std::string error;
  EXPECT_EQ(answerTo(R"({"type":"ping"})", &error), "UPDATER_UNAVAILABLE");
  EXPECT_EQ(answerTo(R"({"type":"quendle:localLines",)"
                     R"("dataUrl":"data:image/gif;base64,R0lGOD"})",
                     &error),
            R"({"rows":[]})");
  EXPECT_EQ(error.find("text recognition is unavailable"), std::string::npos)
      << error;
}

TEST_F(InstalledHost, ReachesTheInstalledAgentThroughThePeerCheck) {
  testing::BackgroundChild agent(InTree(kAgent), {}, environment(), "ready");
  ASSERT_TRUE(agent.ready());
  std::string error;
  EXPECT_EQ(answerTo(R"({"type":"ping"})", &error), "pong") << error;
}

}  // namespace
}  // namespace quendle
