/*
 * Works out where each browser looks for native-messaging manifests, and builds, reads, installs
 * and removes those JSON files. Paths start from the environment, are combined with a per-browser
 * table, and end as a folder that the install, read and uninstall functions take as an argument.
 * These three reach the file through SafeFolder, and the two that look at an existing file share
 * one parser. Before a file counts as a host's manifest, the name inside it must equal the name it
 * was looked up by. Failures come back as readable texts, while a missing file or folder is an
 * ordinary empty result when reading or uninstalling.
 */
#include "platform/host/native_host_manifest.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "platform/foundation/json_writer.h"
#include "platform/foundation/value.h"
#include "platform/host/native_message_decoder.h"
#include "platform/host/safe_folder.h"

namespace quendle::host {
namespace {

constexpr std::string_view kChromeOriginPrefix = "chrome-extension://";

// Reads errno at the time of the call, so call it straight after the failed operation, before
// anything else can change errno.
std::string Errno(std::string_view what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// Chromium writes the 16 hexadecimal digit values as the letters a to p, so 32 letters carry 128
// bits. Upper case is refused.
bool IsChromeExtensionID(std::string_view id) {
  if (id.size() != 32) return false;
  for (char c : id) {
    if (c < 'a' || c > 'p') return false;
  }
  return true;
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
         (c >= 'A' && c <= 'F');
}

bool IsGeckoGUID(std::string_view id) {
  // {8-4-4-4-12}
  if (id.size() != 38 || id.front() != '{' || id.back() != '}') return false;
  // The opening brace shifts everything by one, so the hyphens of the 8-4-4-4-12 form sit at 9,
  // 14, 19 and 24 instead of 8, 13, 18 and 23.
  for (std::size_t i = 1; i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? id[i] != '-' : !IsHex(id[i])) return false;
  }
  return true;
}

// Needs exactly one @ with something after it. The part before it may be empty, so "@addon"
// passes; "a@b@c" fails because the second @ is not an allowed character.
bool IsGeckoEmailID(std::string_view id) {
  auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
  };
  const std::size_t at = id.find('@');
  if (at == std::string_view::npos || at + 1 == id.size()) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i != at && !allowed(id[i])) return false;
  }
  return true;
}

// Each browser's folders; see the table in the header.
struct BrowserFolders {
  std::string_view name;
  std::string_view userData;  // under the config folder (Firefox: home)
  bool chromeConfigHome;      // honours $CHROME_CONFIG_HOME
  std::string_view system;    // empty: none documented
};

// Indexed by the enum's value, so the rows must stay in the order of Browser's values. Brave
// shares Chrome's system folder, so a system-wide manifest placed for one is in the other's folder
// too.
const BrowserFolders& FoldersOf(Browser browser) {
  static const BrowserFolders kFolders[] = {
      {"chrome", "google-chrome", true,
       "/etc/opt/chrome/native-messaging-hosts"},
      {"chromium", "chromium", true, "/etc/chromium/native-messaging-hosts"},
      {"brave", "BraveSoftware/Brave-Browser", false,
       "/etc/opt/chrome/native-messaging-hosts"},
      {"vivaldi", "vivaldi", false, ""},
      {"edge", "microsoft-edge", false, "/etc/opt/edge/native-messaging-hosts"},
      {"firefox", ".mozilla", false, "/usr/lib/mozilla/native-messaging-hosts"},
  };
  return kFolders[static_cast<int>(browser)];
}

// A relative or empty value counts as unset, as the XDG base directory rules ask, so the caller
// falls back to its default.
std::optional<std::string> AbsoluteVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::string(value);
}

// HOME wins over the password database, so a caller can redirect every per-user path by setting
// it. An empty HOME is treated like a missing one.
std::expected<std::string, std::string> HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home) {
    return std::string(home);
  }
  if (const passwd* entry = ::getpwuid(::geteuid());
      entry != nullptr && entry->pw_dir != nullptr && *entry->pw_dir) {
    return std::string(entry->pw_dir);
  }
  return std::unexpected(std::string("cannot find the home folder"));
}

// Manifests are a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxManifestBytes = 64 * 1024;

std::string FileName(std::string_view name) {
  return std::string(name) + ".json";
}

}  // namespace

