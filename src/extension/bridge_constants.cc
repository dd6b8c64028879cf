#include "extension/bridge_constants.h"

namespace quendle {
namespace {

std::string Joined(std::string_view base, std::string_view suffix) {
  std::string text(base);
  text.append(suffix);
  return text;
}

}  // namespace

// Function-local statics give the thread-safe one-time initialisation.
const std::string& BridgeConstants::appGroup() {
  static const std::string value =
      Joined(Joined(teamIdentifier, "."), appBundleIdentifier);
  return value;
}

const std::string& BridgeConstants::extensionBundleIdentifier() {
  static const std::string value = Joined(appBundleIdentifier, ".Extension");
  return value;
}

const std::string& BridgeConstants::agentBundleIdentifier() {
  static const std::string value =
      Joined(appBundleIdentifier, ".updater.agent");
  return value;
}

const std::string& BridgeConstants::updaterBundleIdentifier() {
  static const std::string value = Joined(appBundleIdentifier, ".updater");
  return value;
}

const std::string& BridgeConstants::serviceName() {
  static const std::string value = Joined(appGroup(), ".updater");
  return value;
}

const std::string& BridgeConstants::launchAgentPlistName() {
  static const std::string value = Joined(serviceName(), ".plist");
  return value;
}

foundation::FileURL BridgeConstants::agentURL(const foundation::FileURL& home) {
  return home.appending(supportRelativePath, true)
      .appending("QuendleUpdaterAgent.app", true);
}

foundation::FileURL BridgeConstants::updaterURL(
    const foundation::FileURL& home) {
  return agentURL(home)
      .appending("Contents/MacOS", true)
      .appending(updaterExecutableName, false);
}

}  // namespace quendle
