// Where a browser is installed, and whether it can start a native host at
// all. A browser from a Flatpak or a Snap runs in a sandbox that cannot
// start a program installed outside it, so a manifest, however right, does
// nothing for it; callers say so and what to do instead.
//
// Looked up (all under HostPaths, so tests can point at a temporary tree):
//   executable  the Debian package's (or the vendor's .deb) program
//   config      the browser's user data folder (it has run for this user)
//   flatpak     ~/.var/app/ID, ~/.local/share/flatpak/app/ID,
//               /var/lib/flatpak/app/ID
//   snap        /snap/NAME, ~/snap/NAME
//
// Thread-compatible: reads the file system.
#ifndef QUENDLE_PLATFORM_HOST_BROWSER_INSTALLS_H_
#define QUENDLE_PLATFORM_HOST_BROWSER_INSTALLS_H_

#include <string>
#include <vector>

#include "platform/host/native_host_manifest.h"

namespace quendle::host {

struct BrowserInstall {
  enum class Kind { executable, config, flatpak, snap };
  Kind kind = Kind::executable;
  std::string path;  // what was found

  bool sandboxed() const { return kind == Kind::flatpak || kind == Kind::snap; }
};

// Every trace of `browser` found, executables first.
std::vector<BrowserInstall> FindBrowserInstalls(Browser browser,
                                                const HostPaths& paths);

// For a sandboxed install: what is wrong, in one sentence, and what to do.
std::string SandboxProblem(Browser browser, const BrowserInstall& install);
std::string SandboxFix(Browser browser);

}  // namespace quendle::host

#endif  // QUENDLE_PLATFORM_HOST_BROWSER_INSTALLS_H_