std::string_view BrowserName(Browser browser) {
  return FoldersOf(browser).name;
}

// Compares against the table's names exactly, so "Chrome" with a capital gives nullopt.
std::optional<Browser> ParseBrowser(std::string_view name) {
  for (Browser browser : kBrowsers) {
    if (BrowserName(browser) == name) return browser;
  }
  return std::nullopt;
}

bool IsChromiumFamily(Browser browser) { return browser != Browser::firefox; }

std::expected<HostPaths, std::string> HostPaths::fromEnvironment() {
  auto home = HomeFolder();
  if (!home) return std::unexpected(home.error());
  HostPaths paths;
  paths.home = *home;
  paths.configHome =
      AbsoluteVariable("XDG_CONFIG_HOME").value_or(paths.home + "/.config");
  // Must follow configHome, which is its fallback: with neither variable set, both end up as the
  // .config folder in the home.
  paths.chromeConfigHome =
      AbsoluteVariable("CHROME_CONFIG_HOME").value_or(paths.configHome);
  return paths;
}

// Adds no slash of its own, so `absolute` must start with one. Trailing slashes of the root are
// dropped first: root "/tmp/t/" with "/etc/x" gives "/tmp/t/etc/x", and root "/" gives plain
// "/etc/x".
std::string HostPaths::system(std::string_view absolute) const {
  std::string path = root;
  while (!path.empty() && path.back() == '/') path.pop_back();
  path.append(absolute);
  return path;
}

// Firefox hangs off the home folder and ignores both config folders. The others use the config
// folder, and CHROME_CONFIG_HOME moves only those whose table row says so.
std::string UserDataFolder(Browser browser, const HostPaths& paths) {
  const BrowserFolders& folders = FoldersOf(browser);
  if (browser == Browser::firefox) {
    return paths.home + "/" + std::string(folders.userData);
  }
  const std::string& config =
      folders.chromeConfigHome ? paths.chromeConfigHome : paths.configHome;
  return config + "/" + std::string(folders.userData);
}

std::string UserManifestFolder(Browser browser, const HostPaths& paths) {
  return UserDataFolder(browser, paths) + (browser == Browser::firefox
                                               ? "/native-messaging-hosts"
                                               : "/NativeMessagingHosts");
}

// Cuts the table's relative path after its first component. For Brave,
// "BraveSoftware/Brave-Browser" has 27 characters with the slash at 13, so 14 are removed and the
// result ends in "BraveSoftware". A path of one component is returned whole.
std::string OutermostUserFolder(Browser browser, const HostPaths& paths) {
  const std::string data = UserDataFolder(browser, paths);
  const std::string_view own = FoldersOf(browser).userData;
  const std::size_t slash = own.find('/');
  if (slash == std::string_view::npos) return data;
  return data.substr(0, data.size() - (own.size() - slash));
}

std::optional<std::string> SystemManifestFolder(Browser browser,
                                                const HostPaths& paths) {
  const std::string_view folder = FoldersOf(browser).system;
  if (folder.empty()) return std::nullopt;
  return paths.system(folder);
}

// The browser is checked before the path, so Firefox and Brave get the reason that applies to them
// even when the path is bad as well. The folder is only computed here; nothing checks that it
// exists.
std::expected<std::string, std::string> UserDataDirManifestFolder(
    Browser browser, const std::string& userDataDir) {
  if (browser == Browser::firefox) {
    return std::unexpected(
        std::string("--user-data-dir applies to Chromium-family browsers"));
  }
  if (browser == Browser::brave) {
    return std::unexpected(std::string(
        "Brave reads per-user manifests only from its default folder, "
        "whatever its --user-data-dir; install without --user-data-dir"));
  }
  if (userDataDir.empty() || userDataDir.front() != '/') {
    return std::unexpected("the user data folder must be an absolute path: " +
                           userDataDir);
  }
  return userDataDir + "/NativeMessagingHosts";
}

