// The manifest that tells a browser where a native-messaging host lives and
// who may start it, and where each browser looks for it in a user's home:
//   Chromium: $XDG_CONFIG_HOME/chromium/NativeMessagingHosts/ (default
//             ~/.config), or DIR/NativeMessagingHosts/ when Chromium runs
//             with its own --user-data-dir=DIR, the only place it then reads;
//   Firefox:  ~/.mozilla/native-messaging-hosts/.
//
// Manifests are written whole (to a temporary file, then renamed), so a
// browser never reads half of one. Functions that read the environment or
// touch files are thread-compatible; the rest are pure.
#ifndef QUENDLE_PLATFORM_HOST_NATIVE_HOST_MANIFEST_H_
#define QUENDLE_PLATFORM_HOST_NATIVE_HOST_MANIFEST_H_

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendle::host {

enum class Browser { chromium, firefox };

std::optional<Browser> ParseBrowser(std::string_view name);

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

// Checks one --allow entry. Chromium takes an extension ID (32 letters a-p)
// or its origin "chrome-extension://ID/" and yields the origin; Firefox
// takes an add-on ID ("name@domain" or "{GUID}") and yields it unchanged.
std::expected<std::string, std::string> AllowedEntry(Browser browser,
                                                     std::string_view entry);

// The folder the browser reads host manifests from. `userDataDir` is only
// meaningful for Chromium.
std::expected<std::string, std::string> ManifestFolder(
    Browser browser, const std::optional<std::string>& userDataDir);

// Writes NAME.json into ManifestFolder(), creating missing folders, and
// returns the file's path.
std::expected<std::string, std::string> InstallManifest(
    const NativeHostManifest& manifest,
    const std::optional<std::string>& userDataDir);

// Removes NAME.json; returns its path, or nullopt if there was none.
std::expected<std::optional<std::string>, std::string> UninstallManifest(
    Browser browser, std::string_view name,
    const std::optional<std::string>& userDataDir);

}  // namespace quendle::host

#endif  // QUENDLE_PLATFORM_HOST_NATIVE_HOST_MANIFEST_H_
