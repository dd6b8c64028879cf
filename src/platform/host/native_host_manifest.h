// The manifest that tells a browser where a native-messaging host lives and
// who may start it, and the folders each browser reads manifests from.
//
// Per user, a Chromium-family browser reads NativeMessagingHosts/ in its
// user data folder (CONFIG is $XDG_CONFIG_HOME, default ~/.config; Chrome
// and Chromium let $CHROME_CONFIG_HOME override it):
//   chrome    CONFIG/google-chrome /etc/opt/chrome/native-messaging-hosts
//   chromium  CONFIG/chromium /etc/chromium/native-messaging-hosts brave
//   CONFIG/BraveSoftware/Brave-Browser
//                                            /etc/opt/chrome/native-messaging-hosts
//   vivaldi   CONFIG/vivaldi                 (documents no system folder)
//   edge      CONFIG/microsoft-edge /etc/opt/edge/native-messaging-hosts
//   firefox   ~/.mozilla/native-messaging-hosts
//                                            /usr/lib/mozilla/native-messaging-hosts
// The last column is the system-wide folder. Brave reads Google Chrome's
// system folder, and its per-user folder whatever its --user-data-dir.
//
// Manifests are written whole (to a temporary file, then renamed), so a
// browser never reads half of one, and only through folders that
// SafeFolder (safe_folder.h) opened: run as root, the installer never
// writes or removes through a link another user could have planted.
// Functions that touch files are thread-compatible; the rest are pure.
#ifndef QUENDLE_PLATFORM_HOST_NATIVE_HOST_MANIFEST_H_
#define QUENDLE_PLATFORM_HOST_NATIVE_HOST_MANIFEST_H_

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendle::host {

enum class Browser { chrome, chromium, brave, vivaldi, edge, firefox };

inline constexpr Browser kBrowsers[] = {Browser::chrome, Browser::chromium,
                                        Browser::brave,  Browser::vivaldi,
                                        Browser::edge,   Browser::firefox};

// "chrome", "chromium", "brave", "vivaldi", "edge", "firefox".
std::string_view BrowserName(Browser browser);
std::optional<Browser> ParseBrowser(std::string_view name);

// Chromium-family manifests list origins; Firefox's list add-on IDs.
bool IsChromiumFamily(Browser browser);

// Where a user's folders and the system's are. Tests point them at a
// temporary tree; `root` prefixes every system-wide path.
struct HostPaths {
  std::string home;
  std::string configHome;        // $XDG_CONFIG_HOME, else home/.config
  std::string chromeConfigHome;  // $CHROME_CONFIG_HOME, else configHome
  std::string root;              // empty for the running system

  // From HOME (else the password database), XDG_CONFIG_HOME and
  // CHROME_CONFIG_HOME; relative values are ignored, as browsers do.
  static std::expected<HostPaths, std::string> fromEnvironment();

  // `absolute` under root.
  std::string system(std::string_view absolute) const;
};

// The browser's own user data folder (Firefox: ~/.mozilla).
std::string UserDataFolder(Browser browser, const HostPaths& paths);

// The per-user manifest folder.
std::string UserManifestFolder(Browser browser, const HostPaths& paths);

// The outermost folder of the browser's own under the user's config folder
// (home for Firefox): ~/.config/BraveSoftware for Brave, else the user
// data folder. Installing for the user creates at most the folders from
// there to the manifest folder.
std::string OutermostUserFolder(Browser browser, const HostPaths& paths);

// The system-wide manifest folder, or nullopt when the browser documents
// none (Vivaldi).
std::optional<std::string> SystemManifestFolder(Browser browser,
                                                const HostPaths& paths);

// DIR/NativeMessagingHosts for a Chromium-family browser started with
// --user-data-dir=DIR; refused for Firefox, for Brave (which ignores it for
// manifests) and for a relative DIR.
std::expected<std::string, std::string> UserDataDirManifestFolder(
    Browser browser, const std::string& userDataDir);

struct NativeHostManifest {
  Browser browser = Browser::chromium;
  std::string name;  // lower case: a-z, 0-9, "_" and inner dots
  std::string description;
  std::string path;                  // absolute path of the host program
  std::vector<std::string> allowed;  // origins (Chromium) or IDs (Firefox)

  // The manifest text: name, description, path, type "stdio", and
  // allowed_origins or allowed_extensions.
  std::string json() const;
};

// A host name that browsers accept, made from an identifier: lower case,
// characters outside a-z, 0-9, "_" and "." replaced by "_", and no empty
// dot-separated parts.
std::string NativeHostName(std::string_view identifier);

// Checks one --allow entry. Chromium-family browsers take an extension ID
// (32 letters a-p) or its origin "chrome-extension://ID/" and yield the
// origin; Firefox takes an add-on ID ("name@domain" or "{GUID}") and yields
// it unchanged.
std::expected<std::string, std::string> AllowedEntry(Browser browser,
                                                     std::string_view entry);

// Reads a manifest file as `browser` would: JSON with a string name and
// path, type "stdio", and the browser's list of allowed entries.
std::expected<NativeHostManifest, std::string> ReadManifest(
    Browser browser, const std::string& path);

// The same for manifest text read from `path`.
std::expected<NativeHostManifest, std::string> ParseManifest(
    Browser browser, std::string_view text, const std::string& path);

// Why an installed manifest could not be read: the place could not be
// read at all, or what is there is not a manifest for the host (a link,
// another file, another host's manifest).
struct InstalledManifestError {
  bool notAManifest = false;
  std::string message;
};

// The manifest NAME.json in `folder`, or nullopt when there is none.
std::expected<std::optional<NativeHostManifest>, InstalledManifestError>
ReadInstalledManifest(Browser browser, const std::string& folder,
                      std::string_view name);

// Writes NAME.json into `folder`, creating missing folders, and returns the
// file's path.
std::expected<std::string, std::string> InstallManifest(
    const NativeHostManifest& manifest, const std::string& folder);

// Removes NAME.json from `folder` if it is a regular file holding a
// manifest for host NAME (anything else is left alone and reported);
// returns its path, or nullopt if there was none.
std::expected<std::optional<std::string>, std::string> UninstallManifest(
    Browser browser, const std::string& folder, std::string_view name);

}  // namespace quendle::host

#endif  // QUENDLE_PLATFORM_HOST_NATIVE_HOST_MANIFEST_H_