// Members come out in key order, not in the order written here, because Dictionary is a sorted
// map. An empty string means that the JSON writer gave no text.
std::string NativeHostManifest::json() const {
  foundation::Array list;
  for (const std::string& entry : allowed) list.emplace_back(entry);
  foundation::Dictionary members{
      {"name", foundation::Value(name)},
      {"description", foundation::Value(description)},
      {"path", foundation::Value(path)},
      {"type", foundation::Value("stdio")},
  };
  members.emplace(
      IsChromiumFamily(browser) ? "allowed_origins" : "allowed_extensions",
      foundation::Value(std::move(list)));
  auto text = foundation::WriteJSON(foundation::Value(std::move(members)));
  return text ? std::move(*text) + "\n" : std::string();
}

// Maps an identifier to lower-case letters, digits, underscores and dots, with no dot at either
// end and no two in a row. "Com.Example..My-App." becomes "com.example.my_app". Different
// identifiers can map to the same name: "my-app" and "my_app" both give "my_app".
std::string NativeHostName(std::string_view identifier) {
  std::string name;
  for (char c : identifier) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '.';
    // Skipping a dot at the start or after another dot keeps every component between dots
    // non-empty.
    if (c == '.' && (name.empty() || name.back() == '.')) continue;
    // Works byte by byte, so a character of two UTF-8 bytes becomes two underscores.
    name.push_back(plain ? c : '_');
  }
  while (!name.empty() && name.back() == '.') name.pop_back();
  return name.empty() ? std::string("native_host") : name;
}

// Normalises what a user may type into the form the manifest stores. A bare Chromium ID and its
// origin, with or without the last slash, give the same entry; Firefox IDs are kept as they are.
std::expected<std::string, std::string> AllowedEntry(Browser browser,
                                                     std::string_view entry) {
  if (IsChromiumFamily(browser)) {
    std::string_view id = entry;
    if (id.starts_with(kChromeOriginPrefix)) {
      id.remove_prefix(kChromeOriginPrefix.size());
      // A slash is dropped only after the origin prefix, so a bare ID followed by a slash has 33
      // characters and is refused.
      if (id.ends_with('/')) id.remove_suffix(1);
    }
    if (!IsChromeExtensionID(id)) {
      return std::unexpected(
          "not a Chromium extension ID or origin: " + std::string(entry) +
          " (expected 32 letters a-p, or chrome-extension://ID/)");
    }
    return std::string(kChromeOriginPrefix) + std::string(id) + "/";
  }
  if (!IsGeckoGUID(entry) && !IsGeckoEmailID(entry)) {
    return std::unexpected("not a Firefox add-on ID: " + std::string(entry) +
                           " (expected name@domain or {GUID})");
  }
  return std::string(entry);
}

std::expected<NativeHostManifest, std::string> ReadManifest(
    Browser browser, const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::unexpected(Errno("cannot read", path));
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) return std::unexpected(Errno("cannot read", path));
  return ParseManifest(browser, text.str(), path);
}

// `path` serves only for error texts; nothing is read from it.
std::expected<NativeHostManifest, std::string> ParseManifest(
    Browser browser, std::string_view text, const std::string& path) {
  auto value = DecodeNativeMessage(text);
  // find() gives nullptr for anything but a dictionary, so this one test also turns away arrays,
  // numbers and texts.
  if (!value || value->find("name") == nullptr) {
    return std::unexpected(path + " is not a manifest (JSON object)");
  }
  // Returns a pointer into `value`, which must therefore outlive its use. A missing member and one
  // of another type look the same: nullptr.
  auto text_member = [&](const char* key) -> const std::string* {
    const foundation::Value* member = value->find(key);
    return member != nullptr ? member->stringValue() : nullptr;
  };
  NativeHostManifest manifest;
  manifest.browser = browser;
  const std::string* name = text_member("name");
  const std::string* program = text_member("path");
  const std::string* type = text_member("type");
  if (name == nullptr || program == nullptr) {
    return std::unexpected(path + " has no name or path");
  }
  if (type == nullptr || *type != "stdio") {
    return std::unexpected(path + " does not have type \"stdio\"");
  }
  manifest.name = *name;
  manifest.path = *program;
  if (const std::string* description = text_member("description")) {
    manifest.description = *description;
  }
  const char* key =
      IsChromiumFamily(browser) ? "allowed_origins" : "allowed_extensions";
  const foundation::Value* list = value->find(key);
  const foundation::Array* entries = list ? list->arrayValue() : nullptr;
  if (entries == nullptr) {
    return std::unexpected(path + " has no " + key + " list");
  }
  // Entries that are not texts are skipped without an error, and the texts are taken as they
  // stand, without the checks of AllowedEntry.
  for (const foundation::Value& entry : *entries) {
    if (const std::string* text = entry.stringValue()) {
      manifest.allowed.push_back(*text);
    }
  }
  return manifest;
}

