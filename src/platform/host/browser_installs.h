// Where a browser is installed, and whether it can start a native host at
// all. A browser from a Flatpak or a Snap runs in a sandbox that cannot
// start a program installed outside it, so a manifest, however right, does
// nothing for it; callers say so and what to do instead.
//
// Looked up (all under HostPaths, so tests can point at a temporary tree):
//   executable  the Debian package's (or the vendor's .deb) program
//   flatpak     ~/.var/app/ID, ~/.local/share/flatpak/app/ID,
//               /var/lib/flatpak/app/ID
//   snap        /snap/NAME, ~/snap/NAME
// A browser's folder in the home alone is no install: it stays behind when
// the browser is removed, and `install` makes it for a browser that never
// ran.
//
// Thread-compatible: reads the file system.
#ifndef QUENDLE_PLATFORM_HOST_BROWSER_INSTALLS_H_
#define QUENDLE_PLATFORM_HOST_BROWSER_INSTALLS_H_

#include <string>
#include <vector>

#include "platform/host/native_host_manifest.h"

namespace quendle::host {

struct BrowserInstall {
  enum class Kind { executable, flatpak, snap };
  Kind kind = Kind::executable;
  std::string path;  // what was found

  bool sandboxed() const { return kind == Kind::flatpak || kind == Kind::snap; }
};

// Every trace of `browser` found, executables first.
std::vector<BrowserInstall> FindBrowserInstalls(Browser browser,
                                                const HostPaths& paths);

// For a sandboxed install: what is wrong, in one sentence, and what to do;
// `host` is the native host's program, whose install command the fix names.
std::string SandboxProblem(Browser browser, const BrowserInstall& install);
std::string SandboxFix(Browser browser, const std::string& host);

}  // namespace quendle::host

#endif  // QUENDLE_PLATFORM_HOST_BROWSER_INSTALLS_H_
