// The host program itself, over real pipes, with no agent listening.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "build_settings.h"
#include "platform/host/native_message_decoder.h"
#include "tests/host/child_process.h"
#include "tests/host/frame_bytes.h"
#include "tests/support/temp_folder.h"

namespace quendle {
namespace {

using foundation::Value;
using testing::FrameOf;
using testing::Header;
using testing::RunChild;
using testing::SplitFrames;

class HostProgramTest : public ::testing::Test {
 protected:
  testing::ChildResult run(const std::vector<std::string>& arguments,
                           const std::string& input = "") {
    return RunChild(QUENDLE_NATIVE_HOST_PATH, arguments,
                    {"XDG_RUNTIME_DIR=" + folder_, "HOME=" + folder_,
                     "XDG_CONFIG_HOME=", "CHROME_CONFIG_HOME="},
                    input);
  }

  const testing::TempFolder temp_;
  const std::string folder_ = temp_.path();  // 0700, and no agent socket
};

Value Failure(std::string code, std::string message, bool recoverable) {
  return Value::Object({{"type", "error"},
                        {"code", std::move(code)},
                        {"message", std::move(message)},
                        {"recoverable", recoverable}});
}

// The "type" of each reply; "?" for one that has none.
std::vector<std::string> ReplyTypes(const std::vector<std::string>& frames) {
  std::vector<std::string> types;
  for (const auto& body : frames) {
    auto reply = host::DecodeNativeMessage(body);
    const Value* type = reply ? reply->find("type") : nullptr;
    const std::string* text = type ? type->stringValue() : nullptr;
    types.push_back(text ? *text : "?");
  }
  return types;
}

TEST_F(HostProgramTest, AnswersEveryWholeFrameWithOneReply) {
  const std::uint32_t oversized = 64 * 1024 * 1024 + 1;
  const std::string input =
      FrameOf(R"({"type":"ping","extra":1})") + FrameOf("\x01 not json") +
      FrameOf(
          R"({"type":"quendle:localLines","dataUrl":"data:image/gif;base64,R0lGOD"})") +
      Header(oversized) + std::string(oversized, 'x') +
      FrameOf(R"({"type":"ping"})") + Header(40) + "{\"type\"";
  auto result =
      run({"chrome-extension://abcdefghijklmnopabcdefghijklmnop/"}, input);
  EXPECT_EQ(result.status, 0) << result.error;

  auto frames = SplitFrames(result.output);
  ASSERT_TRUE(frames.has_value()) << "standard output holds only frames";
  std::vector<Value> replies;
  for (const auto& body : *frames) {
    auto reply = host::DecodeNativeMessage(body);
    ASSERT_TRUE(reply.has_value()) << body;
    replies.push_back(*reply);
  }
  // One reply per frame, in frame order.
  const Value notJSON =
      Failure("INVALID_REQUEST", "message is not JSON", false);
  ASSERT_EQ(replies.size(), 5u) << result.output;
  EXPECT_EQ(replies[0],
            Failure("FORBIDDEN_FIELD",
                    "unexpected field extra in bridge request", false));
  EXPECT_EQ(replies[1], notJSON);
  EXPECT_EQ(replies[2], Value::Object({{"rows", Value(foundation::Array{})}}));
  EXPECT_EQ(replies[3], notJSON);
  // The ping finds no agent.
  const Value* code = replies[4].find("code");
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(*code, Value("UPDATER_UNAVAILABLE"));
  EXPECT_EQ(*replies[4].find("recoverable"), Value(true));

  EXPECT_NE(result.error.find("message 2 is not JSON"), std::string::npos);
  EXPECT_NE(result.error.find("over the limit"), std::string::npos);
  EXPECT_NE(result.error.find("ended inside message 6"), std::string::npos);
}

// Browsers send up to 64 MiB, so an over-long data URL gets its empty rows
// (refused as it arrives) rather than a failure.
TEST_F(HostProgramTest, AcceptsMessagesFarOverTheReplyLimit) {
  const std::string message =
      R"({"type":"quendle:localLines","dataUrl":"data:image/png;base64,)" +
      std::string(7'000'000, 'A') + "\"}";
  auto result = run({}, FrameOf(message));
  EXPECT_EQ(result.status, 0) << result.error;
  EXPECT_EQ(SplitFrames(result.output),
            std::vector<std::string>{R"({"rows":[]})"});
}

#ifdef QUENDLE_AGENT_PATH
// Real frames end to end: the host, the agent client and the agent, which
// must pass the code-signing check.
TEST_F(HostProgramTest, AnswersThroughTheAgent) {
  testing::BackgroundChild agent(QUENDLE_AGENT_PATH, {"--foreground"},
                                 {"XDG_RUNTIME_DIR=" + folder_}, "ready");
  ASSERT_TRUE(agent.ready());
  auto result = run({}, FrameOf(R"({"type":"ping"})") +
                            FrameOf(R"({"type":"check","target":"safari"})"));
  EXPECT_EQ(result.status, 0) << result.error;
  auto frames = SplitFrames(result.output);
  ASSERT_TRUE(frames.has_value());
  ASSERT_EQ(frames->size(), 2u) << result.output;
  EXPECT_EQ(ReplyTypes(*frames),
            (std::vector<std::string>{"pong", "accepted"}));
}

// Many pipelined pings, as many messages arriving at once: the host keeps
// only a bounded number of agent connections open, so every ping is answered
// by the agent, under the usual limit of 1,024 descriptors and, when the
// agent takes its time (so that connections would pile up), even under 256.
TEST_F(HostProgramTest, AnswersThousandsOfPipelinedPings) {
  const std::string script = folder_ + "/slow.json";
  std::ofstream(script)
      << R"({"ping": [{"delayMs": 50, "reply": {"type": "pong", )"
         R"("targets": ["safari"], "updaterVersion": "1.0.0"}}]})";
  struct Case {
    const char* name;
    const char* agent;
    std::vector<std::string> agentArguments;
    int descriptorLimit;
  };
  const Case cases[] = {
      {"agent", QUENDLE_AGENT_PATH, {"--foreground"}, 1024},
      {"agent answering after 50 ms",
       QUENDLE_TEST_AGENT_PATH,
       {"--foreground", "--script", script},
       256},
  };
  constexpr int kPings = 2000;
  std::string input;
  for (int i = 0; i < kPings; ++i) input += FrameOf(R"({"type":"ping"})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::BackgroundChild agent(c.agent, c.agentArguments,
                                   {"XDG_RUNTIME_DIR=" + folder_}, "ready");
    ASSERT_TRUE(agent.ready());
    auto result = RunChild(
        "/bin/sh",
        {"-c",
         "ulimit -n " + std::to_string(c.descriptorLimit) + " && exec \"$0\"",
         QUENDLE_NATIVE_HOST_PATH},
        {"XDG_RUNTIME_DIR=" + folder_, "HOME=" + folder_}, input);
    EXPECT_EQ(result.status, 0) << result.error;
    auto frames = SplitFrames(result.output);
    ASSERT_TRUE(frames.has_value());
    ASSERT_EQ(frames->size(), std::size_t{kPings});
    const std::vector<std::string> types = ReplyTypes(*frames);
    const auto odd = std::find_if(types.begin(), types.end(),
                                  [](const auto& t) { return t != "pong"; });
    EXPECT_TRUE(odd == types.end()) << frames->at(odd - types.begin());
  }
}

