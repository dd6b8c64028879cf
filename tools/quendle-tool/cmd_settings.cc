// quendle-tool settings: prints the build settings and the identities
// composed from them, one "name value" pair a line.
#include <cstdio>

#include "extension/bridge_constants.h"
#include "extension/native_host_identity.h"
#include "subcommand.h"

namespace {

int RunSettings(std::span<char* const> args) {
  if (!args.empty()) {
    std::fprintf(stderr, "usage: quendle-tool settings\n");
    return 2;
  }
  using quendle::BridgeConstants;
  std::printf("teamIdentifier %.*s\n",
              static_cast<int>(BridgeConstants::teamIdentifier.size()),
              BridgeConstants::teamIdentifier.data());
  std::printf("appBundleIdentifier %.*s\n",
              static_cast<int>(BridgeConstants::appBundleIdentifier.size()),
              BridgeConstants::appBundleIdentifier.data());
  std::printf("agentBundleIdentifier %s\n",
              BridgeConstants::agentBundleIdentifier().c_str());
  std::printf("serviceName %s\n", BridgeConstants::serviceName().c_str());
  std::printf("nativeHostName %s\n", quendle::NativeHostManifestName().c_str());
  return 0;
}

}  // namespace

QUENDLE_SUBCOMMAND("settings", "settings", RunSettings);
