#include "platform/host/native_host_manifest.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/host/browser_installs.h"
#include "platform/host/native_message_decoder.h"
#include "tests/support/temp_folder.h"

namespace quendle::host {
namespace {

TEST(NativeHostManifest, NamesAreWhatBrowsersAccept) {
  EXPECT_EQ(NativeHostName("app.quendle.Translator"), "app.quendle.translator");
  EXPECT_EQ(NativeHostName("..My-App..Beta."), "my_app.beta");
  EXPECT_EQ(NativeHostName(""), "native_host");
}

TEST(NativeHostManifest, AllowedEntries) {
  const std::string id = "abcdefghijklmnopabcdefghijklmnop";
  const std::string origin = "chrome-extension://" + id + "/";
  EXPECT_EQ(AllowedEntry(Browser::chromium, id), origin);
  EXPECT_EQ(AllowedEntry(Browser::chromium, origin), origin);
  EXPECT_EQ(AllowedEntry(Browser::chromium, "chrome-extension://" + id),
            origin);
  EXPECT_EQ(AllowedEntry(Browser::firefox, "probe@quendle.test"),
            "probe@quendle.test");
  EXPECT_EQ(
      AllowedEntry(Browser::firefox, "{6f9619ff-8b86-d011-b42d-00c04fc964ff}"),
      "{6f9619ff-8b86-d011-b42d-00c04fc964ff}");
  for (const char* bad :
       {"", "abcdefghijklmnopabcdefghijklmnoq",
        "ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP", "chrome-extension://short/",
        "https://example.com/"}) {
    EXPECT_FALSE(AllowedEntry(Browser::chromium, bad).has_value()) << bad;
  }
  for (const char* bad : {"", "probe", "probe@", "pro be@quendle.test",
                          "{6f9619ff-8b86-d011-b42d-00c04fc964f}"}) {
    EXPECT_FALSE(AllowedEntry(Browser::firefox, bad).has_value()) << bad;
  }
}

TEST(NativeHostManifest, JsonHasTheMembersOfEachBrowser) {
  NativeHostManifest manifest{Browser::firefox,
                              "app.quendle.translator",
                              "Quendle",
                              "/opt/quendle/host",
                              {"probe@quendle.test"}};
  auto firefox = DecodeNativeMessage(manifest.json());
  ASSERT_TRUE(firefox.has_value());
  EXPECT_EQ(
      *firefox,
      foundation::Value::Object(
          {{"name", "app.quendle.translator"},
           {"description", "Quendle"},
           {"path", "/opt/quendle/host"},
           {"type", "stdio"},
           {"allowed_extensions",
            foundation::Value(foundation::Array{"probe@quendle.test"})}}));
  manifest.browser = Browser::chromium;
  auto chromium = DecodeNativeMessage(manifest.json());
  ASSERT_TRUE(chromium.has_value());
  EXPECT_NE(chromium->find("allowed_origins"), nullptr);
  EXPECT_EQ(chromium->find("allowed_extensions"), nullptr);
}

TEST(NativeHostManifest, FoldersOfEveryBrowser) {
  const HostPaths paths{"/home/u", "/home/u/.config", "/chrome-config",
                        "/image"};
  const struct {
    Browser browser;
    const char* user;
    const char* system;  // nullptr: none documented
  } cases[] = {
      {Browser::chrome, "/chrome-config/google-chrome/NativeMessagingHosts",
       "/image/etc/opt/chrome/native-messaging-hosts"},
      {Browser::chromium, "/chrome-config/chromium/NativeMessagingHosts",
       "/image/etc/chromium/native-messaging-hosts"},
      {Browser::brave,
       "/home/u/.config/BraveSoftware/Brave-Browser/NativeMessagingHosts",
       "/image/etc/opt/chrome/native-messaging-hosts"},
      {Browser::vivaldi, "/home/u/.config/vivaldi/NativeMessagingHosts",
       nullptr},
      {Browser::edge, "/home/u/.config/microsoft-edge/NativeMessagingHosts",
       "/image/etc/opt/edge/native-messaging-hosts"},
      {Browser::firefox, "/home/u/.mozilla/native-messaging-hosts",
       "/image/usr/lib/mozilla/native-messaging-hosts"},
  };
  ASSERT_EQ(std::size(cases), std::size(kBrowsers));
  for (const auto& c : cases) {
    SCOPED_TRACE(BrowserName(c.browser));
    EXPECT_EQ(ParseBrowser(BrowserName(c.browser)), c.browser);
    EXPECT_EQ(UserManifestFolder(c.browser, paths), c.user);
    EXPECT_EQ(SystemManifestFolder(c.browser, paths),
              c.system ? std::optional<std::string>(c.system) : std::nullopt);
  }
  EXPECT_EQ(ParseBrowser("safari"), std::nullopt);
  EXPECT_EQ(UserDataDirManifestFolder(Browser::edge, "/p"),
            "/p/NativeMessagingHosts");
  EXPECT_FALSE(UserDataDirManifestFolder(Browser::brave, "/p").has_value());
  EXPECT_FALSE(UserDataDirManifestFolder(Browser::firefox, "/p").has_value());
}

TEST(NativeHostManifest, ReadsBackWhatItWrites) {
  const testing::TempFolder temp;
  const std::string folder = temp.path() + "/a/b";
  NativeHostManifest manifest{
      Browser::edge,
      "app.quendle.translator",
      "Quendle",
      "/usr/lib/quendle/quendle-native-host",
      {"chrome-extension://abcdefghijklmnopabcdefghijklmnop/"}};
  auto path = InstallManifest(manifest, folder);
  ASSERT_TRUE(path.has_value()) << path.error();
  auto read = ReadManifest(Browser::edge, *path);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->name, manifest.name);
  EXPECT_EQ(read->path, manifest.path);
  EXPECT_EQ(read->allowed, manifest.allowed);
  // Firefox looks for allowed_extensions, which this one lacks.
  EXPECT_FALSE(ReadManifest(Browser::firefox, *path).has_value());
  auto removed = UninstallManifest(folder, manifest.name);
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(*removed, std::optional<std::string>(*path));
  auto again = UninstallManifest(folder, manifest.name);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, std::nullopt);
  EXPECT_FALSE(ReadManifest(Browser::edge, *path).has_value());
}

