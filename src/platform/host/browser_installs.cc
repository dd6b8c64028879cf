/*
 * Looks for a browser's program, Flatpak and Snap under the given paths, and words the advice for
 * a sandboxed one. One table, indexed by browser, supplies both the places to search and the
 * package that the advice recommends. The search only tests what the file system shows, so an
 * empty result means that no known place matched, and a failed lookup counts as no match.
 */
#include "platform/host/browser_installs.h"

#include <sys/stat.h>

#include <string_view>

namespace quendle::host {
namespace {

struct BrowserPackages {
  std::vector<std::string_view> executables;
  std::string_view flatpak;  // Flathub application ID
  std::string_view snap;     // empty: no snap of the browser
  std::string_view debian;   // what to install instead
};

// The enum value is the row index, so the rows must stay in the order of Browser's values, and a
// new browser needs its row at the matching position.
const BrowserPackages& PackagesOf(Browser browser) {
  static const BrowserPackages kPackages[] = {
      {{"/usr/bin/google-chrome-stable", "/usr/bin/google-chrome",
        "/opt/google/chrome/chrome"},
       "com.google.Chrome",
       "",
       "Google's Debian package google-chrome-stable"},
      {{"/usr/bin/chromium", "/usr/lib/chromium/chromium"},
       "org.chromium.Chromium",
       "chromium",
       "Debian's package: apt-get install chromium"},
      {{"/usr/bin/brave-browser", "/opt/brave.com/brave/brave"},
       "com.brave.Browser",
       "brave",
       "Brave's Debian package brave-browser"},
      {{"/usr/bin/vivaldi", "/opt/vivaldi/vivaldi"},
       "com.vivaldi.Vivaldi",
       "vivaldi",
       "Vivaldi's Debian package vivaldi-stable"},
      {{"/usr/bin/microsoft-edge", "/opt/microsoft/msedge/msedge"},
       "com.microsoft.Edge",
       "",
       "Microsoft's Debian package microsoft-edge-stable"},
      {{"/usr/bin/firefox-esr", "/usr/bin/firefox"},
       "org.mozilla.firefox",
       "firefox",
       "Debian's package: apt-get install firefox-esr"},
  };
  return kPackages[static_cast<int>(browser)];
}

bool IsFolder(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// stat follows links, so a link to a program counts as the program. One execute bit of any class
// is enough; whether the current user may run it is not tested.
bool IsExecutableFile(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         (info.st_mode & 0111) != 0;
}

}  // namespace

std::vector<BrowserInstall> FindBrowserInstalls(Browser browser,
                                                const HostPaths& paths) {
  using Kind = BrowserInstall::Kind;
  const BrowserPackages& packages = PackagesOf(browser);
  std::vector<BrowserInstall> found;
  for (std::string_view executable : packages.executables) {
    const std::string path = paths.system(executable);
    if (IsExecutableFile(path)) {
      found.push_back({Kind::executable, path});
      break;  // one is enough; the others are usually links to it
    }
  }
  const std::string id(packages.flatpak);
  // One Flatpak can be reported up to three times: for its data folder, a per-user install and a
  // system-wide install.
  for (const std::string& path :
       {paths.home + "/.var/app/" + id,
        paths.home + "/.local/share/flatpak/app/" + id,
        paths.system("/var/lib/flatpak/app/" + id)}) {
    if (IsFolder(path)) found.push_back({Kind::flatpak, path});
  }
  // Without this check an empty name would test the /snap/ folder itself and report a Snap
  // wherever that folder exists.
  if (!packages.snap.empty()) {
    const std::string name(packages.snap);
    for (const std::string& path :
         {paths.system("/snap/" + name), paths.home + "/snap/" + name}) {
      if (IsFolder(path)) found.push_back({Kind::snap, path});
    }
  }
  return found;
}

// Every kind other than flatpak is worded as a Snap, so pass only an install whose sandboxed() is
// true.
std::string SandboxProblem(Browser browser, const BrowserInstall& install) {
  const std::string kind =
      install.kind == BrowserInstall::Kind::flatpak ? "a Flatpak" : "a Snap";
  return std::string(BrowserName(browser)) + " is installed as " + kind + " (" +
         install.path +
         "), whose sandbox cannot start a native-messaging host installed "
         "outside it, so the extension gets no answer there";
}

std::string SandboxFix(Browser browser, const std::string& host) {
  return "use the browser from " + std::string(PackagesOf(browser).debian) +
         " instead, then run: " + host + " install " +
         std::string(BrowserName(browser));
}

}  // namespace quendle::host
