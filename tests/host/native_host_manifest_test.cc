#include "platform/host/native_host_manifest.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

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
  auto installed = ReadInstalledManifest(Browser::edge, folder, manifest.name);
  ASSERT_TRUE(installed.has_value()) << installed.error().message;
  ASSERT_TRUE(installed->has_value());
  EXPECT_EQ((*installed)->allowed, manifest.allowed);
  auto removed = UninstallManifest(Browser::edge, folder, manifest.name);
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(*removed, std::optional<std::string>(*path));
  auto again = UninstallManifest(Browser::edge, folder, manifest.name);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, std::nullopt);
  EXPECT_FALSE(ReadManifest(Browser::edge, *path).has_value());
}

// Run as root into folders another user owns, the installer must not be
// steered by links that user planted: not at the manifest's name, not at
// a temporary name, not on the way to the folder.
TEST(NativeHostManifest, RootNeverWritesOrRemovesThroughPlantedLinks) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (CI runs as root)";
  namespace fs = std::filesystem;
  const testing::TempFolder temp;
  const std::string top = temp.path();
  constexpr uid_t kOtherUser = 65534;  // nobody
  const std::string victim = top + "/victim";
  auto plant_victim = [&] {
    std::ofstream(victim) << "root's own\n";
    ::chmod(victim.c_str(), 0600);
  };
  auto victim_intact = [&] {
    std::ifstream file(victim);
    std::string text;
    std::getline(file, text);
    return text == "root's own";
  };
  // A folder of the other user's, as a user's --user-data-dir would be.
  const std::string theirs = top + "/theirs";
  fs::create_directories(theirs + "/NativeMessagingHosts");
  fs::create_directories(top + "/elsewhere");
  for (const std::string& folder : {theirs, theirs + "/NativeMessagingHosts"}) {
    ASSERT_EQ(::chown(folder.c_str(), kOtherUser, kOtherUser), 0);
  }
  const std::string folder = theirs + "/NativeMessagingHosts";
  const std::string name = "app.quendle.translator";
  const std::string file = folder + "/" + name + ".json";
  NativeHostManifest manifest{
      Browser::chromium,
      name,
      "Quendle",
      "/usr/lib/quendle/quendle-native-host",
      {"chrome-extension://abcdefghijklmnopabcdefghijklmnop/"}};

  // Links at the manifest's name and at the temporary names of earlier
  // versions: the manifest replaces the link, the victim stays.
  plant_victim();
  fs::create_symlink(victim, file);
  fs::create_symlink(victim, file + ".tmp." + std::to_string(::getpid()));
  auto written = InstallManifest(manifest, folder);
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_TRUE(victim_intact());
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_TRUE(ReadManifest(Browser::chromium, file).has_value());
  EXPECT_EQ(fs::status(file).permissions(),
            fs::perms::owner_read | fs::perms::owner_write |
                fs::perms::group_read | fs::perms::others_read);

  // Uninstall removes only a regular file that holds the manifest.
  fs::remove(file);
  fs::create_symlink(victim, file);
  auto through_link = UninstallManifest(Browser::chromium, folder, name);
  EXPECT_FALSE(through_link.has_value());
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_TRUE(victim_intact());
  fs::remove(file);
  std::ofstream(file) << "not a manifest\n";
  auto not_ours = UninstallManifest(Browser::chromium, folder, name);
  ASSERT_FALSE(not_ours.has_value());
  EXPECT_NE(not_ours.error().find("left in place"), std::string::npos);
  EXPECT_TRUE(fs::exists(file));
  fs::remove(file);

  // A linked folder in their folder is refused both ways; the same link in
  // a folder only root can write is followed.
  fs::remove_all(folder);
  fs::create_directory_symlink(top + "/elsewhere", folder);
  auto install_linked = InstallManifest(manifest, folder);
  ASSERT_FALSE(install_linked.has_value());
  EXPECT_NE(
      install_linked.error().find("refusing to follow the link " + folder),
      std::string::npos)
      << install_linked.error();
  std::ofstream(top + "/elsewhere/" + name + ".json") << manifest.json();
  EXPECT_FALSE(UninstallManifest(Browser::chromium, folder, name).has_value());
  EXPECT_TRUE(fs::exists(top + "/elsewhere/" + name + ".json"));
  fs::remove(top + "/elsewhere/" + name + ".json");
  EXPECT_FALSE(fs::exists(top + "/elsewhere/" + name + ".json"));

  fs::create_directory_symlink(top + "/elsewhere", top + "/ours");
  auto install_ours = InstallManifest(manifest, top + "/ours");
  ASSERT_TRUE(install_ours.has_value()) << install_ours.error();
  EXPECT_TRUE(fs::exists(top + "/elsewhere/" + name + ".json"));
}

// Each kind of install is found where it lives, and only there; a
// browser's folder in the home is no install.
TEST(BrowserInstalls, FindsProgramsFlatpaksAndSnapsButNotFolders) {
  const testing::TempFolder temp;
  const std::string top = temp.path();
  const HostPaths paths{top + "/home", top + "/home/.config",
                        top + "/home/.config", top + "/root"};
  std::filesystem::create_directories(top + "/home/.mozilla");
  std::filesystem::create_directories(
      top + "/home/.config/vivaldi/NativeMessagingHosts");
  EXPECT_TRUE(FindBrowserInstalls(Browser::firefox, paths).empty());
  EXPECT_TRUE(FindBrowserInstalls(Browser::vivaldi, paths).empty());
  using Kind = BrowserInstall::Kind;
  const struct {
    Browser browser;
    std::string made;  // a folder, or an executable when it ends in a name
    bool executable;
    Kind kind;
  } cases[] = {
      {Browser::chromium, top + "/root/usr/bin/chromium", true,
       Kind::executable},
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
      EXPECT_NE(SandboxFix(c.browser, "/usr/lib/quendle/quendle-native-host")
                    .find("/usr/lib/quendle/quendle-native-host install " +
                          std::string(BrowserName(c.browser))),
                std::string::npos);
    }
    std::filesystem::remove_all(top + "/home");
    std::filesystem::remove_all(top + "/root");
  }
}

}  // namespace
}  // namespace quendle::host
