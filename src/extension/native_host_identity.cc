#include "extension/native_host_identity.h"

#include "build_settings.h"

namespace quendle {

std::string NativeHostManifestName() {
  return host::NativeHostName(build::kAppBundleIdentifier);
}

std::string NativeHostDescription() {
  return "Quendle translator: updater bridge and printed-text recognition";
}

std::vector<std::string> BuiltInAllowedEntries(host::Browser browser) {
  std::vector<std::string> entries;
  auto add = [&](std::string_view id) {
    // The build checks every ID when it is configured, so none is refused.
    if (auto entry = host::AllowedEntry(browser, id)) {
      entries.push_back(std::move(*entry));
    }
  };
  if (host::IsChromiumFamily(browser)) {
    for (std::string_view id : build::kChromiumExtensionIds) add(id);
  } else {
    for (std::string_view id : build::kFirefoxExtensionIds) add(id);
  }
  return entries;
}

}  // namespace quendle