// A quick refusal waits for the slow ping before it.
TEST_F(HostProgramTest, HoldsAQuickReplyBackForASlowOneBeforeIt) {
  const std::string script = folder_ + "/script.json";
  std::ofstream(script)
      << R"({"ping": [{"delayMs": 300, "reply": {"type": "pong", )"
         R"("targets": ["safari"], "updaterVersion": "1.0.0"}}]})";
  testing::BackgroundChild agent(QUENDLE_TEST_AGENT_PATH,
                                 {"--foreground", "--script", script},
                                 {"XDG_RUNTIME_DIR=" + folder_}, "ready");
  ASSERT_TRUE(agent.ready());
  auto result = run({}, FrameOf(R"({"type":"ping"})") + FrameOf("{\"type\"") +
                            FrameOf(R"({"type":"ping"})"));
  EXPECT_EQ(result.status, 0) << result.error;
  auto frames = SplitFrames(result.output);
  ASSERT_TRUE(frames.has_value());
  EXPECT_EQ(ReplyTypes(*frames),
            (std::vector<std::string>{"pong", "error", "pong"}))
      << result.output;
}
#endif

TEST_F(HostProgramTest, EmptyInputEndsAtOnce) {
  auto result = run({});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "");
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST_F(HostProgramTest, InstallsAndUninstallsManifests) {
  const std::string id = "abcdefghijklmnopabcdefghijklmnop";
  auto chromium = run({"install", "chromium", "--allow", id, "--user-data-dir",
                       folder_ + "/profile"});
  ASSERT_EQ(chromium.status, 0) << chromium.error;
  const std::string path =
      folder_ + "/profile/NativeMessagingHosts/app.quendle.translator.json";
  EXPECT_EQ(chromium.output, path + "\n");
  auto manifest = host::DecodeNativeMessage(ReadFile(path));
  ASSERT_TRUE(manifest.has_value());
  EXPECT_EQ(*manifest->find("name"), Value("app.quendle.translator"));
  EXPECT_EQ(*manifest->find("path"), Value(QUENDLE_NATIVE_HOST_PATH));
  EXPECT_EQ(*manifest->find("type"), Value("stdio"));
  EXPECT_EQ(*manifest->find("allowed_origins"),
            Value(foundation::Array{"chrome-extension://" + id + "/"}));

  auto firefox = run({"install", "firefox", "--allow", "probe@quendle.test"});
  ASSERT_EQ(firefox.status, 0) << firefox.error;
  const std::string firefoxPath =
      folder_ + "/.mozilla/native-messaging-hosts/app.quendle.translator.json";
  EXPECT_EQ(firefox.output, firefoxPath + "\n");
  auto firefoxManifest = host::DecodeNativeMessage(ReadFile(firefoxPath));
  ASSERT_TRUE(firefoxManifest.has_value());
  EXPECT_EQ(*firefoxManifest->find("allowed_extensions"),
            Value(foundation::Array{"probe@quendle.test"}));

  auto removed = run({"uninstall", "firefox"});
  EXPECT_EQ(removed.status, 0);
  EXPECT_EQ(removed.output, firefoxPath + "\n");
  EXPECT_FALSE(std::filesystem::exists(firefoxPath));
  EXPECT_EQ(run({"uninstall", "firefox"}).output, "");
}

