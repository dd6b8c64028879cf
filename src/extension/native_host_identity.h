// The native host as browsers know it, from the build settings: its
// manifest name (the app's bundle identifier in the form browsers accept),
// its description, and the extensions allowed to start it when the
// installer is given none (QUENDLE_CHROMIUM_EXTENSION_IDS and
// QUENDLE_FIREFOX_EXTENSION_IDS).
//
// Pure functions; any thread.
#ifndef QUENDLE_EXTENSION_NATIVE_HOST_IDENTITY_H_
#define QUENDLE_EXTENSION_NATIVE_HOST_IDENTITY_H_

#include <string>
#include <vector>

#include "platform/host/native_host_manifest.h"

namespace quendle {

// "app.quendle.translator" for the default build.
std::string NativeHostManifestName();

std::string NativeHostDescription();

// The built-in entries for `browser`, as its manifest lists them
// ("chrome-extension://ID/" origins, or add-on IDs).
std::vector<std::string> BuiltInAllowedEntries(host::Browser browser);

}  // namespace quendle

#endif  // QUENDLE_EXTENSION_NATIVE_HOST_IDENTITY_H_