// Has three outcomes: a manifest, an empty optional when nothing is installed, and an error. The
// error's flag is true when something is there but is not this host's manifest, and false when the
// folder or file could not be read.
std::expected<std::optional<NativeHostManifest>, InstalledManifestError>
ReadInstalledManifest(Browser browser, const std::string& folder,
                      std::string_view name) {
  auto cannot_read = [](std::string message) {
    return std::unexpected(InstalledManifestError{false, std::move(message)});
  };
  auto not_a_manifest = [](std::string message) {
    return std::unexpected(InstalledManifestError{true, std::move(message)});
  };
  auto opened = SafeFolder::open(folder, false);
  if (!opened) return cannot_read(opened.error());
  if (!*opened) return std::optional<NativeHostManifest>();
  const std::string path = (*opened)->path() + "/" + FileName(name);
  switch ((*opened)->entry(FileName(name))) {
    case SafeFolder::Entry::none:
      return std::optional<NativeHostManifest>();
    case SafeFolder::Entry::link:
      return not_a_manifest(path + " is a link, not a file");
    case SafeFolder::Entry::other:
      return not_a_manifest(path + " is not a regular file");
    case SafeFolder::Entry::regularFile:
    // An unknown kind goes on to the read, whose own result then decides.
    case SafeFolder::Entry::unknown:
      break;
  }
  auto text = (*opened)->readFile(FileName(name), kMaxManifestBytes);
  if (!text) return cannot_read(text.error());
  // The file can disappear between the look at the entry and the read, so absence is handled here
  // as well.
  if (!*text) return std::optional<NativeHostManifest>();
  auto manifest = ParseManifest(browser, **text, path);
  if (!manifest) return not_a_manifest(manifest.error());
  if (manifest->name != name) {
    return not_a_manifest(path + " is the manifest of host " + manifest->name +
                          ", not " + std::string(name));
  }
  return std::optional<NativeHostManifest>(std::move(*manifest));
}

// Replaces whatever manifest of that name is in the folder, without looking at its contents first.
// The file name comes from the manifest's own name, which is what later lookups compare. Returns
// the path of the written file.
std::expected<std::string, std::string> InstallManifest(
    const NativeHostManifest& manifest, const std::string& folder) {
  auto opened = SafeFolder::open(folder, true);
  if (!opened) return std::unexpected(opened.error());
  if (!*opened) return std::unexpected("cannot create " + folder);
  if (auto written =
          (*opened)->replaceFile(FileName(manifest.name), manifest.json());
      !written) {
    return std::unexpected(written.error());
  }
  return (*opened)->path() + "/" + FileName(manifest.name);
}

// Removes the file only after reading it and finding this host's name inside, so a file that
// cannot be read or parsed, or that belongs to another host, stays. An empty optional means there
// was nothing to remove; a path means that the file is gone.
std::expected<std::optional<std::string>, std::string> UninstallManifest(
    Browser browser, const std::string& folder, std::string_view name) {
  auto opened = SafeFolder::open(folder, false);
  if (!opened) return std::unexpected(opened.error());
  if (!*opened) return std::optional<std::string>();
  const std::string path = (*opened)->path() + "/" + FileName(name);
  auto text = (*opened)->readFile(FileName(name), kMaxManifestBytes);
  if (!text) return std::unexpected(text.error() + "; left in place");
  if (!*text) return std::optional<std::string>();
  auto manifest = ParseManifest(browser, **text, path);
  if (!manifest || manifest->name != name) {
    return std::unexpected(path + " does not hold the manifest of host " +
                           std::string(name) + "; left in place");
  }
  if (auto removed = (*opened)->removeFile(FileName(name)); !removed) {
    return std::unexpected(removed.error());
  }
  return std::optional<std::string>(path);
}

}  // namespace quendle::host