// Without --allow every browser gets the extensions built in, in the folder
// it reads for this user.
TEST_F(HostProgramTest, InstallsEveryBrowserWithTheBuiltInExtensions) {
  std::vector<std::string> origins, addons;
  for (std::string_view id : build::kChromiumExtensionIds) {
    origins.push_back("chrome-extension://" + std::string(id) + "/");
  }
  for (std::string_view id : build::kFirefoxExtensionIds) {
    addons.emplace_back(id);
  }
  const struct {
    const char* browser;
    const char* folder;  // under HOME
  } cases[] = {
      {"chrome", "/.config/google-chrome/NativeMessagingHosts"},
      {"chromium", "/.config/chromium/NativeMessagingHosts"},
      {"brave", "/.config/BraveSoftware/Brave-Browser/NativeMessagingHosts"},
      {"vivaldi", "/.config/vivaldi/NativeMessagingHosts"},
      {"edge", "/.config/microsoft-edge/NativeMessagingHosts"},
      {"firefox", "/.mozilla/native-messaging-hosts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.browser);
    const std::string path =
        folder_ + c.folder + "/app.quendle.translator.json";
    auto installed = run({"install", c.browser});
    ASSERT_EQ(installed.status, 0) << installed.error;
    EXPECT_EQ(installed.output, path + "\n");
    EXPECT_EQ(installed.error, "");
    auto manifest = host::DecodeNativeMessage(ReadFile(path));
    ASSERT_TRUE(manifest.has_value());
    const bool firefox = std::string_view(c.browser) == "firefox";
    foundation::Array allowed;
    for (const auto& entry : firefox ? addons : origins) {
      allowed.emplace_back(entry);
    }
    EXPECT_EQ(
        *manifest->find(firefox ? "allowed_extensions" : "allowed_origins"),
        Value(allowed));
    EXPECT_EQ(*manifest->find("path"), Value(QUENDLE_NATIVE_HOST_PATH));

    auto removed = run({"uninstall", c.browser});
    EXPECT_EQ(removed.status, 0) << removed.error;
    EXPECT_EQ(removed.output, path + "\n");
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

// A Flatpak or Snap browser cannot start the host: install still writes
// the manifest but says so, with what to do.
TEST_F(HostProgramTest, InstallWarnsAboutSandboxedBrowsers) {
  const struct {
    const char* browser;
    const char* trace;  // under HOME
    const char* kind;
    const char* advice;
  } cases[] = {
      {"chromium", "/.var/app/org.chromium.Chromium", "a Flatpak",
       "apt-get install chromium"},
      {"firefox", "/snap/firefox", "a Snap", "apt-get install firefox-esr"},
      {"brave", "/.local/share/flatpak/app/com.brave.Browser", "a Flatpak",
       "brave-browser"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.browser);
    std::filesystem::create_directories(folder_ + c.trace);
    auto result = run({"install", c.browser});
    EXPECT_EQ(result.status, 0) << result.error;
    EXPECT_FALSE(result.output.empty());
    EXPECT_NE(result.error.find(std::string("installed as ") + c.kind + " (" +
                                folder_ + c.trace + ")"),
              std::string::npos)
        << result.error;
    EXPECT_NE(result.error.find("cannot start a native-messaging host"),
              std::string::npos);
    EXPECT_NE(result.error.find(c.advice), std::string::npos) << result.error;
  }
  // A browser without a sandboxed copy installs quietly.
  EXPECT_EQ(run({"install", "edge"}).error, "");
}

TEST_F(HostProgramTest, RefusesBadInstallArguments) {
  const std::string id = "abcdefghijklmnopabcdefghijklmnop";
  const struct {
    std::vector<std::string> arguments;
    int status;
  } cases[] = {
      {{"install"}, 2},
      {{"install", "chromium", "--allow"}, 2},
      {{"install", "chromium", "--allow", "not-an-id"}, 2},
      {{"install", "safari", "--allow", "probe@quendle.test"}, 2},
      {{"install", "firefox", "--allow", "no-at-sign"}, 2},
      {{"install", "chromium", "--system", "--user-data-dir", "/tmp"}, 2},
      {{"uninstall", "chromium", "--allow", id}, 2},
      {{"install", "firefox", "--user-data-dir", "/tmp"}, 1},
      {{"install", "brave", "--user-data-dir", "/tmp"}, 1},
      {{"install", "vivaldi", "--system"}, 1},
      {{"install", "chromium", "--allow", id, "--user-data-dir", "relative"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    auto result = run(c.arguments);
    EXPECT_EQ(result.status, c.status) << result.error;
    EXPECT_EQ(result.output, "");
    EXPECT_FALSE(result.error.empty());
  }
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/.config"));
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/.mozilla"));
}

}  // namespace
}  // namespace quendle