// Each kind of install is found where it lives, and only there.
TEST(BrowserInstalls, FindsProgramsFoldersFlatpaksAndSnaps) {
  const testing::TempFolder temp;
  const std::string top = temp.path();
  const HostPaths paths{top + "/home", top + "/home/.config",
                        top + "/home/.config", top + "/root"};
  using Kind = BrowserInstall::Kind;
  const struct {
    Browser browser;
    std::string made;  // a folder, or an executable when it ends in a name
    bool executable;
    Kind kind;
  } cases[] = {
      {Browser::chromium, top + "/root/usr/bin/chromium", true,
       Kind::executable},
      {Browser::firefox, top + "/home/.mozilla", false, Kind::config},
      {Browser::chrome, top + "/home/.config/google-chrome", false,
       Kind::config},
      {Browser::chromium, top + "/home/.var/app/org.chromium.Chromium", false,
       Kind::flatpak},
      {Browser::vivaldi, top + "/root/var/lib/flatpak/app/com.vivaldi.Vivaldi",
       false, Kind::flatpak},
      {Browser::edge, top + "/home/.local/share/flatpak/app/com.microsoft.Edge",
       false, Kind::flatpak},
      {Browser::firefox, top + "/root/snap/firefox", false, Kind::snap},
      {Browser::brave, top + "/home/snap/brave", false, Kind::snap},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.made);
    for (Browser browser : kBrowsers) {
      EXPECT_TRUE(FindBrowserInstalls(browser, paths).empty())
          << BrowserName(browser);
    }
    if (c.executable) {
      std::filesystem::create_directories(
          std::filesystem::path(c.made).parent_path());
      { std::ofstream(c.made) << "#!/bin/sh\n"; }
      ::chmod(c.made.c_str(), 0755);
    } else {
      std::filesystem::create_directories(c.made);
    }
    auto found = FindBrowserInstalls(c.browser, paths);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, c.kind);
    EXPECT_EQ(found[0].path, c.made);
    if (found[0].sandboxed()) {
      const std::string problem = SandboxProblem(c.browser, found[0]);
      EXPECT_NE(problem.find(c.made), std::string::npos) << problem;
      EXPECT_NE(problem.find(c.kind == Kind::flatpak ? "Flatpak" : "Snap"),
                std::string::npos);
      EXPECT_NE(SandboxFix(c.browser).find("quendle-native-host install " +
                                           std::string(BrowserName(c.browser))),
                std::string::npos);
    }
    std::filesystem::remove_all(top + "/home");
    std::filesystem::remove_all(top + "/root");
  }
}

}  // namespace
}  // namespace quendle::host
