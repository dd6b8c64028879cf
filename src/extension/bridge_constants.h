// The names and limits of the updater bridge: identities composed from the
// two build settings, the agent's service name, size limits, the agent's job
// limits and time values, and the install layout in a home folder.
//
// Everything is fixed at build time. serviceName() and launchAgentPlistName()
// are composed once, on first use, under thread-safe one-time
// initialisation; every member may be read from any thread.
#ifndef QUENDLE_EXTENSION_BRIDGE_CONSTANTS_H_
#define QUENDLE_EXTENSION_BRIDGE_CONSTANTS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "build_settings.h"
#include "platform/foundation/file_url.h"

namespace quendle {

struct BridgeConstants {
  // Identities.
  static constexpr std::string_view teamIdentifier = build::kTeamIdentifier;
  static constexpr std::string_view appBundleIdentifier =
      build::kAppBundleIdentifier;
  static const std::string& appGroup();
  static const std::string& extensionBundleIdentifier();
  static const std::string& agentBundleIdentifier();
  static const std::string& updaterBundleIdentifier();
  static const std::string& serviceName();
  static const std::string& launchAgentPlistName();

  // Install layout, relative to a home folder.
  static constexpr std::string_view supportRelativePath =
      "Library/Application Support/Quendle/updater";
  static constexpr std::string_view updaterExecutableName = "quendle-updater";
  static constexpr std::string_view updaterBridgeArgument = "--safari-bridge";
  static foundation::FileURL agentURL(const foundation::FileURL& home);
  static foundation::FileURL updaterURL(const foundation::FileURL& home);

  // Limits of the bridge, in bytes unless a unit is named.
  static constexpr std::int64_t maxRequestBytes = 16384;
  static constexpr std::int64_t maxInboundFrameBytes = 1048576;
  static constexpr std::int64_t maxOutboundFrameBytes = 262144;
  static constexpr std::int64_t maxBatchMessages = 64;
  static constexpr std::int64_t maxMessageTextLength = 500;  // characters
  static constexpr std::int64_t maxMirrorTextLength = 64;    // characters
  static constexpr std::int64_t maxJobHandleLength = 32;
  static constexpr std::int64_t profileTokenLength = 64;

  // Job limits and time values of the agent's side.
  static constexpr std::int64_t maxBufferedMessages = 256;
  static constexpr std::int64_t maxJobs = 8;
  static constexpr std::int64_t maxJobsPerScope = 2;
  static constexpr double jobRetentionSeconds = 600.0;
  static constexpr double preInstallTimeoutSeconds = 900.0;
  static constexpr double cancelGraceSeconds = 5.0;
  static constexpr double pingTimeoutSeconds = 3.0;
};

}  // namespace quendle

#endif  // QUENDLE_EXTENSION_BRIDGE_CONSTANTS_H_
